#include "qel/curl.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <picojson.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "enterprise/common/http/shared/curl_shared.h"
#include "network/proxy_text.h"
#include "qel/curl_pool.h"
#include "tests/qel/agent_core_rig.h"
#include "tests/support/child_process.h"
#include "tests/qel/log_capture.h"
#include "tests/rigs/byte_listener.h"
#include "tests/rigs/connect_proxy.h"
#include "tests/rigs/failing_allocation.h"
#include "tests/rigs/h2_endpoint.h"
#include "tests/rigs/https_rig.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using Qel::QelResponse;
using TestSupport::ShellQuote;

// The echo server of these tests, on a free loopback port.
class EchoServer {
 public:
  explicit EchoServer(const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {TestSupport::PythonPath(), "-S",
                                     TestSupport::SourcePath("tests/rigs/http_echo.py")};
    argv.insert(argv.end(), options.begin(), options.end());
    child_ = std::make_unique<TestSupport::ChildProcess>(argv);
    port_ = child_->ReadLine();
    if (port_.empty()) throw std::runtime_error("the echo server did not start");
  }
  std::string Url(const std::string& scheme, const std::string& host, const std::string& path) const {
    return scheme + "://" + host + ":" + port_ + path;
  }
  std::string Url(const std::string& path) const { return Url("http", "127.0.0.1", path); }

 private:
  std::unique_ptr<TestSupport::ChildProcess> child_;
  std::string port_;
};

// What the server received, from its JSON reply.
struct Received {
  explicit Received(const std::string& body) {
    picojson::value value;
    const std::string error = picojson::parse(value, body);
    if (!error.empty() || !value.is<picojson::object>()) throw std::runtime_error("not the echo's reply: " + body);
    const picojson::object& reply = value.get<picojson::object>();
    method = reply.at("method").get<std::string>();
    path = reply.at("path").get<std::string>();
    this->body = reply.at("body").get<std::string>();
    for (const picojson::value& header : reply.at("headers").get<picojson::array>())
      headers.push_back(header.get<std::string>());
  }
  bool Has(const std::string& header) const {
    for (const std::string& h : headers)
      if (h == header) return true;
    return false;
  }
  std::string method, path, body;
  std::vector<std::string> headers;
};

class CurlPerform : public testing::Test {
 protected:
  QelResponse Perform(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
                      const std::string& body = "", std::chrono::milliseconds timeout = 0ms,
                      const std::string& proxy = "", bool verifyHost = true, bool verifyPeer = true) {
    Qel::CURLEasyHandlePool::BorrowedHandle handle = pool.Borrow();
    return Qel::Curl::Perform(handle, proxy, verifyHost, verifyPeer, method, url, headers, body, timeout);
  }
  // The failure text of an exchange that must fail.
  std::string Failure(const std::function<void()>& exchange) {
    try {
      exchange();
    } catch (const Qel::Curl::Exception& e) {
      return e.what();
    }
    return "<no failure>";
  }

  Qel::CURLEasyHandlePool pool{2};
  EchoServer server;
};

TEST_F(CurlPerform, MethodsHeadersAndBodies) {
  struct Case {
    std::string method;
    std::string body;
  };
  for (const Case& c :
       std::vector<Case>{{"GET", ""}, {"POST", "a=1&b=2"}, {"PUT", "{\"x\":1}"}, {"DELETE", ""}, {"PATCH", "p"}}) {
    const std::string url = server.Url("/api/x?q=1");
    const QelResponse response = Perform(c.method, url, {"X-Test: 1", "Content-Type: text/plain"}, c.body);
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.request, c.method + " " + url);
    EXPECT_EQ(response.retryAfterMs, 0);
    const Received received(response.body);
    EXPECT_EQ(received.method, c.method);
    EXPECT_EQ(received.path, "/api/x?q=1");
    EXPECT_EQ(received.body, c.body);
    EXPECT_TRUE(received.Has("X-Test: 1"));
    EXPECT_TRUE(received.Has("Content-Length: " + std::to_string(c.body.size())))
        << c.method << ": the body is sent, also an empty one";

    ASSERT_GE(response.headers.size(), 3u);
    EXPECT_EQ(response.headers.front(), "HTTP/1.1 200 OK") << "the status line is kept";
    EXPECT_EQ(response.headers.back(), "") << "and the empty line that ends the header block";
    EXPECT_NE(std::find(response.headers.begin(), response.headers.end(), "Content-Type: application/json"),
              response.headers.end());
  }
}

