// The proxy record, its sources and their merge, over a temporary registry root, a stand-in for the
// system's settings and this process's environment.

#include "network/http_proxy_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/common/error_message.h"
#include "core/common/text_conversion.h"
#include "network/proxy_text.h"
#include "platform/system_proxy.h"
#include "tests/core/common/registry/registry_fixture.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace Network {
void PrintTo(const HttpProxySettings& s, std::ostream* out) {
  *out << "'" << s.host << "':" << s.port << " login '" << s.login << "' password '" << s.password << "'";
}
}  // namespace Network

namespace {

using Network::HttpProxySettings;
using RegistryTest::TempRoot;
using TestSupport::EventRecorder;
using TestSupport::ScopedVariable;

HttpProxySettings Record(const std::string& host, std::uint16_t port, const std::string& login = "",
                         const std::string& password = "") {
  HttpProxySettings s;
  s.host = host;
  s.port = port;
  s.login = login;
  s.password = password;
  return s;
}

// The record as named by an "https://" proxy text.
HttpProxySettings Tls(HttpProxySettings s) {
  s.scheme = Network::HttpProxyScheme::Https;
  return s;
}

// Stands in for the system's proxy settings while it lives.
class SystemProxy {
 public:
  explicit SystemProxy(std::optional<Platform::SystemHttpProxy> settings)
      : previous_(Platform::SetSystemHttpProxySource([settings] { return settings; })) {}
  ~SystemProxy() { Platform::SetSystemHttpProxySource(previous_); }
  SystemProxy(const SystemProxy&) = delete;
  SystemProxy& operator=(const SystemProxy&) = delete;

