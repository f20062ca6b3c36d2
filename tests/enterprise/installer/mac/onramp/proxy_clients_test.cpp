// The proxy as the installer saves it, through the three clients that use it: the package download
// (WebFile), the service requests (GlobalOptions) and the registration client (ClientDirect, which
// reads the agent core's key that the save writes). Credentials arrive as typed, an https proxy is
// spoken to with TLS, and no text shows a proxy's password.

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error_message.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/http/service_request.h"
#include "enterprise/installer/installation_files/query_retry.h"
#include "enterprise/installer/installation_files/web_file.h"
#include "enterprise/installer/mac/onramp/proxy_settings.h"
#include "network/http_proxy_settings.h"
#include "qel/client_direct.h"
#include "qel/qel.h"
#include "tests/core/common/registry/registry_fixture.h"
#include "tests/enterprise/common/http/helpers/curl_log.h"
#include "tests/qel/log_capture.h"
#include "tests/rigs/byte_listener.h"
#include "tests/rigs/connect_proxy.h"
#include "tests/rigs/proxy_credentials.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace {

// Through the proxy, never to it: 127.0.0.1 is one of the hosts the service requests send directly.
constexpr char Server[] = "https://127.0.0.2:9";

enum class Client { Download, ServiceRequest, Registration };

const char* Name(Client client) {
  return client == Client::Download ? "download" : client == Client::ServiceRequest ? "service request" : "registration";
}

// An agent home of its own, where the save writes the agent core's proxy keys and the registration
// client reads them; no proxy in the environment.
class ProxyClients : public testing::Test {
 protected:
  TestSupport::TempDir home;
  TestSupport::ScopedVariable variable{"VOSSIK_HOME", home.path()};
  TestSupport::ScopedVariable https{"https_proxy", std::nullopt};
  TestSupport::ScopedVariable http{"http_proxy", std::nullopt};
};