TEST_F(CurlPerform, StatusesAreResultsAndRetryAfterIsKept) {
  EXPECT_EQ(Perform("GET", server.Url("/status/404")).status, 404u);
  EXPECT_EQ(Perform("POST", server.Url("/status/503"), {}, "x").status, 503u);
  EXPECT_EQ(Perform("GET", server.Url("/status/429?retry_after=3")).retryAfterMs, 3000);
  // A delay whose milliseconds do not fit is clamped, not overflowed.
  EXPECT_EQ(Perform("GET", server.Url("/status/503?retry_after=99999999999999999")).retryAfterMs, 9223372036854775000);
}

TEST_F(CurlPerform, HeadReturnsNoBodyAndNoHeaders) {
  const QelResponse response = Perform("HEAD", server.Url("/status/204"));
  EXPECT_EQ(response.status, 204u);
  EXPECT_TRUE(response.body.empty());
  EXPECT_TRUE(response.headers.empty());
  EXPECT_EQ(response.request, "HEAD " + server.Url("/status/204"));
}

TEST_F(CurlPerform, TransferFailuresNameTheRequest) {
  // A listening socket that never answers.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string stalled = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  const std::string timedOut = std::string(": ") + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(Failure([&] { Perform("GET", stalled, {}, "", 200ms); }), "GET " + stalled + timedOut);
  {
    LogCapture settings(QEL_LOG_ERR);
    Qel::GlobalSettings.requestTimeoutMs = 150;
    EXPECT_EQ(Failure([&] { Perform("POST", stalled, {}, "b"); }), "POST " + stalled + timedOut)
        << "the settings' timeout when the caller gives none";
    EXPECT_EQ(Failure([&] { Perform("HEAD", stalled); }), "HEAD " + stalled + timedOut);
  }
  close(silent);

  EXPECT_EQ(Failure([&] { Perform("GET", "foo://x/"); }),
            std::string("GET foo://x/: ") + curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
  EXPECT_EQ(Failure([&] { Perform("GET", server.Url("/silent")); }),
            "GET " + server.Url("/silent") + ": " + curl_easy_strerror(CURLE_GOT_NOTHING));
}

TEST_F(CurlPerform, EmptyProxyMeansNoneAndAProxyIsUsed) {
  TestSupport::ScopedVariable http("http_proxy", std::string("http://127.0.0.1:1"));
  TestSupport::ScopedVariable all("ALL_PROXY", std::string("http://127.0.0.1:1"));
  EXPECT_EQ(Perform("GET", server.Url("/direct")).status, 200u) << "the environment's proxy is not used";

  // The echo server as the proxy: it receives the absolute address.
  const QelResponse response = Perform("GET", "http://service.invalid/via", {}, "", 0ms, server.Url(""));
  EXPECT_EQ(Received(response.body).path, "http://service.invalid/via");
}

TEST_F(CurlPerform, TraceHidesCredentialsAndCookies) {
  const std::string token = "Bearer abcdefghijklmnopqrstuvwxyz";
  testing::internal::CaptureStderr();
  Perform("POST", server.Url("/x?cookie=1"), {"Authorization: " + token, "Cookie: sid=c00kie-value"}, "body");
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_EQ(trace.find("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("c00kie-value"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("s3cr3tcookie"), std::string::npos) << trace;
  EXPECT_NE(trace.find("> Authorization: " + std::to_string(token.size())), std::string::npos) << trace;
  EXPECT_NE(trace.find("> Cookie: " + std::to_string(std::string("sid=c00kie-value").size())), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("< Set-Cookie: " + std::to_string(std::string("session=s3cr3tcookie; Path=/").size())),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("> POST /x?cookie=1 HTTP/1.1"), std::string::npos) << "the rest is there: " << trace;
}

// Over HTTP/2 libcurl echoes every request header in its information lines while it builds the request
// ("h2h3 [authorization: ...]"): the trace masks them there as in header lines.
TEST_F(CurlPerform, TraceHidesCredentialsEchoedOverHttp2) {
  TestRigs::H2Endpoint endpoint;
  testing::internal::CaptureStderr();
  try {
    Perform("GET", endpoint.Url("/h2"), {"Authorization: Bearer SECRET-TOKEN-123", "Cookie: sid=c00kie-value"}, "",
            1500ms, "", false, false);
  } catch (const Qel::Curl::Exception&) {
    // the endpoint never answers over HTTP/2
  }
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("ALPN: server accepted h2"), std::string::npos) << "not an HTTP/2 exchange: " << trace;
  EXPECT_EQ(trace.find("SECRET-TOKEN-123"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("c00kie-value"), std::string::npos) << trace;
  EXPECT_NE(trace.find("[authorization: 23]"), std::string::npos) << trace;
  EXPECT_NE(trace.find("[cookie: 16]"), std::string::npos) << trace;
}

// Replies are bounded: one above 8 MiB, announced or not, ends the exchange with a text that names the
// cap; one of 8 MiB is read.
TEST_F(CurlPerform, RepliesAboveTheCapAreRefused) {
  TestRigs::HttpsRig rig;
  const std::string cap = std::to_string(8 << 20);
  const std::string above = std::to_string((8 << 20) + 1);
  EXPECT_EQ(Perform("GET", rig.HttpUrl("/big/" + cap)).body.size(), 8u << 20);
  for (const std::string& path : {"/big/" + above + "?length=none", "/big/0?length=" + above}) {
    const std::string url = rig.HttpUrl(path);
    EXPECT_EQ(Failure([&] { Perform("GET", url); }), "GET " + url + ": The reply is larger than " + cap + " bytes");
  }
}

// A reply callback that fails for another reason (the header receiver, for want of memory; the trace
// drops its line) keeps libcurl's text of the write error: it is no reply above the cap.
TEST(CurlPerformCallbacks, AFailingCallbackIsNoReplyAboveTheCap) {
  constexpr std::size_t Pad = 40000;
  AgentCoreRig rig(R"([{"method": "GET", "path": "/padded", "headers": {"X-Pad": ")" + std::string(Pad, 'p') +
                   R"("}, "json": {}}])");
  Qel::CURLEasyHandlePool pool(1);
  Qel::CURLEasyHandlePool::BorrowedHandle handle = pool.Borrow();
  const std::string url = rig.Location() + "/padded";
  std::string failure = "<no failure>";
  TestRigs::FailAllocationsOfAtLeast(Pad);
  try {
    (void)Qel::Curl::Perform(handle, "", true, true, "GET", url, {}, "", 0ms);
  } catch (const Qel::Curl::Exception& e) {
    failure = e.what();
  }
  ASSERT_TRUE(TestRigs::AllocationFailed());
  EXPECT_EQ(failure, "GET " + url + ": " + curl_easy_strerror(CURLE_WRITE_ERROR));
}