 private:
  Platform::SystemHttpProxySource previous_;
};

Platform::SystemHttpProxy SystemEntries(std::optional<std::int32_t> enable, std::optional<std::u16string> host,
                                        std::optional<std::int64_t> port) {
  Platform::SystemHttpProxy entries;
  entries.enable = enable;
  entries.host = std::move(host);
  entries.port = port;
  return entries;
}

// The values of the registry source as stored, by name; missing values are absent.
using Stored = std::map<std::u16string, Common::RegVariant>;

Stored ReadStored(const TempRoot& root) {
  Stored stored;
  for (const char16_t* name : {Network::OverrideEnabledValue, Network::OverrideHostValue, Network::OverridePortValue,
                               Network::OverrideLoginValue, Network::OverridePasswordValue}) {
    Common::RegVariant value;
    if (root.Read(Network::OverridesKey, name, value).IsSuccess()) stored[name] = value;
  }
  return stored;
}

// A stored set as text, "name=type:value" in name order.
std::string Describe(const Stored& values) {
  std::string text;
  for (const auto& [name, value] : values) {
    text += Common::ToUtf8(name) + "=";
    if (const auto* t = boost::get<std::u16string>(&value))
      text += "text:'" + Common::ToUtf8(*t) + "'";
    else if (const auto* n = boost::get<std::uint32_t>(&value))
      text += "dword:" + std::to_string(*n);
    else
      text += "other type " + std::to_string(value.which());
    text += "; ";
  }
  return text;
}

void Store(const TempRoot& root, const Stored& values) {
  for (const auto& [name, value] : values) ASSERT_TRUE(root.Write(Network::OverridesKey, name.c_str(), value).IsSuccess());
}

TEST(ProxyUrlText, ParsesIntoTheFieldsItDetermines) {
  const HttpProxySettings fresh;
  const HttpProxySettings used = Record("old", 1111, "oldlogin", "oldpass");
  const HttpProxySettings usedTls = Tls(used);
  struct Case {
    const char* text;
    HttpProxySettings before;
    HttpProxySettings after;
  } cases[] = {
      {"http://dom%5Cuser@proxy:3128/", used, Record("proxy", 3128, "dom\\user", "oldpass")},
      {"http://dom%5Cuser:p%40ss:x@proxy:3128/", used, Record("proxy", 3128, "dom\\user:p@ss", "x")},
      {"http://user:p%40ss@proxy:3128", used, Record("proxy", 3128, "user", "p@ss")},
      {"https://proxy", fresh, Tls(Record("proxy", 80))},
      {"https://proxy", used, Tls(Record("proxy", 1111, "", "oldpass"))},
      {"https://alice:PW@[::1]:8443/", fresh, Tls(Record("[::1]", 8443, "alice", "PW"))},
      // The scheme goes with the host: a text without "https://" names a plain proxy.
      {"http://proxy:3128", usedTls, Record("proxy", 3128, "", "oldpass")},
      {"proxy:3128", usedTls, Record("proxy", 3128, "", "oldpass")},
      {"https://user@", used, used},
      {"user@", usedTls, usedTls},
      // Schemes in any case, surrounding white space dropped: the login never takes the scheme.
      {"HTTP://proxy:81", fresh, Record("proxy", 81)},
      {"HTTPS://alice:PW@proxy:8443", fresh, Tls(Record("proxy", 8443, "alice", "PW"))},
      {"Https://alice:PW@proxy:8443", fresh, Tls(Record("proxy", 8443, "alice", "PW"))},
      {" https://alice:PW@proxy:8443/ ", fresh, Tls(Record("proxy", 8443, "alice", "PW"))},
      {"\thTTp://alice:PW@proxy:81\n", usedTls, Record("proxy", 81, "alice", "PW")},
      {"socks5://proxy:1080", fresh, Record("socks5://proxy", 1080)},
      {" socks5://proxy:1080", fresh, Record("socks5://proxy", 1080)},
      // Another scheme with a user part: its credentials are for no HTTP proxy, nothing is taken.
      {"socks5://alice:PW@proxy:1080", used, used},
      {"SOCKS5h://alice@proxy:1080", usedTls, usedTls},
      {" ftp://a:b@c:d@proxy", fresh, fresh},
      {"[fe80::1]", used, Record("[fe80::1]", 1111, "", "oldpass")},
      {"[fe80::1]:3128", fresh, Record("[fe80::1]", 3128)},
      {"a@b@proxy:81", used, Record("proxy", 81, "a@b", "oldpass")},
      {"proxy:8080/x", fresh, Record("proxy", 8080)},
      {"proxy//", fresh, Record("proxy/", 80)},
      {"proxy: 8080", fresh, Record("proxy", 8080)},
      {"user@", used, used},
      {"", used, used},
      {"http://", used, used},
      {"proxy:", fresh, Record("proxy", 0)},
      {"proxy:abc", fresh, Record("proxy", 0)},
      // A port outside 1 to 65535 is no port: its low 16 bits would name another one.
      {"proxy:65535", fresh, Record("proxy", 65535)},
      {"proxy:65536", fresh, Record("proxy", 0)},
      {"proxy:99999", fresh, Record("proxy", 0)},
      {"proxy:65616", fresh, Record("proxy", 0)},
      {"proxy:-1", fresh, Record("proxy", 0)},
      {"proxy:99999999999999999999999", fresh, Record("proxy", 0)},
  };
  for (const Case& c : cases) {
    HttpProxySettings s = c.before;
    Network::ParseProtocolProxyString(c.text, s);
    EXPECT_EQ(s, c.after) << c.text;
    EXPECT_EQ(s.scheme, c.after.scheme) << c.text;
    EXPECT_EQ(s.IsValid(), !c.after.host.empty() && c.after.port != 0) << c.text;
  }
}

TEST(ProxyUrlText, ABadEscapeThrowsAfterHostAndPort) {
  for (const char* text : {"%zz@proxy:80", "user:%zz@proxy:80"}) {
    HttpProxySettings s = Record("old", 1111, "oldlogin", "oldpass");
    try {
      Network::ParseProtocolProxyString(text, s);
      ADD_FAILURE() << text << " did not throw";
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), 0x260006u) << text;
    }
    EXPECT_EQ(s.host, "proxy") << text;
    EXPECT_EQ(s.port, 80) << text;
    EXPECT_EQ(s.password, "oldpass") << text;
  }
  HttpProxySettings s = Record("old", 1111, "oldlogin");
  EXPECT_THROW(Network::ParseProtocolProxyString("%zz@proxy:80", s), Common::Error);
  EXPECT_EQ(s.login, "oldlogin");
}

// One row: what the system, the environment and the registry hold, and the record the global
// loader makes of them, starting from a reset record.
struct SourceCase {
  const char* name;
  std::optional<Platform::SystemHttpProxy> system;
  std::optional<std::string> httpsProxy;
  std::optional<std::string> httpProxy;
  Stored registry;
  bool valid;
  HttpProxySettings expected;
};

const Stored RegistryOff = {};
Stored RegistryOn(std::optional<std::u16string> host, std::optional<std::uint32_t> port,
                  std::optional<std::u16string> login = std::nullopt) {
  Stored stored = {{Network::OverrideEnabledValue, std::uint32_t{1}}};
  if (host) stored[Network::OverrideHostValue] = *host;
  if (port) stored[Network::OverridePortValue] = *port;
  if (login) stored[Network::OverrideLoginValue] = *login;
  return stored;
}