// One registration through the proxy of the agent core's key, as it stands; the failure's text, empty
// when none.
std::string Register(const std::string& server = Server) {
  try {
    Qel::ClientDirect registration(1);
    (void)registration.AuthorizeByPassword(server, false, "user", "user-pw", nullptr, nullptr);
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

// The same through the agent core's key holding `value`, as the agent core or a person may have
// written it.
std::string RegisterThrough(const std::string& value, const std::string& server = Server) {
  qel_error_t* error = qel_config_set_value(MacProxySettings::VossikHttpProxyKey, value.c_str());
  EXPECT_EQ(error, nullptr);
  (void)qel_error_free(error);
  return Register(server);
}

// One attempt of `client` through the proxy that `record` names (the registration client through the
// agent core's key that the proxy save writes for it); the failure's text, empty when none.
std::string Attempt(Client client, const Network::HttpProxySettings& record, const std::string& server = Server) {
  switch (client) {
    case Client::Download: {
      EnterpriseInstaller::WebFile file(server + "/agent.pkg", "",
                                        std::make_shared<Network::HttpProxySettings>(record),
                                        std::make_shared<EnterpriseInstaller::UnattendedRetry>(0, 0));
      return file.HasError() ? Common::ToUtf8(Common::FormatErrorMessage(file.LastError)) : std::string();
    }
    case Client::ServiceRequest:
      try {
        (void)Http::Curl::GetFromService(server, "", record, {});
      } catch (const Common::Error& error) {
        return Common::ToUtf8(Common::FormatErrorMessage(error));
      }
      return {};
    case Client::Registration:
      MacProxySettings::SaveVossikProxySettings(record, MacProxySettings::VossikHttpProxyKey);
      return Register(server);
  }
  return {};
}

// Logins and passwords reach the proxy exactly as typed into the proxy window: saved for the agent
// core, read back by the registration client. The download and the service requests take the same
// table in WebFileTest.ProxyCredentialsArriveAsTyped.
TEST_F(ProxyClients, CredentialsArriveAsTypedThroughTheSaveAndTheRegistrationClient) {
  for (const TestRigs::ProxyCredentials& c : TestRigs::ProxyCredentialCases()) {
    SCOPED_TRACE(std::string(c.login) + " / " + c.password);
    TestRigs::ConnectProxy proxy(c.login, c.password);
    Network::HttpProxySettings record;
    Network::SetProxyAddress(record, "127.0.0.1");
    record.port = static_cast<std::uint16_t>(proxy.Port());
    record.login = c.login;
    record.password = c.password;
    (void)Attempt(Client::Registration, record);
    const auto requests = proxy.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().login, c.login);
    EXPECT_EQ(requests.back().password, c.password);
    EXPECT_NE(requests.back().status, 407);
  }
}

void ExpectTls(const TestRigs::ByteListener& listener);

// A record as the proxy window or the legacy agent's migration saves it, through the agent core's
// value, reaches the proxy through the registration client as it does through the download and the
// service requests: the same credentials, TLS where one of them speaks TLS. Passwords that begin like
// the form's parts, logins that read as a scheme before such a password, hosts that carry a user part
// or a scheme of their own (the legacy agent's address, kept whole in the host).
TEST_F(ProxyClients, WhatTheSaveWritesReachesTheProxyAsTheOtherClientsSendIt) {
  struct Case {
    const char* address;  // the host; "127.0.0.1" for the proxy's
    const char* login;
    const char* password;
    const char* arrives;  // login and password at the proxy ("login:password"), "tls" for TLS
  } cases[] = {
      {"127.0.0.1", "alice", "/pw", "alice:/pw"},
      {"127.0.0.1", "alice", "//pw", "alice://pw"},
      {"127.0.0.1", "alice", ":/pw", "alice::/pw"},
      {"127.0.0.1", "alice", "/", "alice:/"},
      {"127.0.0.1", "alice", "@", "alice:@"},
      {"127.0.0.1", "http", "//pw", "http://pw"},
      {"127.0.0.1", " HTTPS", "//pw", " HTTPS://pw"},
      {"127.0.0.1", "\nhttps", "//pw", "\nhttps://pw"},
      {"127.0.0.1", "socks5", "//pw", "socks5://pw"},
      {"127.0.0.1", "alice", "S3cr://et", "alice:S3cr://et"},
      {"127.0.0.1", "alice:x", "//pw", "alice:x://pw"},
      {"bob:ZqLEG@127.0.0.1", "alice", "ZqL1", "bob:ZqLEG"},
      {"bob:ZqLEG@127.0.0.1", "", "", "bob:ZqLEG"},
      {"http://bob:ZqLEG@127.0.0.1", "alice", "ZqL1", "bob:ZqLEG"},
      {"https://bob:ZqLEG@127.0.0.1", "alice", "ZqL1", "tls"},
      {"https://bob:ZqLEG@127.0.0.1", "", "", "tls"},
      {"HTTPS://127.0.0.1", "alice", "ZqL1", "tls"},
      // A scheme behind characters nobody sees: the address's in a host, the login's in a login.
      {"\xc2\xa0https://bob:ZqLEG@127.0.0.1", "alice", "ZqL1", "tls"},
      {"\xe3\x80\x80https://bob:ZqLEG@127.0.0.1", "", "", "tls"},
      {"\x01HTTPS://127.0.0.1", "alice", "ZqL1", "tls"},
      {"127.0.0.1", "\xc2\xa0https", "//pw", "\xc2\xa0https://pw"},
      {"127.0.0.1", "\xe3\x80\x80HTTPS", "//pw", "\xe3\x80\x80HTTPS://pw"},
      {"127.0.0.1", "\x01http", "//pw", "\x01http://pw"},
      {"127.0.0.1", "\xc2\xa0" "alice", "//pw", "\xc2\xa0" "alice://pw"},
      // A password that holds a scheme's name and "://", which the agent core's form would put inside
      // its user part; beside them the texts where the name is no scheme's.
      {"127.0.0.1", "alice", "https://x", "alice:https://x"},
      {"127.0.0.1", "alice", "HTTPS://x", "alice:HTTPS://x"},
      {"127.0.0.1", "alice", "pw\"socks5://x", "alice:pw\"socks5://x"},
      {"127.0.0.1", "alice", "xhttps://y", "alice:xhttps://y"},
      {"127.0.0.1", "https", "//pw", "https://pw"},
      {"127.0.0.1", "https", "//https://pw", "https://https://pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.login + " / " + c.password);
    const std::string arrives = c.arrives;
    const bool tls = arrives == "tls";
    const std::size_t colon = arrives.find(':');
    const std::string login = arrives.substr(0, colon), password = tls ? "" : arrives.substr(colon + 1);
    for (const Client client : {Client::Registration, Client::Download, Client::ServiceRequest}) {
      SCOPED_TRACE(Name(client));
      std::unique_ptr<TestRigs::ConnectProxy> proxy;
      std::unique_ptr<TestRigs::ByteListener> listener;
      if (tls)
        listener = std::make_unique<TestRigs::ByteListener>();
      else
        proxy = std::make_unique<TestRigs::ConnectProxy>(login, password);
      Network::HttpProxySettings record;
      record.host = c.address;  // as the migration keeps it, or the window's plain address
      record.port = static_cast<std::uint16_t>(tls ? listener->Port() : proxy->Port());
      record.login = c.login;
      record.password = c.password;
      (void)Attempt(client, record);
      if (tls) {
        ExpectTls(*listener);
        continue;
      }
      const auto requests = proxy->Requests();
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.back().login, login);
      EXPECT_EQ(requests.back().password, password);
      EXPECT_NE(requests.back().status, 407);
    }
  }
}

// A NUL cannot stand in the agent core's value: the save says so and leaves the value as it was,
// rather than write the text before the NUL ("alice:ZqNUL", a host the registration client's trace
// would quote), or nothing, which means no proxy.
TEST_F(ProxyClients, ARecordHoldingANulLeavesTheAgentCoresValue) {
  Network::HttpProxySettings saved;
  saved.host = "127.0.0.1";
  saved.port = 3128;
  saved.login = "carol";
  saved.password = "pw";
  testing::internal::CaptureStderr();
  MacProxySettings::SaveVossikProxySettings(saved, MacProxySettings::VossikHttpProxyKey);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string file = home.path() + "/etc/vossik.yaml";
  const std::string before = TestSupport::ReadFile(file);
  ASSERT_NE(before.find("carol:pw@127.0.0.1:3128"), std::string::npos) << before;
  for (const auto& [login, password] : {std::pair<std::string, std::string>("alice", std::string("ZqNUL\0x", 7)),
                                        {std::string("\0https", 6), "//ZqNUL"}}) {
    Network::HttpProxySettings record = saved;
    record.login = login;
    record.password = password;
    testing::internal::CaptureStderr();
    MacProxySettings::SaveVossikProxySettings(record, MacProxySettings::VossikHttpProxyKey);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Failed to update vossik configuration parameter"), std::string::npos) << log;
    EXPECT_NE(log.find("NUL"), std::string::npos) << log;
    EXPECT_EQ(log.find("ZqNUL"), std::string::npos) << log;
    EXPECT_EQ(TestSupport::ReadFile(file), before);
  }
}

// The value is the form the agent core reads, byte for byte, wherever that form reads back as the
// record; else the proxy written whole with its scheme in front.
TEST_F(ProxyClients, TheAgentCoresValueKeepsItsFormWhereItReadsBack) {
  struct Case {
    const char* address;
    const char* login;
    const char* password;
    bool tls;
    const char* value;
  } cases[] = {
      {"proxy", "alice", "/pw", false, "alice:/pw@proxy:3128"},
      {"proxy", "alice", "", false, "alice@proxy:3128"},
      {"proxy", "", "pw", false, "proxy:3128"},
      {"proxy", "http", "//pw", false, "http://http://pw@proxy:3128"},
      {"proxy", "http", "//pw", true, "https://http://pw@proxy:3128"},
      {"proxy", " HTTPS", "//pw", false, "http:// HTTPS://pw@proxy:3128"},
      {"proxy", "http", "/pw", false, "http:/pw@proxy:3128"},
      {"proxy", "ftp", "//pw", false, "ftp://pw@proxy:3128"},
      {"proxy", "\xc2\xa0https", "//pw", false, "http://\xc2\xa0https://pw@proxy:3128"},
      {"proxy", "\xe3\x80\x80Http", "//pw", true, "https://\xe3\x80\x80Http://pw@proxy:3128"},
      {"proxy", "\xc2\xa0" "alice", "//pw", false, "\xc2\xa0" "alice://pw@proxy:3128"},
      {"proxy", "\xc2\xa0https", "/pw", false, "\xc2\xa0https:/pw@proxy:3128"},
      {"https://bob:ZqLEG@proxy", "alice", "ZqL1", false, "https://bob:ZqLEG@proxy:3128"},
      {"proxy:8080", "", "", false, "http://proxy:8080"},
      {"[::1]", "alice", "pw", true, "https://alice:pw@[::1]:3128"},
      // A scheme's name and "://" inside the form's user part would make a text no client uses.
      {"proxy", "alice", "https://x", false, "http://alice:https://x@proxy:3128"},
      {"proxy", "alice", "xhttps://y", false, "alice:xhttps://y@proxy:3128"},
      // A host that names a scheme only inside its user part stays such a text; typed behind "https://",
      // it started with its scheme and keeps it.
      {"\"https://bob:PW@proxy", "", "", false, "\"https://bob:PW@proxy:3128"},
      {"\"https://bob:PW@proxy", "alice", "pw", true, "https://\"https://bob:PW@proxy:3128"},
      {"alice:https://x@proxy", "", "", true, "https://alice:https://x@proxy:3128"},
      // A login holding ':' keeps the ':' after it, also without a password.
      {"proxy", "al:ice", "", false, "http://al:ice:@proxy:3128"},
      {"proxy", ":", "", false, "http://::@proxy:3128"},
  };
  for (const Case& c : cases) {
    Network::HttpProxySettings record;
    record.host = c.address;
    record.port = 3128;
    record.login = c.login;
    record.password = c.password;
    record.scheme = c.tls ? Network::HttpProxyScheme::Https : Network::HttpProxyScheme::Http;
    EXPECT_EQ(MacProxySettings::VossikProxyValue(record), c.value) << c.address << " " << c.login;
  }
}

// One reading of a host text for every client: a port in the host wins over the record's, as the
// download has always had it; a host that names credentials or a scheme but no host is an error for
// each, never a transfer without the proxy.
TEST_F(ProxyClients, EveryClientReadsAHostTextTheSameWay) {
  for (const Client client : {Client::Download, Client::ServiceRequest, Client::Registration}) {
    SCOPED_TRACE(Name(client));
    TestRigs::ConnectProxy proxy("alice", "pw");
    Network::HttpProxySettings record;
    record.host = "127.0.0.1:" + std::to_string(proxy.Port());
    record.port = 80;
    record.login = "alice";
    record.password = "pw";
    (void)Attempt(client, record);
    const auto requests = proxy.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().login, "alice");
    EXPECT_EQ(requests.back().status, 502);
  }
  // The server stands in for a direct transfer: nothing may reach it.
  TestRigs::ByteListener direct;
  const std::string server = "https://127.0.0.2:" + std::to_string(direct.Port());
  for (const char* host : {"alice:MKpw7@", "https://", "https://alice:MKpw7@", "@"}) {
    for (const Client client : {Client::Download, Client::ServiceRequest, Client::Registration}) {
      SCOPED_TRACE(std::string(host) + " " + Name(client));
      Network::HttpProxySettings record;
      record.host = host;
      record.port = 3128;
      const std::string failure = Attempt(client, record, server);
      EXPECT_NE(failure, "");
      EXPECT_NE(failure.find("no host"), std::string::npos) << failure;
      EXPECT_EQ(failure.find("MKpw7"), std::string::npos) << failure;
    }
  }
  EXPECT_TRUE(direct.Messages().empty());
}

