// The proxy text reader's refusal of a text that names a scheme only inside its user part, beside the
// texts that look like it and are read as before; and what the writer makes of each reading.

#include "network/proxy_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProxyText, ASchemeInsideTheUserPartIsNoProxyToUse) {
  struct Case {
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      // A paste that kept what stood in front of its scheme.
      {"\"https://alice:PW@proxy:3129", true},
      {"\"HTTPS://alice:PW@proxy:3129", true},
      {"URL: https://alice:PW@proxy:3129", true},
      {"'https://alice:PW@proxy:3129'", true},
      {"\"socks5h://alice:PW@proxy", true},
      {"alice:https://x@proxy", true},
      {"alice:%Https://x@proxy", true},
      {"\xc2\xa9https://alice:PW@proxy", true},
      {"a@\"https://alice:PW@proxy", true},
      // Passwords and logins that hold a scheme's name or "://" in another way, and texts that start
      // with their scheme: read as before.
      {"alice:xhttps://y@proxy", false},
      {"alice:S3cr://et@proxy", false},
      {"alice:a.https://x@proxy", false},
      {"alice:a+https://x@proxy", false},
      {"alice:a-https://x@proxy", false},
      {"alice:9https://x@proxy", false},
      {"alice:ftp://x@proxy", false},
      {"alice:https:/x@proxy", false},
      {"http://alice:https://x@proxy", false},
      {"http://https://pw@proxy", false},
      {" HTTPS://alice:PW@proxy", false},
      {"\xc2\xa0https://alice:PW@proxy", false},
      {"\"https://proxy:3129", false},
      {"alice:PW@proxy", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Network::ProxyText read = Network::ReadProxyText(c.text);
    EXPECT_EQ(read.schemeInside, c.refused);
    const Network::ProxyText use = Network::ProxyToUse(c.text);
    EXPECT_EQ(Network::Unusable(use), c.refused ? "names a scheme it does not start with" : "");
    // Written again, each reads back as the same proxy: a refused one as refused, never with a scheme
    // in front that would make it usable.
    EXPECT_TRUE(Network::SameProxy(Network::ProxyToUse(Network::WriteProxyText(use)), use))
        << Network::WriteProxyText(use);
  }
}

// A login that holds ':' is written with the ':' after it also without a password, so that the
// credentials read back as the clients send them ("login:password").
TEST(ProxyText, ALoginHoldingAColonIsWrittenSoThatItReadsBack) {
  const std::pair<const char*, const char*> cases[] = {
      {"al:ice", "http://al:ice:@proxy:3128"},
      {":", "http://::@proxy:3128"},
      {"alice", "http://alice@proxy:3128"},
  };
  for (const auto& [login, text] : cases) {
    Network::ProxyText proxy;
    proxy.scheme = "http";
    proxy.userPart = true;
    proxy.login = login;
    proxy.host = "proxy";
    proxy.port = 3128;
    EXPECT_EQ(Network::WriteProxyText(proxy), text);
    const Network::ProxyText read = Network::ProxyToUse(std::string(text));
    EXPECT_EQ(read.login + ":" + read.password, std::string(login) + ":");
    EXPECT_TRUE(Network::SameProxy(read, proxy)) << text;
  }
}

}  // namespace