// The trace goes to standard error, the install log: a server's header value with ESC, CR, U+2028 or
// a byte that is not UTF-8 shows escaped, and each trace line stays one line.
TEST(CurlTrace, ServerTextIsShownEscaped) {
  AgentCoreRig rig(
      R"([{"method": "GET", "path": "/note", "headers": {"X-Note": "a\u001b[2Jb\rFORGED\u00e2\u0080\u00a8c\u00ff"},
                        "json": {}}])");
  Qel::CURLEasyHandlePool pool(1);
  Qel::CURLEasyHandlePool::BorrowedHandle handle = pool.Borrow();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Qel::Curl::Perform(handle, "", true, true, "GET", rig.Location() + "/note", {}, "", 0ms).status, 200u);
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("< X-Note: a\\x1B[2Jb\\rFORGED\\u2028c\\xFF\n"), std::string::npos) << trace;
  for (const char* raw : {"\r", "\x1B", "\xE2\x80\xA8", "\xFF"}) EXPECT_EQ(trace.find(raw), std::string::npos) << trace;
}

// The agent core's proxy form ("login:password@host:port", unescaped) and URLs read as the client
// reads them: the login to the first ':', the password to the last '@', the scheme in any case.
TEST(CurlProxyText, ReadAsTheAgentCoreReadsIt) {
  struct Case {
    std::string text, scheme, host;
    long port;
    bool userPart;
    std::string login, password;
  };
  const std::vector<Case> cases = {
      {"alice:p@ss:w@proxy:3128", "", "proxy", 3128, true, "alice", "p@ss:w"},
      {"al@ice@proxy:3128", "", "proxy", 3128, true, "al@ice", ""},
      {"dom/us@er:%41 #?/@proxy:3128", "", "proxy", 3128, true, "dom/us@er", "%41 #?/"},
      {"https://alice:pw@proxy:3128", "https", "proxy", 3128, true, "alice", "pw"},
      {" \tHTTPS://proxy ", "https", "proxy", 0, false, "", ""},
      {" alice :pw @proxy:3128 ", "", "proxy", 3128, true, " alice ", "pw "},
      {"http://core.test:3128", "http", "core.test", 3128, false, "", ""},
      {"socks5h://alice:pw@proxy:1080", "socks5h", "proxy", 1080, true, "alice", "pw"},
      {"[fe80::1]:3128", "", "[fe80::1]", 3128, false, "", ""},
      {"[fe80::1]", "", "[fe80::1]", 0, false, "", ""},
      {"alice:pw@[::1", "", "[::1", 0, true, "alice", "pw"},
      // Anything but a port of 1 to 65535 stays with the host, for libcurl to read.
      {"proxy:0", "", "proxy:0", 0, false, "", ""},
      {"proxy:65536", "", "proxy:65536", 0, false, "", ""},
      {"http://proxy:3128/", "http", "proxy:3128/", 0, false, "", ""},
      {"proxy", "", "proxy", 0, false, "", ""},
      {"", "", "", 0, false, "", ""},
      // A scheme only from libcurl's proxy schemes, after blanks: anything else is the login's.
      {"alice://pw@proxy:3128", "", "proxy", 3128, true, "alice", "//pw"},
      {"http://http://pw@proxy:3128", "http", "proxy", 3128, true, "http", "//pw"},
      {"alice:S3cr://et@p", "", "p", 0, true, "alice", "S3cr://et"},
      {"\"https://alice:pw@proxy:3128", "", "proxy", 3128, true, "\"https", "//alice:pw"},
      {"https:/alice:pw@proxy:3128", "", "proxy", 3128, true, "https", "/alice:pw"},
      // Characters nobody sees before a scheme go with the blanks; before anything else they are the login's.
      {"\xc2\xa0https://alice:pw@proxy:3128", "https", "proxy", 3128, true, "alice", "pw"},
      {"\xe3\x80\x80\t\xe2\x80\xafHttps://alice:pw@proxy", "https", "proxy", 0, true, "alice", "pw"},
      {"\xef\xbb\xbfhttp://alice:pw@proxy", "http", "proxy", 0, true, "alice", "pw"},
      {std::string("\0\x1b\x7f\xc2\x85https://alice:pw@proxy", 27), "https", "proxy", 0, true, "alice", "pw"},
      {"\xc2\xa0" "alice:pw@proxy", "", "proxy", 0, true, "\xc2\xa0" "alice", "pw"},
      {"\xc2\xa0https:/alice:pw@proxy", "", "proxy", 0, true, "\xc2\xa0https", "/alice:pw"},
      {"\xc2\xa9https://alice:pw@proxy", "", "proxy", 0, true, "\xc2\xa9https", "//alice:pw"},
      {"\xe0\x82\xa0https://alice:pw@proxy", "", "proxy", 0, true, "\xe0\x82\xa0https", "//alice:pw"},
  };
  for (const Case& c : cases) {
    const Network::ProxyText proxy = Network::ReadProxyText(c.text);
    EXPECT_EQ(proxy.scheme, c.scheme) << c.text;
    EXPECT_EQ(proxy.host, c.host) << c.text;
    EXPECT_EQ(proxy.port, c.port) << c.text;
    EXPECT_EQ(proxy.userPart, c.userPart) << c.text;
    EXPECT_EQ(proxy.login, c.login) << c.text;
    EXPECT_EQ(proxy.password, c.password) << c.text;
  }
}