TEST(ProxySources, MergeOfSystemEnvironmentAndRegistry) {
  const auto sys8080 = SystemEntries(1, u"sys", 8080);
  const SourceCase cases[] = {
      {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, RegistryOff, false, Record("", 80)},
      {"system alone", sys8080, std::nullopt, std::nullopt, RegistryOff, true, Record("sys", 8080)},
      {"system, registry overrides", sys8080, std::nullopt, std::nullopt, RegistryOn(u"reg", 3128), true,
       Record("reg", 3128)},
      {"system, a registry proxy without a host leaves the system's", sys8080, std::nullopt, std::nullopt,
       RegistryOn(std::nullopt, 3128), true, Record("sys", 8080)},
      {"system beats the environment", sys8080, "env:1", std::nullopt, RegistryOff, true, Record("sys", 8080)},
      {"system host without a port", SystemEntries(1, u"sys", std::nullopt), std::nullopt, std::nullopt, RegistryOff,
       true, Record("sys", 80)},
      {"system switched off", SystemEntries(0, u"sys", 8080), std::nullopt, std::nullopt, RegistryOff, false,
       Record("", 80)},
      {"system switch missing", SystemEntries(std::nullopt, u"sys", 8080), std::nullopt, std::nullopt, RegistryOff,
       false, Record("", 80)},
      {"system port out of range", SystemEntries(1, u"sys", 70000), std::nullopt, std::nullopt, RegistryOff, false,
       Record("sys", 0)},
      {"system port negative", SystemEntries(1, u"sys", -80), std::nullopt, std::nullopt, RegistryOff, false,
       Record("sys", 0)},
      {"system host not ASCII, the environment's host keeps the system's port",
       SystemEntries(1, u"pr\u00f8xy", 8080), "envhost", std::nullopt, RegistryOff, true, Record("envhost", 8080)},
      {"https_proxy list picks https=", std::nullopt, "http=p1:81;https=p2:82;p3:83", "other:1", RegistryOff, true,
       Record("p2", 82)},
      {"https_proxy list picks http= over plain", std::nullopt, "p3:83;http=p1:81", std::nullopt, RegistryOff, true,
       Record("p1", 81)},
      {"https_proxy list with plain items only", std::nullopt, "p3:83;p4:84;", std::nullopt, RegistryOff, true,
       Record("p4", 84)},
      {"https_proxy of another scheme only", std::nullopt, "ftp=p4:21", "other:1", RegistryOff, false,
       Record("", 80)},
      {"empty https_proxy falls back to http_proxy", std::nullopt, "", "http://user:p%40ss@envproxy:8081/",
       RegistryOff, true, Record("envproxy", 8081, "user", "p@ss")},
      {"http_proxy alone", std::nullopt, std::nullopt, "envproxy", RegistryOff, true, Record("envproxy", 80)},
      {"https:// in the environment names a TLS proxy", std::nullopt, "https://envproxy:8443", std::nullopt,
       RegistryOff, true, Tls(Record("envproxy", 8443))},
      {"another scheme with a user part is not used", std::nullopt, "socks5://alice:PW@envproxy:1080", std::nullopt,
       RegistryOff, false, Record("", 80)},
      {"another scheme with a user part leaves the registry's", std::nullopt, " Socks5://alice:PW@envproxy:1080",
       std::nullopt, RegistryOn(u"reg", 3128), true, Record("reg", 3128)},
      {"HTTPS:// in the environment names a TLS proxy", std::nullopt, "HTTPS://alice:PW@envproxy:8443", std::nullopt,
       RegistryOff, true, Tls(Record("envproxy", 8443, "alice", "PW"))},
      {"https:// in a list item", std::nullopt, "http=p1:81;https=https://p2:82", std::nullopt, RegistryOff, true,
       Tls(Record("p2", 82))},
      {"a system proxy has no scheme", sys8080, "https://env:1", std::nullopt, RegistryOff, true, Record("sys", 8080)},
      {"a registry proxy has no scheme", std::nullopt, "https://envproxy:8443", std::nullopt, RegistryOn(u"reg", 3128),
       true, Record("reg", 3128)},
      {"a registry proxy equal to the environment's keeps its scheme", std::nullopt, "https://reg:3128", std::nullopt,
       RegistryOn(u"reg", 3128), true, Tls(Record("reg", 3128))},
      {"a registry https proxy overrides the system's", sys8080, std::nullopt, std::nullopt,
       RegistryOn(u"https://reg", 3128), true, Tls(Record("reg", 3128))},
      {"a registry https proxy equal to the environment's plain one is spoken to with TLS", std::nullopt, "reg:3128",
       std::nullopt, RegistryOn(u"HTTPS://reg", 3128), true, Tls(Record("reg", 3128))},
      {"a registry proxy without a login drops the environment's", std::nullopt, "user:pw@envproxy:8081", std::nullopt,
       RegistryOn(u"reg", 3128), true, Record("reg", 3128, "", "")},
      {"environment port out of range", std::nullopt, "envproxy:99999", std::nullopt, RegistryOff, false,
       Record("envproxy", 0)},
      {"registry alone", std::nullopt, std::nullopt, std::nullopt, RegistryOn(u"reg", 3128, u"u\u00e9"), true,
       Record("reg", 3128, "u\xc3\xa9")},
      {"registry host without a port", std::nullopt, std::nullopt, std::nullopt, RegistryOn(u"reg", std::nullopt),
       true, Record("reg", 80)},
      {"registry port out of range", std::nullopt, std::nullopt, std::nullopt, RegistryOn(u"reg", 99999), false,
       Record("reg", 0)},
      {"registry on with an empty host and port 0", std::nullopt, std::nullopt, std::nullopt, RegistryOn(u"", 0),
       false, Record("", 80)},
      {"registry fills what the environment left invalid", std::nullopt, "user:pw@envproxy:abc", std::nullopt,
       RegistryOn(std::nullopt, 3128), true, Record("envproxy", 3128, "user", "pw")},
      {"registry switched off by 0", sys8080, std::nullopt, std::nullopt,
       Stored{{Network::OverrideEnabledValue, std::uint32_t{0}}, {Network::OverrideHostValue, std::u16string(u"reg")}},
       true, Record("sys", 8080)},
      {"registry switch of another type", sys8080, std::nullopt, std::nullopt,
       Stored{{Network::OverrideEnabledValue, std::u16string(u"1")}, {Network::OverrideHostValue, std::u16string(u"reg")}},
       true, Record("sys", 8080)},
      {"registry values of other types are skipped", std::nullopt, std::nullopt, std::nullopt,
       Stored{{Network::OverrideEnabledValue, std::uint32_t{7}},
              {Network::OverrideHostValue, std::u16string(u"reg")},
              {Network::OverridePortValue, std::u16string(u"3128")},
              {Network::OverrideLoginValue, std::uint32_t{5}}},
       true, Record("reg", 80)},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    Store(root, c.registry);
    SystemProxy system(c.system);
    ScopedVariable https("https_proxy", c.httpsProxy);
    ScopedVariable http("http_proxy", c.httpProxy);
    HttpProxySettings s;
    EXPECT_EQ(Network::Detail::LoadGlobalHttpProxySettings(s, root.View()), c.valid);
    EXPECT_EQ(s, c.expected);
    EXPECT_EQ(s.scheme, c.expected.scheme);
  }
}

