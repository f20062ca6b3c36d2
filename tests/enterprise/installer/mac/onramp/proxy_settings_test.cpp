// The agent core's proxy value and the port a proxy field's text gives.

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

TEST(ProxySettings, AFieldsIntegerValueReadsLeadingDigitsOnly) {
  const std::pair<const char*, int> cases[] = {
      {"", 0},           {"80", 80},   {"  3128", 3128}, {"+65535", 65535}, {"-1", -1},
      {"8080abc", 8080}, {"abc", 0},   {"65536", 65536}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(Onramp::IntValue(QString::fromUtf8(text)), value) << text;
}

}  // namespace