// What one POST through the proxy text `proxy` shows: its error text, libcurl's trace on standard
// error and the log lines.
std::string ShownTexts(Qel::CURLEasyHandlePool& pool, const std::string& proxy, const std::string& url) {
  std::string texts;
  LogCapture log(QEL_LOG_DEBUG);
  testing::internal::CaptureStderr();
  try {
    Qel::CURLEasyHandlePool::BorrowedHandle handle = pool.Borrow();
    (void)Qel::Curl::Perform(handle, proxy, true, true, "POST", url, {}, "", 5000ms);
  } catch (const Qel::Curl::Exception& e) {
    texts = e.what();
  }
  texts += "\n" + testing::internal::GetCapturedStderr();
  for (const std::string& line : log.Lines()) texts += line + "\n";
  return texts;
}

// Proxy texts of every spelling, each with a password marked "MKpw7": the proxy gets the credentials
// as the text holds them (a password that begins with '/' too), a proxy named with "https://" (in any
// case, after blanks) a TLS handshake, and a text whose host libcurl cannot read nothing. The trace on standard error, the
// error text and the log lines never show the password, also where libcurl's own messages quote the
// proxy it was given.
TEST(CurlPerformProxy, EverySpellingKeepsThePasswordOutOfTraceAndTexts) {
  enum class Expect { Tunnel, Refused, Tls, Nothing };
  struct Case {
    std::string before, after;  // the text around the proxy's port
    Expect expect;
    std::string login, password;  // what a tunnel gets
  };
  const std::vector<Case> cases = {
      {"alice:MKpw7@ss@127.0.0.1:", "", Expect::Tunnel, "alice", "MKpw7@ss"},
      {"alice:MKpw7/s#s?s s%41@127.0.0.1:", "", Expect::Tunnel, "alice", "MKpw7/s#s?s s%41"},
      {"al@ice:MKpw7\r\nX: 1@127.0.0.1:", "", Expect::Tunnel, "al@ice", "MKpw7\r\nX: 1"},
      {" \talice:MKpw7@127.0.0.1:", " ", Expect::Tunnel, " \talice", "MKpw7"},
      {"http://alice:MKpw7@127.0.0.1:", "", Expect::Tunnel, "alice", "MKpw7"},
      {"alice:MKpw7@127.0.0.1:", "", Expect::Refused, "rig-login", "rig-secret"},
      {"https://alice:MKpw7@127.0.0.1:", "", Expect::Tls, "", ""},
      {" HTTPS://alice:MKpw7@127.0.0.1:", "", Expect::Tls, "", ""},
      {"\thttpS://alice:MKpw7@127.0.0.1:", "", Expect::Tls, "", ""},
      // A scheme only after blanks or characters nobody sees: anything else in front is the login's.
      {"\xc2\xa0https://alice:MKpw7@127.0.0.1:", "", Expect::Tls, "", ""},
      {"\xe3\x80\x80https://alice:MKpw7@127.0.0.1:", "", Expect::Tls, "", ""},
      {"\xef\xbb\xbfhttps://alice:MKpw7@127.0.0.1:", "", Expect::Tls, "", ""},
      {"\x01https://alice:MKpw7@127.0.0.1:", "", Expect::Tls, "", ""},
      {"\xc2\xa0" "alice:MKpw7@127.0.0.1:", "", Expect::Tunnel, "\xc2\xa0" "alice", "MKpw7"},
      {"\"https://alice:MKpw7@127.0.0.1:", "\"", Expect::Nothing, "", ""},
      {"'https://alice:MKpw7@127.0.0.1:", "'", Expect::Nothing, "", ""},
      {"https:/alice:MKpw7@127.0.0.1:", "", Expect::Tunnel, "https", "/alice:MKpw7"},
      {"alice://MKpw7@127.0.0.1:", "", Expect::Tunnel, "alice", "//MKpw7"},
      {"http://http://MKpw7@127.0.0.1:", "", Expect::Tunnel, "http", "//MKpw7"},
      {"alice:MKpw7@[::1", "", Expect::Nothing, "", ""},
      {"alice:MKpw7@ss@[::1:", "", Expect::Nothing, "", ""},
  };
  Qel::CURLEasyHandlePool pool(1);
  for (const Case& c : cases) {
    const bool tunnel = c.expect == Expect::Tunnel || c.expect == Expect::Refused;
    std::unique_ptr<TestRigs::ConnectProxy> proxy;
    std::unique_ptr<TestRigs::ByteListener> listener;
    if (tunnel)
      proxy = std::make_unique<TestRigs::ConnectProxy>(c.login, c.password);
    else
      listener = std::make_unique<TestRigs::ByteListener>();
    const std::string text = c.before + std::to_string(tunnel ? proxy->Port() : listener->Port()) + c.after;
    SCOPED_TRACE(text);
    const std::string texts = ShownTexts(pool, text, "https://127.0.0.2:9/idp/token");
    EXPECT_EQ(texts.find("MKpw7"), std::string::npos) << texts;
    if (tunnel) {
      const auto requests = proxy->Requests();
      EXPECT_EQ(requests.size(), 1u);
      if (requests.empty()) continue;
      EXPECT_EQ(requests[0].status, c.expect == Expect::Tunnel ? 502 : 407);
      if (c.expect == Expect::Tunnel) {
        EXPECT_EQ(requests[0].login, c.login);
        EXPECT_EQ(requests[0].password, c.password);
      }
      continue;
    }
    const std::vector<std::string> messages = listener->Messages();
    for (const std::string& message : messages) EXPECT_EQ(message.find("MKpw7"), std::string::npos);
    if (c.expect == Expect::Nothing) {
      EXPECT_TRUE(messages.empty());
      continue;
    }
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.empty() ? "" : messages[0].substr(0, 1), "\x16");  // a TLS handshake record
  }
}