// The first bytes a listener standing in for the proxy got hold a TLS handshake, never a CONNECT or
// the credentials in clear.
void ExpectTls(const TestRigs::ByteListener& listener) {
  const std::vector<std::string> messages = listener.Messages();
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_FALSE(messages[0].empty());
  EXPECT_EQ(messages[0][0], '\x16');
  // Texts long enough that the handshake's random bytes do not hold them by chance.
  for (const char* clear : {"CONNECT", "Proxy-Authorization", "Pr0xyPW77", "alice"})
    EXPECT_EQ(messages[0].find(clear), std::string::npos) << clear;
}

// The environment's https proxy as the proxy window shows and saves it ("https://" in the address
// field), read by the registration client from the agent core's key: TLS to the proxy.
TEST_F(ProxyClients, TheEnvironmentsHttpsProxySavedIsSpokenToWithTlsByTheRegistrationClient) {
  TestRigs::ByteListener listener;
  TestSupport::ScopedVariable named("https_proxy", "https://alice:Pr0xyPW77@127.0.0.1:" + std::to_string(listener.Port()));
  Network::HttpProxySettings found;
  ASSERT_TRUE(Network::LoadSystemHttpProxySettings(found));
  Network::HttpProxySettings typed;
  Network::SetProxyAddress(typed, Network::ProxyAddress(found));  // the address field's text, saved
  typed.port = found.port;
  typed.login = found.login;
  typed.password = found.password;
  EXPECT_EQ(MacProxySettings::VossikProxyValue(typed),
            "https://alice:Pr0xyPW77@127.0.0.1:" + std::to_string(listener.Port()));
  (void)Attempt(Client::Registration, typed);
  ExpectTls(listener);
}