TEST(ProxySources, TraceEventsNameHostAndPortOnly) {
  TempRoot root;
  Store(root, RegistryOn(u"reg", 3128, u"reglogin"));
  ASSERT_TRUE(root.Write(Network::OverridesKey, Network::OverridePasswordValue, std::u16string(u"regsecret")).IsSuccess());
  SystemProxy system(SystemEntries(1, u"sys", 8080));
  ScopedVariable https("https_proxy", std::nullopt);
  ScopedVariable http("http_proxy", std::nullopt);
  EventRecorder events;
  HttpProxySettings s;
  EXPECT_TRUE(Network::Detail::LoadGlobalHttpProxySettings(s, root.View()));
  EXPECT_EQ(s, Record("reg", 3128, "reglogin", "regsecret"));
  EXPECT_EQ(events.texts, (std::vector<std::string>{
                              "HTTP proxy is enabled by Orvelin settings",
                              "Orvelin provided HTTP proxy settings reg:3128",
                              "System HTTP proxy settings have been overridden by Orvelin. Using reg:3128",
                          }));
  for (Common::EventLevel level : events.levels) EXPECT_EQ(level, Common::EventLevelDebug);

  // Without a system proxy, the environment's.
  SystemProxy none(std::nullopt);
  ScopedVariable env("https_proxy", "envuser:envsecret@envproxy:81");
  events.texts.clear();
  HttpProxySettings fromEnvironment;
  EXPECT_TRUE(Network::LoadSystemHttpProxySettings(fromEnvironment));
  EXPECT_EQ(events.texts, std::vector<std::string>{"Environment variable provided HTTP proxy settings envproxy:81"});
  ScopedVariable unset("https_proxy", std::nullopt);
  events.texts.clear();
  HttpProxySettings nothing;
  EXPECT_FALSE(Network::LoadSystemHttpProxySettings(nothing));
  EXPECT_EQ(events.texts, std::vector<std::string>{"HTTP proxy environment variable is not set"});
}