// Short proxy passwords (one byte: a letter of the header names, a letter of the Basic form, ':' or
// '@') keep every other mask: the trace shows the proxy's credentials header by its length only, the
// registration address's password shows nowhere, and nothing but that password is masked.
TEST(CurlPerformProxy, ShortPasswordsKeepTheOtherMasks) {
  Qel::CURLEasyHandlePool pool(1);
  for (const std::string password : {"x", "t", "Q", ":", "@"}) {
    TestRigs::ConnectProxy proxy("alice", password);
    const std::string text = "alice:" + password + "@127.0.0.1:" + std::to_string(proxy.Port());
    SCOPED_TRACE(text);
    const std::string texts = ShownTexts(pool, text, "https://srv:ZqURLpw@127.0.0.2:9/idp/token");
    EXPECT_EQ(texts.find("ZqURLpw"), std::string::npos) << texts;
    const std::string basic = CurlShared::Base64Encode("alice:" + password);
    for (std::size_t i = 0; i + 6 <= basic.size(); ++i)
      EXPECT_EQ(texts.find(basic.substr(i, 6)), std::string::npos) << basic << " in " << texts;
    EXPECT_NE(texts.find("> Proxy-Authorization: " + std::to_string(6 + basic.size()) + "\n"), std::string::npos)
        << texts;
    EXPECT_NE(texts.find("> Proxy-Connection: Keep-Alive\n"), std::string::npos) << texts;
    std::size_t masks = 0, addressMasks = 0;
    for (std::size_t at = texts.find("***"); at != std::string::npos; at = texts.find("***", at + 3)) ++masks;
    for (std::size_t at = texts.find("srv:***@"); at != std::string::npos; at = texts.find("srv:***@", at + 1))
      ++addressMasks;
    EXPECT_GT(addressMasks, 0u) << texts;
    EXPECT_EQ(masks, addressMasks) << texts;
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].login, "alice");
    EXPECT_EQ(requests[0].password, password);
  }
}