// An environment's https proxy behind a character nobody sees (pasted from a web page), without a
// user part (one with a user part is refused by the variable's reader): TLS through every client,
// the registration client's through the proxy window's save.
TEST_F(ProxyClients, AnHttpsProxyVariableBehindAnUnseenCharacterIsSpokenToWithTls) {
  for (const char* prefix : {"\xc2\xa0https://", "\xef\xbb\xbfHTTPS://", "\x01https://"}) {
    for (const Client client : {Client::Download, Client::ServiceRequest, Client::Registration}) {
      SCOPED_TRACE(std::string(prefix) + " " + Name(client));
      TestRigs::ByteListener listener;
      TestSupport::ScopedVariable named("https_proxy", prefix + std::string("127.0.0.1:") + std::to_string(listener.Port()));
      Network::HttpProxySettings found;
      ASSERT_TRUE(Network::LoadSystemHttpProxySettings(found));
      Network::HttpProxySettings typed = found;
      Network::SetProxyAddress(typed, Network::ProxyAddress(found));
      (void)Attempt(client, client == Client::Registration ? typed : found);
      ExpectTls(listener);
    }
  }
}

// The registry's "Host" holds an https proxy as the proxy window saves it, "https://" in front (other
// tools may write it in capitals or with blanks): every client speaks TLS to it.
TEST_F(ProxyClients, AStoredHttpsHostIsSpokenToWithTlsByEveryClient) {
  for (const char16_t* stored : {u"https://127.0.0.1", u"HTTPS://127.0.0.1", u" hTTps://127.0.0.1 "}) {
    for (const Client client : {Client::Download, Client::ServiceRequest, Client::Registration}) {
      SCOPED_TRACE(Common::ToUtf8(stored) + " " + Name(client));
      TestRigs::ByteListener listener;
      RegistryTest::TempRoot root;
      for (const auto& [name, value] : std::vector<std::pair<const char16_t*, Common::RegVariant>>{
               {Network::OverrideEnabledValue, std::uint32_t{1}},
               {Network::OverrideHostValue, std::u16string(stored)},
               {Network::OverridePortValue, std::uint32_t(listener.Port())},
               {Network::OverrideLoginValue, std::u16string(u"alice")},
               {Network::OverridePasswordValue, std::u16string(u"Pr0xyPW77")}})
        ASSERT_TRUE(root.Write(Network::OverridesKey, name, value).IsSuccess());
      Network::HttpProxySettings record;
      ASSERT_TRUE(Network::Detail::LoadGlobalHttpProxySettings(record, root.View()));
      EXPECT_EQ(record.host, "127.0.0.1");
      (void)Attempt(client, record);
      ExpectTls(listener);
    }
  }
}

