// The agent core's proxy value, the port a proxy field's text gives, and the install log's lines of a
// save.

#include "enterprise/installer/mac/onramp/proxy_settings.h"

#include <gtest/gtest.h>

#include <climits>

#include "enterprise/installer/mac/onramp/proxy_settings_window.h"

namespace {

TEST(ProxySettings, TheAgentCoreValueCarriesThePasswordOnlyWithALogin) {
  struct Case {
    const char* login;
    const char* password;
    const char* value;
  };
  const Case cases[] = {
      {"", "", "proxy.example:8080"},
      {"alice", "", "alice@proxy.example:8080"},
      {"", "secret", "proxy.example:8080"},
      {"alice", "p@ss:w", "alice:p@ss:w@proxy.example:8080"},  // unescaped: the agent core reads it so
  };
  for (const Case& c : cases) {
    Network::HttpProxySettings settings;
    settings.host = "proxy.example";
    settings.port = 8080;
    settings.login = c.login;
    settings.password = c.password;
    EXPECT_EQ(MacProxySettings::VossikProxyValue(settings), c.value) << c.login << " / " << c.password;
  }
}

// Host and login come from the proxy window or the earlier agent's settings file, and launchctl's
// output is a tool's: none of them writes a line of its own into the install log.
TEST(ProxySettings, LogLinesShowOutsideTextEscaped) {
  Network::HttpProxySettings settings;
  settings.host = "proxy.example\n2026-01-01 00:00:00 FORGED-HOST";
  settings.port = 8080;
  settings.login = "alice\xe2\x80\xa8" "FORGED-LOGIN";
  settings.password = "p\nw";
  const std::pair<std::string, std::string> cases[] = {
      {MacProxySettings::Detail::SavingLine(settings),
       "Saving HTTP proxy configuration: host=<proxy.example\\n2026-01-01 00:00:00 FORGED-HOST> port=<8080> "
       "login=<alice\\u2028FORGED-LOGIN> password=<***>"},
      {MacProxySettings::Detail::LegacyProxyFoundLine(settings),
       "Found legacy files http proxy settings. Address:proxy.example\\n2026-01-01 00:00:00 FORGED-HOST"},
      {MacProxySettings::Detail::LaunchctlDoneLine(5, "unload failed: 5: Input/output error\n2026-01-01 00:00:00 FORGED\n"),
       "Done with status: 5, output:\nunload failed: 5: Input/output error\\n2026-01-01 00:00:00 FORGED"},
      {MacProxySettings::Detail::LaunchctlDoneLine(0, ""), "Done with status: 0, output:\n"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(line, expected);
}

TEST(ProxySettings, AFieldsIntegerValueReadsLeadingDigitsOnly) {
  const std::pair<const char*, int> cases[] = {
      {"", 0},           {"80", 80},   {"  3128", 3128}, {"+65535", 65535}, {"-1", -1},
      {"8080abc", 8080}, {"abc", 0},   {"65536", 65536}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(Onramp::IntValue(QString::fromUtf8(text)), value) << text;
}

}  // namespace
