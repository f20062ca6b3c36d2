// The agent core's proxy value, the port a proxy field's text gives, and the install log's lines of a
// save.

#include "enterprise/installer/mac/onramp/proxy_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <random>
// GCC 12 with the address sanitizer takes a move of the library's own regex states for a read of
// uninitialised memory.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <vector>

#include "enterprise/installer/mac/onramp/proxy_settings_window.h"
#include "network/proxy_text.h"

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

// Random records (seeded, so a failure repeats) of pieces that look like the form's own: '/', "//",
// ':', '@', scheme names in any case, blanks. What the save writes for the agent core reads back as
// the proxy the record names; for a plain host that is the record's own host, port and credentials,
// and the value is the agent core's form byte for byte unless the user part begins with a scheme
// ("http" and a password "//pw", a login "socks5://a"), holds one behind a character that no scheme
// holds (a password "x:https://y"), or ends its login with the ':' of a login without a password.
TEST(ProxySettings, RandomRecordsReadBackAsTheProxyTheyName) {
  std::mt19937 random(20261218);
  const std::vector<std::string> pieces = {"a", "Zq", "/", "//", ":", "@", "://", "http", "HTTPS", "socks5h",
                                           " ", "\t", "\n", "%41", "ftp", "x9", "\xc2\xa0", "\x01", "\xe3\x80\x80"};
  const std::vector<std::string> plainHosts = {"proxy", "127.0.0.1", "[::1]", "p.example"};
  const std::vector<std::string> otherHosts = {"bob:pw@proxy", "https://bob:pw@proxy", "http://proxy", " https://p",
                                               "socks5://p", "proxy:8080", "p:1:2", "@p", "p ", "https ://p",
                                               "\xc2\xa0https://bob:pw@proxy", "\x01http://bob:pw@p"};
  const auto text = [&](std::size_t most) {
    std::string out;
    for (std::size_t n = random() % (most + 1); n > 0; --n) out += pieces[random() % pieces.size()];
    return out;
  };
  // The user part begins, after blanks and characters nobody sees, with a proxy scheme's name and
  // "://" (in any case).
  const auto readsAsScheme = [](const std::string& login, const std::string& password) {
    std::string word = login + (password.empty() ? "" : ":" + password);
    for (bool unseen = true; unseen;) {
      unseen = false;
      for (const std::string blank : {" ", "\t", "\n", "\xc2\xa0", "\x01", "\xe3\x80\x80"})
        if (word.rfind(blank, 0) == 0) {
          word.erase(0, blank.size());
          unseen = true;
        }
    }
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* scheme : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
      if (word.rfind(std::string(scheme) + "://", 0) == 0) return true;
    return false;
  };
  // Anywhere in the user part, a proxy scheme's name and "://", the name at the start or behind a
  // character that no scheme's name holds.
  const std::regex schemeInside("(^|[^A-Za-z0-9+.-])(https?|socks4a?|socks5h?)://", std::regex::icase);
  for (int i = 0; i < 5000; ++i) {
    Network::HttpProxySettings record;
    const bool plain = random() % 3 != 0;
    record.host = plain ? plainHosts[random() % plainHosts.size()] : otherHosts[random() % otherHosts.size()];
    record.port = static_cast<std::uint16_t>(1 + random() % 65535);
    record.login = text(4);
    record.password = text(4);
    record.scheme = random() % 2 ? Network::HttpProxyScheme::Https : Network::HttpProxyScheme::Http;
    const std::string value = MacProxySettings::VossikProxyValue(record);
    SCOPED_TRACE("host '" + record.host + "' login '" + record.login + "' password '" + record.password +
                 "' value '" + value + "'");
    const Network::ProxyText read = Network::ProxyToUse(value);
    ASSERT_TRUE(Network::SameProxy(read, Network::ProxyToUse(record)));
    if (!plain) continue;
    const bool tls = record.scheme == Network::HttpProxyScheme::Https;
    EXPECT_EQ(read.scheme, tls ? "https" : "http");
    EXPECT_EQ(read.host, record.host);
    EXPECT_EQ(read.port, record.port);
    // Basic credentials: what reaches the proxy is login, ':' and password.
    EXPECT_EQ(read.userPart && !(read.login + read.password).empty() ? read.login + ":" + read.password : "",
              record.login.empty() ? "" : record.login + ":" + record.password);
    const std::string user = record.login + (record.password.empty() ? "" : ":" + record.password);
    const bool colonEndsLogin = record.password.empty() && record.login.find(':') != std::string::npos;
    if (record.login.empty() || !(readsAsScheme(record.login, record.password) ||
                                  std::regex_search(user, schemeInside) || colonEndsLogin)) {
      const std::string form = (tls ? "https://" : "") +
                               (record.login.empty() ? ""
                                                     : record.login + (record.password.empty() ? "" : ":" + record.password) + "@") +
                               record.host + ":" + std::to_string(record.port);
      EXPECT_EQ(value, form);
    }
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