// The registration client's trace: credential and cookie headers by the length of their values.
TEST(CurlTrace, MaskedHeaderLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Authorization: Bearer xyz\r\n", "Authorization: 10\r\n"},
      {"authorization:Basic abc", "authorization: 9"},
      {"Proxy-Authorization: Basic dXNlcjpwYXNz\r", "Proxy-Authorization: 18\r"},
      {"PROXY-AUTHORIZATION: x", "PROXY-AUTHORIZATION: 1"},
      {"Cookie: a=1; b=2", "Cookie: 8"},
      {"set-cookie: id=7; HttpOnly\r\n", "set-cookie: 14\r\n"},
      {"Authorization:\r\n", "Authorization: 0\r\n"},
      {"X-Authorization: kept", "X-Authorization: kept"},
      {"Content-Type: text/plain", "Content-Type: text/plain"},
      {"GET /x HTTP/1.1\r\n", "GET /x HTTP/1.1\r\n"},
      // libcurl's echoes of HTTP/2 request headers, as 7.88 and later versions write them.
      {"h2h3 [authorization: Bearer xyz]\n", "h2h3 [authorization: 10]\n"},
      {"h2h3 [cookie: a=[1]; b=2]", "h2h3 [cookie: 10]"},
      {"[HTTP/2] [1] [proxy-authorization: Basic dXNlcjpwYXNz]", "[HTTP/2] [1] [proxy-authorization: 18]"},
      {"[HTTP/3] [0] [Set-Cookie: id=7]\r\n", "[HTTP/3] [0] [Set-Cookie: 4]\r\n"},
      {"h2h3 [:path: /authorization: x]", "h2h3 [:path: /authorization: x]"},
      {"h2h3 [x-authorization: kept]", "h2h3 [x-authorization: kept]"},
  };
  for (const auto& [line, masked] : cases)
    EXPECT_EQ(CurlShared::MaskSecrets(line, {}, CurlShared::MaskedValue::Length), masked);
}