// An entry of another scheme with a user part is not used: a warning names the variable, and no
// event shows the login or the password.
TEST(ProxySources, AnEntryOfAnotherSchemeWithAUserIsRefusedByName) {
  SystemProxy none(std::nullopt);
  for (const char* name : {"https_proxy", "http_proxy"}) {
    for (const char* value : {"socks5://alice:PW@127.0.0.1:1080", " SOCKS4a://alice:PW@127.0.0.1:1080/",
                              "http=socks5h://alice:PW@127.0.0.1:1080"}) {
      SCOPED_TRACE(std::string(name) + "=" + value);
      ScopedVariable https("https_proxy", std::nullopt);
      ScopedVariable variable(name, value);
      EventRecorder events;
      HttpProxySettings s;
      EXPECT_FALSE(Network::LoadSystemHttpProxySettings(s));
      EXPECT_EQ(s, HttpProxySettings());
      EXPECT_EQ(s.refusedVariable, name);
      EXPECT_EQ(s.variable, "");
      EXPECT_EQ(events.texts, std::vector<std::string>{"HTTP proxy variable " + std::string(name) +
                                                       " names a proxy of another scheme with a login: not used"});
      EXPECT_EQ(events.levels, std::vector<Common::EventLevel>{Common::EventLevelWarning});
    }
  }
  // Without a user part it is taken as before, and nothing is refused.
  ScopedVariable https("https_proxy", "socks5://127.0.0.1:1080");
  HttpProxySettings s;
  EXPECT_TRUE(Network::LoadSystemHttpProxySettings(s));
  EXPECT_EQ(s, Record("socks5://127.0.0.1", 1080));
  EXPECT_EQ(s.refusedVariable, "");
}

TEST(ProxySources, AValidRecordStandsWhenTheSystemHasNone) {
  SystemProxy none(std::nullopt);
  ScopedVariable https("https_proxy", std::nullopt);
  ScopedVariable http("http_proxy", std::nullopt);
  HttpProxySettings s = Record("given", 3128, "l", "p");
  EXPECT_TRUE(Network::LoadSystemHttpProxySettings(s));
  EXPECT_EQ(s, Record("given", 3128, "l", "p"));
}

TEST(ProxySources, ABadEscapeInTheEnvironmentReachesTheCaller) {
  TempRoot root;
  SystemProxy none(std::nullopt);
  ScopedVariable https("https_proxy", "%zz@envproxy:81");
  HttpProxySettings s;
  EXPECT_THROW(Network::Detail::LoadGlobalHttpProxySettings(s, root.View()), Common::Error);
  EXPECT_EQ(s, Record("envproxy", 81));
}

// The error names the variable, never its value: that holds the password.
TEST(ProxySources, ABadEscapeNamesTheVariableButNotItsValue) {
  SystemProxy none(std::nullopt);
  for (const char* name : {"https_proxy", "http_proxy"}) {
    ScopedVariable https("https_proxy", std::nullopt);
    ScopedVariable variable(name, "http://alice:S3cr%zzet@proxy:8080");
    HttpProxySettings s;
    try {
      (void)Network::LoadSystemHttpProxySettings(s);
      ADD_FAILURE() << "no error for " << name;
    } catch (const Common::Error& error) {
      const std::string text = Common::ToUtf8(Common::FormatErrorMessage(error));
      EXPECT_EQ(error.GetCode(), 0x260006u) << text;
      EXPECT_STREQ(error.GetAString("variable"), name);
      EXPECT_NE(text.find(name), std::string::npos) << text;
      EXPECT_EQ(text.find("S3cr"), std::string::npos) << text;
      EXPECT_EQ(text.find("zzet"), std::string::npos) << text;
    }
  }
}

