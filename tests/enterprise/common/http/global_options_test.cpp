// The shared option record against the HTTPS rig, tinyproxy and the CONNECT proxy: certificate
// sources and verification, redirects, the proxy with and without credentials, the no-proxy hosts,
// cookies, and credentials kept out of the "curl" trace.

#include "enterprise/common/http/curl_global_options.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "enterprise/common/http/curl_transport.h"
#include "core/common/error_message.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/http/http_errors.h"
#include "enterprise/common/http/service_request.h"
#include "tests/enterprise/common/http/helpers/curl_log.h"
#include "tests/rigs/byte_listener.h"
#include "tests/rigs/connect_proxy.h"
#include "tests/rigs/https_rig.h"
#include "tests/rigs/tinyproxy_rig.h"

namespace Http {
namespace Curl {
namespace {

using TestRigs::HttpsRig;

// The DER form of a PEM certificate, made by openssl.
Core::SizedBuffer Der(const std::string& pemPath) {
  const std::string der = TestSupport::RunCommand("openssl x509 -outform DER -in " + TestSupport::ShellQuote(pemPath));
  std::shared_ptr<unsigned char[]> data(new unsigned char[der.size()]);
  std::copy(der.begin(), der.end(), data.get());
  return {data, der.size()};
}

std::string Base64(const std::string& text) {
  return TestSupport::RunCommand("printf %s " + TestSupport::ShellQuote(text) + " | base64 -w0");
}

// The libcurl result of a GET of "/" on the rig, 0 for a completed exchange.
std::uint64_t GetResult(const std::shared_ptr<GlobalOptions>& options, const HttpsRig& rig,
                        const std::string& path = "/", const Common::Credentials& credentials = {}) {
  auto transport = TransportFactory(options).Create({"https://" + rig.Host(), rig.Port()}, credentials);
  TransportRequest request;
  request.path = path;
  try {
    const TransportResult result = transport->Get(request);
    EXPECT_EQ(result.status, 200);
    return 0;
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Errors::TransferError);
    return error.GetNumber("curlResult");
  }
}

std::shared_ptr<GlobalOptions> Verified(const std::string& caPath) {
  auto options = std::make_shared<GlobalOptions>();
  options->SetCACertificatesLocation(caPath);
  options->SetVerifyHost(2);
  options->SetVerifyPeer(1);
  return options;
}

TEST(GlobalOptionsTls, ServerVerifiedAgainstTheCaFile) {
  HttpsRig rig;
  EXPECT_EQ(GetResult(Verified(HttpsRig::CaPath()), rig), 0u);
  EXPECT_EQ(GetResult(Verified(TestRigs::TestPki::Get().otherCaCert), rig), CURLE_PEER_FAILED_VERIFICATION);
  HttpsRig foreign(HttpsRig::Options{"127.0.0.1", true});
  EXPECT_EQ(GetResult(Verified(HttpsRig::CaPath()), foreign), CURLE_PEER_FAILED_VERIFICATION);
  // Verification switched off accepts it; a verify-host value of 1 still checks the name (2).
  auto off = Verified(HttpsRig::CaPath());
  off->SetVerifyPeer(0);
  off->SetVerifyHost(0);
  EXPECT_EQ(GetResult(off, foreign), 0u);
  EXPECT_EQ(foreign.Requests().size(), 1u);
}

// Certificates held in memory replace the CA file: the provider runs once for all requests, also when
// four threads start at once; a certificate given twice is loaded without error.
TEST(GlobalOptionsTls, CaDataProviderRunsOnceAndWins) {
  HttpsRig rig;
  auto options = Verified(TestRigs::TestPki::Get().otherCaCert);  // a CA file that would refuse the rig
  std::atomic<int> runs{0};
  const Core::SizedBuffer ca = Der(HttpsRig::CaPath());
  options->SetCADataProvider([&runs, ca] {
    ++runs;
    return std::vector<Core::SizedBuffer>{ca, ca};
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] { ok += GetResult(options, rig) == 0 ? 1 : 0; });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(GetResult(options, rig), 0u);
  EXPECT_EQ(runs, 1);

  // Another record with a provider of the other CA refuses the rig; the first one is unaffected.
  auto other = Verified(HttpsRig::CaPath());
  other->SetCADataProvider([] { return std::vector<Core::SizedBuffer>{Der(TestRigs::TestPki::Get().otherCaCert)}; });
  EXPECT_EQ(GetResult(other, rig), CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(GetResult(options, rig), 0u);
}

// Bytes that are no certificate abort the transfer from the TLS-context callback (42), with the cause
// in the "curl" log; a provider that throws is asked again at the next request.
TEST(GlobalOptionsTls, BadCaDataAbortsTheTransfer) {
  HttpsRig rig;
  HttpTest::CurlLogCapture log;
  auto options = Verified("");
  std::atomic<int> runs{0};
  options->SetCADataProvider([&runs]() -> std::vector<Core::SizedBuffer> {
    if (++runs == 1) throw Common::Error(COMMON_LINE_TAG, 0x2470009u, "not yet");
    std::shared_ptr<unsigned char[]> junk(new unsigned char[4]{1, 2, 3, 4});
    return {Core::SizedBuffer{junk, 4}};
  });
  auto transport = TransportFactory(options).Create({"https://" + rig.Host(), rig.Port()}, Common::Credentials{});
  try {
    (void)transport->Get({});
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0x2470009u);
  }
  EXPECT_EQ(GetResult(options, rig), static_cast<std::uint64_t>(CURLE_ABORTED_BY_CALLBACK));
  EXPECT_EQ(runs, 2);
  const auto lines = log.LinesStartingWith("== ssl_ctx_callback: ");
  ASSERT_FALSE(lines.empty()) << log.All();
  EXPECT_NE(lines[0].find("SSL: "), std::string::npos) << lines[0];
  EXPECT_TRUE(rig.Requests().empty());
}

// The pinned public key: "sha256//" and the Base64 of the SHA-256 of the server key's DER form, as
// openssl computes it. The rig's own key passes; the key of another server fails the handshake.
TEST(GlobalOptionsTls, PinnedPublicKey) {
  HttpsRig rig;
  auto pin = [](const std::string& certificate) {
    return "sha256//" + TestSupport::RunCommand("openssl x509 -in " + TestSupport::ShellQuote(certificate) +
                                                " -pubkey -noout | openssl pkey -pubin -outform der | "
                                                "openssl dgst -sha256 -binary | base64 -w0");
  };
  auto options = Verified(HttpsRig::CaPath());
  options->SetPinnedPublicKey(pin(TestRigs::TestPki::Get().serverCert));
  EXPECT_EQ(GetResult(options, rig), 0u);
  options->SetPinnedPublicKey(pin(TestRigs::TestPki::Get().otherServerCert));
  EXPECT_EQ(GetResult(options, rig), static_cast<std::uint64_t>(CURLE_SSL_PINNEDPUBKEYNOTMATCH));
  EXPECT_EQ(rig.Requests().size(), 1u);
}

// The record's time-out replaces the request's 120 seconds for the whole transfer.
TEST(GlobalOptionsTimeout, EndsAStalledTransfer) {
  HttpsRig rig;
  rig.AddFile("f.txt", std::string(1000, 'x'));
  auto options = Verified(HttpsRig::CaPath());
  options->SetTimeout(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetResult(options, rig, "/fault/stall:10/f.txt"), static_cast<std::uint64_t>(CURLE_OPERATION_TIMEDOUT));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "not the request's own limit";
}

TEST(GlobalOptionsRedirects, FollowedToHttpsOnly) {
  HttpsRig rig;
  rig.AddFile("f.txt", "content");
  auto options = Verified(HttpsRig::CaPath());
  EXPECT_EQ(GetResult(options, rig, "/fault/redirect-https/f.txt"), 0u);
  EXPECT_EQ(GetResult(options, rig, "/fault/redirect-http/f.txt"), static_cast<std::uint64_t>(CURLE_UNSUPPORTED_PROTOCOL));
  const auto requests = rig.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/files/f.txt");
  for (const auto& request : requests) EXPECT_EQ(request.listener, "https");
}

TEST(GlobalOptionsProxy, SettingsText) {
  GlobalOptions options;
  options.SetProxySettings("proxy", 3128, "", "");
  EXPECT_EQ(options.Proxy(), "proxy:3128");
  options.SetProxySettings("proxy", 0, "", "");
  EXPECT_EQ(options.Proxy(), "proxy:0");
  options.SetProxySettings("", 3128, "user", "pw");
  EXPECT_EQ(options.Proxy(), "");
  Network::HttpProxySettings record;
  record.host = "[::1]";
  record.port = 8080;
  options.SetProxySettings(record);
  EXPECT_EQ(options.Proxy(), "[::1]:8080");
}

// A record that names an https:// proxy makes the exchange speak TLS to it: a listener that never
// answers gets a ClientHello, never a CONNECT or the credentials in clear.
TEST(GlobalOptionsProxy, AnHttpsProxyIsSpokenToWithTls) {
  HttpsRig rig(HttpsRig::Options{"127.0.0.2"});
  TestRigs::ByteListener listener;
  Network::HttpProxySettings record;
  Network::ParseProtocolProxyString("https://alice:Pr0xyPW77@127.0.0.1:" + std::to_string(listener.Port()), record);
  auto options = Verified(HttpsRig::CaPath());
  options->SetProxySettings(record);
  EXPECT_NE(GetResult(options, rig), 0u);
  const auto messages = listener.Messages();
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_FALSE(messages[0].empty());
  EXPECT_EQ(messages[0][0], '\x16');  // a TLS handshake record
  // Texts long enough that the handshake's random bytes do not hold them by chance.
  for (const char* clear : {"CONNECT", "Proxy-Authorization", "Pr0xyPW77", "alice"})
    EXPECT_EQ(messages[0].find(clear), std::string::npos) << clear;
  EXPECT_TRUE(rig.Requests().empty());
}

// Through tinyproxy to the rig on 127.0.0.2 (127.0.0.1 is one of the hosts that never use the proxy).
TEST(GlobalOptionsProxy, ThroughTinyproxyWithAndWithoutCredentials) {
  HttpsRig rig(HttpsRig::Options{"127.0.0.2"});
  {
    TestRigs::Tinyproxy open(rig.Port(), std::nullopt);
    auto options = Verified(HttpsRig::CaPath());
    options->SetProxySettings("127.0.0.1", static_cast<unsigned short>(open.Port()), "", "");
    EXPECT_EQ(GetResult(options, rig), 0u);
    EXPECT_NE(open.Log().find("CONNECT 127.0.0.2:" + std::to_string(rig.Port())), std::string::npos) << open.Log();
  }
  TestRigs::Tinyproxy guarded(rig.Port(), TestRigs::Tinyproxy::Login{"rig-user", "rig.pass-1"});
  auto options = Verified(HttpsRig::CaPath());
  options->SetProxySettings("127.0.0.1", static_cast<unsigned short>(guarded.Port()), "rig-user", "rig.pass-1");
  EXPECT_EQ(GetResult(options, rig), 0u);
  options->SetProxySettings("127.0.0.1", static_cast<unsigned short>(guarded.Port()), "rig-user", "wrong");
  EXPECT_EQ(GetResult(options, rig), static_cast<std::uint64_t>(CURLE_RECV_ERROR));  // the proxy answered 407
  options->SetProxySettings("127.0.0.1", static_cast<unsigned short>(guarded.Port()), "", "");
  EXPECT_EQ(GetResult(options, rig), static_cast<std::uint64_t>(CURLE_RECV_ERROR));
  EXPECT_EQ(rig.Requests().size(), 2u);
}

TEST(GlobalOptionsProxy, LoopbackNamesBypassTheProxy) {
  HttpsRig rig;
  TestRigs::Tinyproxy proxy(rig.Port(), std::nullopt);
  auto options = Verified(HttpsRig::CaPath());
  options->SetProxySettings("127.0.0.1", static_cast<unsigned short>(proxy.Port()), "", "");
  EXPECT_EQ(GetResult(options, rig), 0u);
  EXPECT_EQ(proxy.Log().find("CONNECT 127.0.0.1:"), std::string::npos) << proxy.Log();
}

// A login and a password holding ':' and placeholders reach the proxy as they are.
TEST(GlobalOptionsProxy, CredentialsReachTheProxyUnchanged) {
  HttpsRig rig(HttpsRig::Options{"127.0.0.2"});
  const std::string login = "us{1}er{0}", password = "pa:ss{1}w{0}rd:";
  TestRigs::ConnectProxy proxy(login, password);
  auto options = Verified(HttpsRig::CaPath());
  options->SetProxySettings("127.0.0.1", static_cast<unsigned short>(proxy.Port()), login, password);
  EXPECT_EQ(GetResult(options, rig), 0u);
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].login, login);
  EXPECT_EQ(requests[0].password, password);
  EXPECT_EQ(requests[0].target, "127.0.0.2:" + std::to_string(rig.Port()));
}

