// The agent core's proxy value, the port a proxy field's text gives, and the install log's lines of a
// save.

#include "enterprise/installer/mac/onramp/proxy_settings.h"

#include <gtest/gtest.h>

#include <climits>

#include "enterprise/installer/mac/onramp/proxy_settings_window.h"

namespace {

// An https proxy (its address typed with "https://") keeps the scheme in front of the whole value.
TEST(ProxySettings, TheAgentCoreValueCarriesThePasswordOnlyWithALogin) {
  struct Case {
    const char* address;
    const char* login;
    const char* password;
    const char* value;
  };
  const Case cases[] = {
      {"proxy.example", "", "", "proxy.example:8080"},
      {"proxy.example", "alice", "", "alice@proxy.example:8080"},
      {"proxy.example", "", "secret", "proxy.example:8080"},
      {"proxy.example", "alice", "p@ss:w", "alice:p@ss:w@proxy.example:8080"},  // unescaped: the agent core reads it so
      {"https://proxy.example", "alice", "p@ss:w", "https://alice:p@ss:w@proxy.example:8080"},
      {" HTTPS://proxy.example", "", "", "https://proxy.example:8080"},
  };
  for (const Case& c : cases) {
    Network::HttpProxySettings settings;
    Network::SetProxyAddress(settings, c.address);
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

// A proxy URL pasted whole into the address field: the install log's lines show the host as the
// address field does, without the user part it carries.
TEST(ProxySettings, LogLinesShowNoUserPartOfAPastedHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://alice:PWpaste@proxy.example", "http://proxy.example"},
      {"alice:PWpaste@proxy.example", "proxy.example"},
      {"https://alice:PWpaste@proxy.example", "https://proxy.example"},
      {"http://alice:PW/pa@ste@[::1", "http://[::1"},
      {"https://proxy.example", "https://proxy.example"},
  };
  for (const auto& [address, shown] : cases) {
    Network::HttpProxySettings settings;
    Network::SetProxyAddress(settings, address);
    settings.port = 3128;
    EXPECT_EQ(MacProxySettings::Detail::SavingLine(settings),
              std::string("Saving HTTP proxy configuration: host=<") + shown + "> port=<3128> login=<> password=<>");
    EXPECT_EQ(MacProxySettings::Detail::LegacyProxyFoundLine(settings),
              std::string("Found legacy files http proxy settings. Address:") + shown);
  }
}

TEST(ProxySettings, AFieldsIntegerValueReadsLeadingDigitsOnly) {
  const std::pair<const char*, int> cases[] = {
      {"", 0},           {"80", 80},   {"  3128", 3128}, {"+65535", 65535}, {"-1", -1},
      {"8080abc", 8080}, {"abc", 0},   {"65536", 65536}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(Onramp::IntValue(QString::fromUtf8(text)), value) << text;
}

}  // namespace