// An https address pasted whole, its user part holding a scheme's name and "://" (a password such as
// "https://x"): it starts with its scheme, so every client speaks TLS to the proxy, in the session and
// after a restart.
TEST_F(ProxyClients, APastedHttpsAddressWhosePasswordHoldsASchemeIsSpokenToWithTls) {
  for (const char* text : {"https://alice:https://x@127.0.0.1", "HTTPS://\"https://bob:PW@127.0.0.1",
                           "https://alice:pw/socks5h://x@127.0.0.1"}) {
    for (const bool restarted : {false, true}) {
      for (const Client client : {Client::Download, Client::ServiceRequest, Client::Registration}) {
        SCOPED_TRACE(std::string(text) + (restarted ? " loaded " : " typed ") + Name(client));
        TestRigs::ByteListener listener;
        Network::HttpProxySettings typed;
        Network::SetProxyAddress(typed, text);
        typed.port = static_cast<std::uint16_t>(listener.Port());
        RegistryTest::TempRoot root;
        ASSERT_TRUE(Network::Detail::SaveOrvelinHttpProxySettings(typed, root.View()));
        Network::HttpProxySettings loaded;
        ASSERT_TRUE(Network::Detail::LoadGlobalHttpProxySettings(loaded, root.View()));
        (void)Attempt(client, restarted ? loaded : typed);
        ExpectTls(listener);
      }
    }
  }
}