// The proxy window's address field and the registry's "Host": "https://" in front names a proxy
// spoken to with TLS; a user part pasted into the address stays out of what texts show, and its
// password is what they must not show.
TEST(ProxyAddress, SchemeHostAndTheUserPartOfAPastedHost) {
  struct Case {
    std::string address, host;
    bool tls;
    std::string shown, password;
  };
  const std::vector<Case> cases = {
      {"proxy.example", "proxy.example", false, "proxy.example", ""},
      {"https://proxy.example", "proxy.example", true, "https://proxy.example", ""},
      {" \tHTTPS://proxy.example ", "proxy.example", true, "https://proxy.example", ""},
      {"http://proxy.example", "http://proxy.example", false, "http://proxy.example", ""},
      {"https://alice:PW@proxy.example", "alice:PW@proxy.example", true, "https://proxy.example", "PW"},
      {"http://alice:P/W@x@[::1", "http://alice:P/W@x@[::1", false, "http://[::1", "P/W@x"},
      {"alice@proxy.example", "alice@proxy.example", false, "proxy.example", ""},
      // A scheme behind characters nobody sees (a no-break space, an ideographic space, a byte-order
      // mark, a control character) is the address's; behind others the user part runs from the start.
      {"\xc2\xa0https://alice:PW@p", "alice:PW@p", true, "https://p", "PW"},
      {"\xe3\x80\x80HTTPS://alice:PW@p", "alice:PW@p", true, "https://p", "PW"},
      {"\xef\xbb\xbf\xe2\x80\x8bhttps://alice:PW@p", "alice:PW@p", true, "https://p", "PW"},
      {"\x01https://alice:PW@p", "alice:PW@p", true, "https://p", "PW"},
      {"\"https://alice:PW@p", "\"https://alice:PW@p", false, "p", "//alice:PW"},
      {"\xc2\xa0" "alice:PW@p", "\xc2\xa0" "alice:PW@p", false, "p", "PW"},
      {"\xc2\xa0http://alice:PW@p", "\xc2\xa0http://alice:PW@p", false, "\xc2\xa0http://p", "PW"},
      {"alice:S3cr://et@p", "alice:S3cr://et@p", false, "p", "S3cr://et"},
      {"https://alice:S3cr://et@p", "alice:S3cr://et@p", true, "https://p", "S3cr://et"},
      {"https ://proxy", "https ://proxy", false, "https ://proxy", ""},
  };
  for (const Case& c : cases) {
    HttpProxySettings s = Tls(Record("before", 3128));
    Network::SetProxyAddress(s, c.address);
    EXPECT_EQ(s.host, c.host) << c.address;
    EXPECT_EQ(s.scheme == Network::HttpProxyScheme::Https, c.tls) << c.address;
    EXPECT_EQ(s.port, 3128) << c.address;
    EXPECT_EQ(Network::HostForDisplay(Network::ProxyAddress(s)), c.shown) << c.address;
    EXPECT_EQ(Network::HostPassword(Network::ProxyAddress(s)), c.password) << c.address;
  }
}

// An https proxy is stored with "https://" in front of its host, as the proxy window shows it, and
// loaded as one again; the stored host decides the scheme of the record it is loaded into.
TEST(ProxySave, AnHttpsProxyKeepsItsSchemeInTheStoredHost) {
  TempRoot root;
  ASSERT_TRUE(Network::Detail::SaveOrvelinHttpProxySettings(Tls(Record("proxy.example", 3128, "me", "pw")), root.View()));
  EXPECT_EQ(Describe(ReadStored(root)), "Enabled=dword:1; Host=text:'https://proxy.example'; Login=text:'me'; "
                                        "Password=text:'pw'; Port=dword:3128; ");
  HttpProxySettings loaded;
  EXPECT_TRUE(Network::Detail::LoadOrvelinHttpProxySettings(loaded, root.View()));
  EXPECT_EQ(loaded, Record("proxy.example", 3128, "me", "pw"));
  EXPECT_EQ(loaded.scheme, Network::HttpProxyScheme::Https);

  ASSERT_TRUE(root.Write(Network::OverridesKey, Network::OverrideHostValue, std::u16string(u"plain.example")).IsSuccess());
  HttpProxySettings fromEnvironment = Tls(Record("env.example", 81));
  EXPECT_TRUE(Network::Detail::LoadOrvelinHttpProxySettings(fromEnvironment, root.View()));
  EXPECT_EQ(fromEnvironment, Record("plain.example", 3128, "me", "pw"));
  EXPECT_EQ(fromEnvironment.scheme, Network::HttpProxyScheme::Http);
}

TEST(ProxySave, SavedAndReloadedGivesTheSameRecord) {
  const HttpProxySettings records[] = {
      Record("proxy.example", 3128, "dom\\user", "p@ss:w\xc3\xb6rd"),
      Record("[fe80::1]", 8080),
      Record("proxy", 65535, "", "only-a-password"),
      // Blanks that stand between a scheme's name and "://" are no scheme, and stay.
      Record("https ://proxy", 3128),
      Record("HTTPS\t://proxy", 3128),
      Tls(Record("https ://proxy", 3128)),
  };
  for (const HttpProxySettings& record : records) {
    TempRoot root;
    EventRecorder events;
    ASSERT_TRUE(Network::Detail::SaveOrvelinHttpProxySettings(record, root.View())) << record.host;
    HttpProxySettings loaded;
    EXPECT_TRUE(Network::Detail::LoadOrvelinHttpProxySettings(loaded, root.View()));
    // Empty stored texts leave the fields of the record they are loaded into.
    EXPECT_EQ(loaded, record);
    EXPECT_EQ(loaded.scheme, record.scheme) << record.host;
    for (const std::string& secret : {record.login, record.password}) {
      if (!secret.empty()) {
        EXPECT_FALSE(events.Contains(secret)) << secret;
      }
    }
  }
}