// With the trace on, sent headers show "Authorization" and "Proxy-Authorization" without values, and
// neither password (nor its Basic form) appears in any line.
TEST(GlobalOptionsProxy, TraceLeavesCredentialsOut) {
  HttpsRig rig(HttpsRig::Options{"127.0.0.2"});
  const std::string login = "proxy-login", password = "Pr0xy:Secret{1}";
  TestRigs::ConnectProxy proxy(login, password);
  HttpTest::CurlLogCapture log;
  auto options = Verified(HttpsRig::CaPath());
  options->SetProxySettings("127.0.0.1", static_cast<unsigned short>(proxy.Port()), login, password);
  EXPECT_EQ(GetResult(options, rig, "/", {u"site-user", u"Site:Secret"}), 0u);
  auto bearer = TransportFactory(options).Create({"https://" + rig.Host(), rig.Port()},
                                                 IdpToken::TokenInfo{"Bearer", "b3arer-T0ken"});
  EXPECT_EQ(bearer->Get({}).status, 200);
  const std::string all = log.All();
  EXPECT_NE(all.find("\r\nAuthorization\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("\r\nProxy-Authorization\r\n"), std::string::npos) << all;
  for (const std::string& secret : {password, std::string("Site:Secret"), std::string("b3arer-T0ken"),
                                    Base64(login + ":" + password), Base64("site-user:Site:Secret")})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// A proxy URL pasted whole into the proxy window's address field is stored with its user part in
// the registry's "Host". Where libcurl cannot read it, its error buffer and trace quote the proxy it
// was given: neither the request's error text nor the "curl" trace shows the password.
TEST(GlobalOptionsProxy, ErrorAndTraceNeverQuoteAStoredHostsPassword) {
  for (const char* host : {"http://alice:PWhost3@[::1", "alice:PWhost3@[::1", "alice:PW/host3@[::1", "https://alice:PWhost3@[::1",
                           "alice:PWhost3@pr oxy", "HTTP://alice:PW@host3@[::1"}) {
    SCOPED_TRACE(host);
    HttpTest::CurlLogCapture log;
    Network::HttpProxySettings record;
    record.host = host;
    record.port = 3128;
    std::string text = "<no failure>";
    try {
      (void)GetFromService("https://127.0.0.2", "", record, {});
    } catch (const Common::Error& error) {
      text = Common::ToUtf8(Common::FormatErrorMessage(error));
    }
    EXPECT_NE(text.find("proxy"), std::string::npos) << "libcurl's own text: " << text;
    const std::string all = text + "\n" + log.All();
    EXPECT_EQ(all.find("host3"), std::string::npos) << all;
  }
}

TEST(GlobalOptionsCookies, EngineOnlyWhenSwitchedOn) {
  HttpsRig rig;
  for (bool on : {false, true}) {
    auto options = Verified(HttpsRig::CaPath());
    options->SetCookies(on);
    auto transport = TransportFactory(options).Create({"https://" + rig.Host(), rig.Port()}, Common::Credentials{});
    TransportRequest setCookie;
    setCookie.queryParameters = {{"set_cookie", "k=v"}};
    EXPECT_EQ(transport->Get(setCookie).headers.at("Set-Cookie"), "k=v;");
    EXPECT_EQ(transport->Get({}).status, 200);
    EXPECT_EQ(rig.Requests().back().Header("Cookie").has_value(), on);
  }
}

}  // namespace
}  // namespace Curl
}  // namespace Http