// Every text a client, libcurl or the proxy save writes about a proxy: the install log's lines of a
// save, the trace events of the registry's proxy, the download's error, a service request's error and
// its "curl" trace, and the registration client's trace (standard error), error and log lines.
std::string TextsAbout(const Network::HttpProxySettings& typed) {
  std::string texts = MacProxySettings::Detail::SavingLine(typed) + "\n" +
                      MacProxySettings::Detail::LegacyProxyFoundLine(typed) + "\n";
  RegistryTest::TempRoot root;
  Network::HttpProxySettings record;
  {
    TestSupport::EventRecorder events;
    EXPECT_TRUE(Network::Detail::SaveOrvelinHttpProxySettings(typed, root.View()));
    (void)Network::Detail::LoadGlobalHttpProxySettings(record, root.View());
    for (const std::string& text : events.texts) texts += text + "\n";
  }
  for (const Client client : {Client::Download, Client::ServiceRequest, Client::Registration}) {
    HttpTest::CurlLogCapture trace;
    LogCapture log(QEL_LOG_DEBUG);
    testing::internal::CaptureStderr();
    texts += Attempt(client, record) + "\n";
    texts += testing::internal::GetCapturedStderr() + trace.All();
    for (const std::string& line : log.Lines()) texts += line + "\n";
  }
  return texts;
}