TEST_F(CurlPerform, ExchangeLineShowsOnlyTypeLengthAndAuthorizationSize) {
  LogCapture log(QEL_LOG_INFO);
  const std::string authorization = "Authorization: Bearer 0123456789abcdefgh";
  ASSERT_EQ(authorization.size(), 40u);
  const std::string url = server.Url("/status/201");
  const QelResponse response =
      Perform("PUT", url, {"Content-Type: a/b", authorization, "X-Other: hidden", "Content-Length: 2"}, "{}");
  std::string length;
  for (const std::string& header : response.headers)
    if (header.rfind("Content-Length", 0) == 0) length = header;
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"level=inf; message=> PUT " + url +
                                                  " [Content-Type: a/b; Authorization: 40; Content-Length: 2; ] > "
                                                  "201 [ Content-Type: application/json; " +
                                                  length + "; ]"});
}

TEST(CurlPerformTls, PeerAndHostChecksFollowTheSwitches) {
  TestSupport::TempDir dir;
  int status = 0;
  TestSupport::RunCommand(
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other.invalid -addext "
      "subjectAltName=DNS:other.invalid -keyout " +
          ShellQuote(dir / "key.pem") + " -out " + ShellQuote(dir / "cert.pem") + " 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  EchoServer server({"--tls", dir / "cert.pem", dir / "key.pem"});
  Qel::CURLEasyHandlePool pool(1);
  const std::string url = server.Url("https", "localhost", "/tls");
  struct Case {
    bool verifyHost, verifyPeer, passes;
  };
  for (const Case& c :
       std::vector<Case>{{true, true, false}, {false, true, false}, {true, false, false}, {false, false, true}}) {
    Qel::CURLEasyHandlePool::BorrowedHandle handle = pool.Borrow();
    bool passed = true;
    try {
      EXPECT_EQ(Qel::Curl::Perform(handle, "", c.verifyHost, c.verifyPeer, "GET", url, {}, "", 0ms).status, 200u);
    } catch (const Qel::Curl::Exception& e) {
      passed = false;
      EXPECT_EQ(std::string(e.what()).rfind("GET " + url + ": ", 0), 0u) << e.what();
    }
    EXPECT_EQ(passed, c.passes) << "host " << c.verifyHost << ", peer " << c.verifyPeer;
  }
}

}  // namespace