// A user part pasted into the address keeps its blanks in the stored "Host": they belong to the login
// or the password, and the proxy is to get after a restart what it got in the session.
TEST(ProxySave, AUserPartInTheAddressIsStoredAsTyped) {
  const std::pair<const char*, const char*> cases[] = {
      {"alice:Zq pw@proxy", "alice:Zq pw@proxy"},
      {"https://bob:Zq pw@proxy ", "https://bob:Zq pw@proxy"},
      {" http:// al ice: p w @proxy", "http:// al ice: p w @proxy"},
      {"al ice@proxy", "al ice@proxy"},
      {"a l:b @c@proxy", "a l:b @c@proxy"},
      {"https ://proxy", "https ://proxy"},
  };
  for (const auto& [address, stored] : cases) {
    SCOPED_TRACE(address);
    HttpProxySettings typed;
    Network::SetProxyAddress(typed, address);
    typed.port = 3128;
    TempRoot root;
    ASSERT_TRUE(Network::Detail::SaveOrvelinHttpProxySettings(typed, root.View()));
    Common::RegVariant host;
    ASSERT_TRUE(root.Read(Network::OverridesKey, Network::OverrideHostValue, host).IsSuccess());
    EXPECT_EQ(Common::ToUtf8(boost::get<std::u16string>(host)), stored);
    HttpProxySettings loaded;
    ASSERT_TRUE(Network::Detail::LoadOrvelinHttpProxySettings(loaded, root.View()));
    EXPECT_TRUE(Network::SameProxy(Network::ProxyToUse(loaded), Network::ProxyToUse(typed)));
  }
}

TEST(ProxySave, StoredValuesAndTheirTypes) {
  TempRoot root;
  EventRecorder events;
  ASSERT_TRUE(Network::Detail::SaveOrvelinHttpProxySettings(Record(" my proxy ", 8080, "me", "pw"), root.View()));
  EXPECT_EQ(Describe(ReadStored(root)), "Enabled=dword:1; Host=text:'myproxy'; Login=text:'me'; Password=text:'pw'; "
                                        "Port=dword:8080; ");
  EXPECT_EQ(events.texts, std::vector<std::string>{"Saved Orvelin HTTP proxy settings  my proxy :8080"});

  // An empty host switches the source off and still writes the other values.
  ASSERT_TRUE(Network::Detail::SaveOrvelinHttpProxySettings(Record("", 3128, "", ""), root.View()));
  EXPECT_EQ(Describe(ReadStored(root)),
            "Enabled=dword:0; Host=text:''; Login=text:''; Password=text:''; Port=dword:3128; ");
  HttpProxySettings untouched = Record("kept", 1);
  EXPECT_FALSE(Network::Detail::LoadOrvelinHttpProxySettings(untouched, root.View()));
  EXPECT_EQ(untouched, Record("kept", 1));
}

// What was stored before each save: nothing, a switched-on proxy, a switched-off one.
std::vector<Stored> EarlierStates() {
  return {Stored{},
          Stored{{Network::OverrideEnabledValue, std::uint32_t{1}},
                 {Network::OverrideHostValue, std::u16string(u"old")},
                 {Network::OverridePortValue, std::uint32_t{1111}},
                 {Network::OverrideLoginValue, std::u16string(u"oldlogin")},
                 {Network::OverridePasswordValue, std::u16string(u"oldpass")}},
          Stored{{Network::OverrideEnabledValue, std::uint32_t{0}}, {Network::OverrideHostValue, std::u16string(u"off")}}};
}

Stored Expected(const HttpProxySettings& s) {
  return {{Network::OverrideEnabledValue, std::uint32_t{s.host.empty() ? 0u : 1u}},
          {Network::OverrideHostValue, Common::FromUtf8(s.host)},
          {Network::OverridePortValue, std::uint32_t{s.port}},
          {Network::OverrideLoginValue, Common::FromUtf8(s.login)},
          {Network::OverridePasswordValue, Common::FromUtf8(s.password)}};
}

TEST(ProxySave, AKeyFileThatCannotBeWrittenLeavesTheStoredSettings) {
  for (const HttpProxySettings& record : {Record("new", 3128, "l", "p"), Record("", 80)}) {
    for (const Stored& before : EarlierStates()) {
      TempRoot root;
      Store(root, before);
      // Saving goes through a ".tmp" file beside the key file, which a folder of that name blocks.
      std::filesystem::create_directories(root.KeyFile("Global") + ".tmp");
      TestSupport::WriteFile(root.KeyFile("Global") + ".tmp/keep", "");
      EventRecorder events;
      EXPECT_FALSE(Network::Detail::SaveOrvelinHttpProxySettings(record, root.View()));
      EXPECT_EQ(Describe(ReadStored(root)), Describe(before)) << "host '" << record.host << "', " << before.size() << " values before";
      EXPECT_TRUE(events.Contains("Failed to save Orvelin HTTP proxy settings"));
    }
  }
}