// A password marked "MKpw7", in the password field or in a user part pasted into the address field,
// reaches no text: neither as typed nor encoded. The proxy refuses every credential (its 407 names the
// proxy), or the host is one libcurl cannot read (its messages quote the proxy it was given).
TEST_F(ProxyClients, AMarkedPasswordReachesNoText) {
  TestRigs::ConnectProxy proxy("rig-login", "rig-secret");
  struct Case {
    const char* address;
    const char* login;
    const char* password;
  } cases[] = {
      {"127.0.0.1", "alice", "MKpw7"},
      {"127.0.0.1", "alice", "MKpw7@ss"},
      {"127.0.0.1", "al@ice", "MKpw7/s#s?s s"},
      {"127.0.0.1", "alice", "MKpw7\r\nX: 1"},
      {"[::1", "alice", "MKpw7@ss"},
      {"127.0.0.1:", "alice", "MKpw7"},
      {"http://alice:MKpw7@127.0.0.1", "", ""},
      {"alice:MKpw7@127.0.0.1", "", ""},
      {"alice:MKpw7://et@127.0.0.1", "", ""},
      {"alice:S3cr://MKpw7@127.0.0.1", "carol", "MKpw7c"},
      {"127.0.0.1", "http", "//MKpw7"},
      {"https://alice:MKpw7@127.0.0.1", "", ""},
      {"http://alice:MKpw7@[::1", "", ""},
      {"alice:MKpw7/x@[::1", "", ""},
      {"http://alice:MKpw7@127.0.0.1", "carol", "MKpw7c"},
      {" https://alice:MKpw7@[::1", "carol", "MKpw7c@x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.login + " / " + c.password);
    Network::HttpProxySettings typed;
    Network::SetProxyAddress(typed, c.address);
    typed.port = static_cast<std::uint16_t>(proxy.Port());
    typed.login = c.login;
    typed.password = c.password;
    const std::string texts = TextsAbout(typed);
    EXPECT_EQ(texts.find("MKpw7"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Saving HTTP proxy configuration: host=<"), std::string::npos) << texts;
  }
}

// A proxy text that does not start with a scheme but names one inside its user part (a paste that kept
// a quote or a label in front): no client uses it, as the stored host or as the agent core's value;
// nothing reaches the proxy or the server, and no text shows the password. Beside them, texts that
// look alike reach the proxy with the credentials as they stand.
TEST_F(ProxyClients, ASchemeInsideTheUserPartIsRefusedByEveryClient) {
  struct Case {
    const char* text;     // the host text; the proxy's address and port follow it
    const char* arrives;  // "login:password" at the proxy; null: refused
  } cases[] = {
      {"\"https://alice:Zq7pw@127.0.0.1", nullptr},
      {"\"HTTPS://alice:Zq7pw@127.0.0.1", nullptr},
      {"URL: https://alice:Zq7pw@127.0.0.1", nullptr},
      {"'https://alice:Zq7pw@127.0.0.1", nullptr},
      {"alice:xhttps://y@127.0.0.1", "alice:xhttps://y"},
      {"alice:S3cr://et@127.0.0.1", "alice:S3cr://et"},
      {"http://alice:https://x@127.0.0.1", "alice:https://x"},
      {"http://https://pw@127.0.0.1", "https://pw"},
      {"http:// https://pw@127.0.0.1", " https://pw"},
      {"http://socks5://pw@127.0.0.1", "socks5://pw"},
  };
  // The server stands in for a direct transfer: nothing may reach it.
  TestRigs::ByteListener direct;
  const std::string server = "https://127.0.0.2:" + std::to_string(direct.Port());
  for (const Case& c : cases) {
    const std::string arrives = c.arrives ? c.arrives : "";
    const std::size_t colon = arrives.find(':');
    // Each client, then the registration client through the agent core's value written by hand.
    for (const int client : {0, 1, 2, 3}) {
      const char* name = client == 3 ? "agent core's value" : Name(static_cast<Client>(client));
      SCOPED_TRACE(std::string(c.text) + " " + name);
      std::unique_ptr<TestRigs::ConnectProxy> proxy;
      std::unique_ptr<TestRigs::ByteListener> listener;
      if (c.arrives)
        proxy = std::make_unique<TestRigs::ConnectProxy>(arrives.substr(0, colon), arrives.substr(colon + 1));
      else
        listener = std::make_unique<TestRigs::ByteListener>();
      const int port = c.arrives ? proxy->Port() : listener->Port();
      Network::HttpProxySettings record;
      record.host = c.text;
      record.port = static_cast<std::uint16_t>(port);
      const std::string failure = client == 3 ? RegisterThrough(c.text + (":" + std::to_string(port)), server)
                                              : Attempt(static_cast<Client>(client), record, server);
      if (c.arrives) {
        const auto requests = proxy->Requests();
        ASSERT_FALSE(requests.empty()) << failure;
        EXPECT_EQ(requests.back().login, arrives.substr(0, colon));
        EXPECT_EQ(requests.back().password, arrives.substr(colon + 1));
        EXPECT_NE(requests.back().status, 407);
        continue;
      }
      EXPECT_NE(failure.find("names a scheme it does not start with"), std::string::npos) << failure;
      EXPECT_EQ(failure.find("Zq7pw"), std::string::npos) << failure;
      EXPECT_TRUE(listener->Messages().empty()) << listener->Messages().front();
    }
  }
  EXPECT_TRUE(direct.Messages().empty());
}

// An address of a scheme alone, typed with the box ticked, names no host: in the session every client
// says so; the save switches the proxy on and writes the agent core's value, as for "http://"; after a
// restart the loaded record is refused the same way. Nothing goes direct, and the download's reason
// names the address as the window shows it, never its user part.
TEST_F(ProxyClients, AnAddressThatNamesNoHostIsRefusedInTheSessionAndAfterARestart) {
  struct Case {
    const char* address;
    const char* reason;  // the download's
  } cases[] = {
      {"https://", "The proxy's address https:// names no host"},
      {"HTTPS://", "The proxy's address HTTPS:// names no host"},
      {"https:// ", "The proxy's address https:// names no host"},
      {"\xc2\xa0https://", "The proxy's address \xc2\xa0https:// names no host"},
      {"http://", "The proxy's address http:// names no host"},
      {"alice:Zq7pw@", "The proxy's address (a user part alone) names no host"},
      {"https://alice:Zq7pw@", "The proxy's address https:// names no host"},
  };
  TestRigs::ByteListener direct;
  const std::string server = "https://127.0.0.2:" + std::to_string(direct.Port());
  for (const Case& c : cases) {
    Network::HttpProxySettings typed;
    Network::SetProxyAddress(typed, c.address);
    typed.port = 3128;
    typed.login = "carol";
    typed.password = "Zq7pw";
    RegistryTest::TempRoot root;
    ASSERT_TRUE(Network::Detail::SaveOrvelinHttpProxySettings(typed, root.View()));
    Common::RegVariant enabled;
    ASSERT_TRUE(root.Read(Network::OverridesKey, Network::OverrideEnabledValue, enabled).IsSuccess());
    EXPECT_EQ(boost::get<std::uint32_t>(enabled), 1u) << c.address;
    Network::HttpProxySettings loaded;
    EXPECT_TRUE(Network::Detail::LoadOrvelinHttpProxySettings(loaded, root.View())) << c.address;
    for (const bool restarted : {false, true}) {
      for (const Client client : {Client::Download, Client::ServiceRequest, Client::Registration}) {
        SCOPED_TRACE(std::string(c.address) + (restarted ? " loaded " : " typed ") + Name(client));
        const std::string failure = Attempt(client, restarted ? loaded : typed, server);
        EXPECT_NE(failure.find("names no host"), std::string::npos) << failure;
        EXPECT_EQ(failure.find("Zq7pw"), std::string::npos) << failure;
        if (client == Client::Download) {
          EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        }
      }
    }
  }
  EXPECT_TRUE(direct.Messages().empty());
}

// A blank inside a user part pasted into the address is part of the password: the proxy gets it after
// a restart (the registry's "Host") as in the session.
TEST_F(ProxyClients, ABlankInAPastedUserPartReachesTheProxyAfterARestart) {
  TestRigs::ConnectProxy proxy("al ice", " Zq pw ");
  for (const char* address : {"al ice: Zq pw @127.0.0.1", "http://al ice: Zq pw @127.0.0.1 ", "\tHTTP://al ice: Zq pw @127.0.0.1"}) {
    Network::HttpProxySettings typed;
    Network::SetProxyAddress(typed, address);
    typed.port = static_cast<std::uint16_t>(proxy.Port());
    RegistryTest::TempRoot root;
    ASSERT_TRUE(Network::Detail::SaveOrvelinHttpProxySettings(typed, root.View()));
    Network::HttpProxySettings loaded;
    ASSERT_TRUE(Network::Detail::LoadGlobalHttpProxySettings(loaded, root.View()));
    for (const bool restarted : {false, true}) {
      for (const Client client : {Client::Download, Client::ServiceRequest, Client::Registration}) {
        SCOPED_TRACE(std::string(address) + (restarted ? " loaded " : " typed ") + Name(client));
        const std::size_t before = proxy.Requests().size();
        (void)Attempt(client, restarted ? loaded : typed);
        const auto requests = proxy.Requests();
        ASSERT_GT(requests.size(), before);
        EXPECT_EQ(requests.back().login, "al ice");
        EXPECT_EQ(requests.back().password, " Zq pw ");
        EXPECT_NE(requests.back().status, 407);
      }
    }
  }
}

// A login that holds ':', without a password, reaches the proxy through the agent core's value as the
// service requests send it: "login:" (Basic cannot tell that ':' from the one before the password).
TEST_F(ProxyClients, ALoginHoldingAColonReachesTheProxyAsTheServiceRequestsSendIt) {
  const std::pair<const char*, const char*> cases[] = {{"al:ice", "al:ice:"}, {":", "::"}, {"a:", "a::"}};
  for (const auto& [login, arrives] : cases) {
    const std::string sent = arrives;
    const std::size_t colon = sent.find(':');
    TestRigs::ConnectProxy proxy(sent.substr(0, colon), sent.substr(colon + 1));
    Network::HttpProxySettings record;
    record.host = "127.0.0.1";
    record.port = static_cast<std::uint16_t>(proxy.Port());
    record.login = login;
    for (const Client client : {Client::ServiceRequest, Client::Registration}) {
      SCOPED_TRACE(std::string(login) + " " + Name(client));
      const std::size_t before = proxy.Requests().size();
      (void)Attempt(client, record);
      const auto requests = proxy.Requests();
      ASSERT_GT(requests.size(), before);
      EXPECT_EQ(requests.back().login.value_or("(none)") + ":" + requests.back().password.value_or(""), sent);
      EXPECT_NE(requests.back().status, 407);
    }
  }
}

}  // namespace