// The registry of `root`, counting its uses in `uses`; the uses that `fails` names fail as a full disk.
Network::Detail::RegistryView FailingView(const TempRoot& root, int& uses, std::function<bool(int)> fails) {
  return [&root, &uses, fails](std::unique_ptr<Common::RegKey>& key, Common::RegRoot handle) {
    if (fails(++uses)) return Common::Error(COMMON_LINE_TAG, 0x40004u, "disk full");
    return root.View()(key, handle);
  };
}

TEST(ProxySave, AFailureAtAnyStepLeavesAllOldOrAllNew) {
  // The registry fails once, at its n-th use by the save; every other use works. Whatever step that
  // hits, the stored settings are afterwards either the old ones (answer false) or the new ones.
  for (const HttpProxySettings& record : {Record("new", 3128, "l", "p"), Record("", 80, "", "")}) {
    for (const Stored& before : EarlierStates()) {
      int failures = 0;
      for (int failAt = 1;; ++failAt) {
        ASSERT_LT(failAt, 30) << "the save never ends before the failure";
        TempRoot root;
        Store(root, before);
        int uses = 0;
        const Network::Detail::RegistryView failing = FailingView(root, uses, [failAt](int use) { return use == failAt; });
        const bool saved = Network::Detail::SaveOrvelinHttpProxySettings(record, failing);
        const std::string after = Describe(ReadStored(root));
        SCOPED_TRACE("failing use " + std::to_string(failAt) + ", host '" + record.host + "', " +
                     std::to_string(before.size()) + " values before");
        if (saved) {
          EXPECT_EQ(after, Describe(Expected(record)));
        } else {
          ++failures;
          EXPECT_EQ(after, Describe(before));
        }
        if (uses < failAt) {
          EXPECT_TRUE(saved);
          break;
        }
      }
      // Each of the five value writes can fail.
      EXPECT_GE(failures, 5);
    }
  }
}

TEST(ProxySave, TwoFailuresInARowLeaveAllOldOrTheProxyOff) {
  // The registry fails at two consecutive uses, as a disk that fills during the save: a write and the
  // undoing of it may both fail. The stored settings are then the old ones whole, or the proxy is off;
  // never a new host with old credentials. The answer is true only for the new ones whole.
  for (const HttpProxySettings& record : {Record("new", 3128, "l", "p"), Record("", 80, "", "")}) {
    for (const Stored& before : EarlierStates()) {
      for (int failAt = 1;; ++failAt) {
        ASSERT_LT(failAt, 30) << "the save never ends before the failure";
        TempRoot root;
        Store(root, before);
        int uses = 0;
        const Network::Detail::RegistryView failing =
            FailingView(root, uses, [failAt](int use) { return use == failAt || use == failAt + 1; });
        const bool saved = Network::Detail::SaveOrvelinHttpProxySettings(record, failing);
        const std::string after = Describe(ReadStored(root));
        SCOPED_TRACE("failing uses " + std::to_string(failAt) + " and " + std::to_string(failAt + 1) + ", host '" +
                     record.host + "', " + std::to_string(before.size()) + " values before: " + after);
        HttpProxySettings loaded;
        const bool on = Network::Detail::LoadOrvelinHttpProxySettings(loaded, root.View());
        if (saved)
          EXPECT_EQ(after, Describe(Expected(record)));
        else
          EXPECT_TRUE(after == Describe(before) || !on);
        if (uses < failAt) {
          EXPECT_TRUE(saved);
          break;
        }
      }
    }
  }
}

TEST(ProxySave, OldValuesThatCannotBeReadRefuseTheSave) {
  // The registry fails at its first use by the save (reading what is stored now) and again at its n-th:
  // without the old values a failed write could not be undone, so nothing is written at all.
  for (const HttpProxySettings& record : {Record("new", 3128, "l", "p"), Record("", 80, "", "")}) {
    for (const Stored& before : EarlierStates()) {
      for (int failAt = 2; failAt <= 12; ++failAt) {
        TempRoot root;
        Store(root, before);
        int uses = 0;
        const Network::Detail::RegistryView failing =
            FailingView(root, uses, [failAt](int use) { return use == 1 || use == failAt; });
        EventRecorder events;
        SCOPED_TRACE("failing uses 1 and " + std::to_string(failAt) + ", host '" + record.host + "', " +
                     std::to_string(before.size()) + " values before");
        EXPECT_FALSE(Network::Detail::SaveOrvelinHttpProxySettings(record, failing));
        EXPECT_EQ(Describe(ReadStored(root)), Describe(before));
        EXPECT_EQ(uses, 1) << "nothing was written";
        EXPECT_TRUE(events.Contains("Failed to save Orvelin HTTP proxy settings"));
      }
    }
  }
}

}  // namespace
