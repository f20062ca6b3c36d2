// The transport against the HTTPS rig: verbs, headers, bodies and authentication as the rig received
// them, results of any status, transfer errors, completion callbacks and executors, progress aborts,
// shared connections, and the "curl" log lines.

#include "enterprise/common/http/curl_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/text_conversion.h"
#include "enterprise/common/http/http_errors.h"
#include "tests/enterprise/common/http/helpers/curl_log.h"
#include "tests/rigs/h2_endpoint.h"
#include "tests/rigs/https_rig.h"
#include "tests/rigs/refused_port.h"

namespace Http {
namespace Curl {
namespace {

using TestRigs::HttpsRig;

// The copy goes by iterators, so zero bytes and bytes above 127 pass unchanged; a C string would
// stop at the first zero.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A log line "[N] rest" as N and rest; 0 and the whole line when it has no number.
std::pair<unsigned long long, std::string> Numbered(const std::string& line) {
  // For "[12] +GET x" the bracket is found at 3 and the first character after the digits is at 3
  // as well, which gives 12 and "+GET x". The check for 1 turns away "[] x": its empty number
  // would pass the digit test and make std::stoull throw.
  const std::size_t close = line.find("] ");
  if (line.empty() || line[0] != '[' || close == std::string::npos || close == 1 ||
      line.find_first_not_of("0123456789", 1) != close)
    return {0, line};
  return {std::stoull(line.substr(1, close - 1)), line.substr(close + 2)};
}

std::string Base64(const std::string& text) {
  // printf %s adds no newline, which would otherwise be encoded with the text, and -w0 keeps a
  // long result on one line. The expected value thus comes from outside the transport.
  return TestSupport::RunCommand("printf %s " + TestSupport::ShellQuote(text) + " | base64 -w0");
}

// GoogleTest builds a new fixture for each test, so the rig's request list holds only the test's
// own traffic, and a change to the options stays within the test. Tests that change the options do
// so before they create a transport.
class TransportTest : public testing::Test {
 protected:
  TransportTest() {
    options->SetCACertificatesLocation(HttpsRig::CaPath());
    // In libcurl's terms 2 and 1 ask for the full check: the certificate must lead to the CA set
    // above and must name the host of the address.
    options->SetVerifyHost(2);
    options->SetVerifyPeer(1);
  }
  // The scheme belongs to the host string and the port is separate. Results and errors give them
  // back in the same split, as the expectations on host and port below show.
  ServerAddress Address() const { return {"https://" + rig.Host(), rig.Port()}; }
  // Each call builds a transport of its own. A test about reuse has to keep the pointer, because
  // Make()->Get() twice uses two transports.
  std::unique_ptr<Transport> Make(const Common::Credentials& credentials = {}) const {
    return TransportFactory(options).Create(Address(), credentials);
  }

  HttpsRig rig;
  std::shared_ptr<GlobalOptions> options = std::make_shared<GlobalOptions>();
};

TEST_F(TransportTest, VerbsSendMethodPathQueryHeadersAndBody) {
  struct Case {
    const char* method;
    std::function<TransportResult(Transport&, const TransportRequest&)> call;
    bool withBody;  // of the request below
    // This differs from withBody in two rows: GET is given a body that must not go out, and POST
    // without one must still announce an empty body by its Content-Length.
    bool bodySent;
  };
  const std::vector<Case> cases = {
      {"HEAD", [](Transport& t, const TransportRequest& r) { return t.Head(r); }, false, false},
      {"GET", [](Transport& t, const TransportRequest& r) { return t.Get(r); }, true, false},
      {"POST", [](Transport& t, const TransportRequest& r) { return t.Post(r); }, true, true},
      {"POST", [](Transport& t, const TransportRequest& r) { return t.Post(r); }, false, true},
      {"PUT", [](Transport& t, const TransportRequest& r) { return t.Put(r); }, true, true},
      {"PATCH", [](Transport& t, const TransportRequest& r) { return t.Patch(r); }, true, true},
      {"DELETE", [](Transport& t, const TransportRequest& r) { return t.Delete(r); }, true, true},
      {"DELETE", [](Transport& t, const TransportRequest& r) { return t.Delete(r); }, false, false},
  };
  auto transport = Make();
  for (const Case& c : cases) {
    TransportRequest request;
    request.path = "/api/items";
    request.queryParameters = {{"q", "a b&c"}, {"a", "1"}};
    request.headers = {{"X-B", "2"}, {"X-A", "1"}};
    if (c.withBody) request.body = BytesOf("payload=1");
    const TransportResult result = c.call(*transport, request);
    EXPECT_EQ(result.status, 200) << c.method;
    EXPECT_EQ(result.headers.at("Content-Type"), "application/json") << c.method;
    EXPECT_EQ(result.host, "https://" + rig.Host());
    EXPECT_EQ(result.port, rig.Port());
    EXPECT_FALSE(result.performanceMeters);
    // The verbs run to the end before they return when there is no completion callback, so the
    // last recorded request is the one just made.
    const TestRigs::RigRequest seen = rig.Requests().back();
    EXPECT_EQ(seen.method, c.method);
    // The parameters were given as q, a and are expected as a, q. The space becomes %20 and the
    // ampersand inside the value %26, so it can't start a third parameter.
    EXPECT_EQ(seen.path, "/api/items?a=1&q=a%20b%26c");
    EXPECT_EQ(seen.body, c.withBody && c.bodySent ? "payload=1" : "") << c.method;
    // For a body of "payload=1" and for the empty POST the header must be there; for HEAD, GET and
    // the empty DELETE it must not.
    EXPECT_EQ(seen.Header("Content-Length").has_value(), c.bodySent) << c.method;
    const auto a = std::find(seen.headers.begin(), seen.headers.end(), "X-A: 1");
    const auto b = std::find(seen.headers.begin(), seen.headers.end(), "X-B: 2");
    ASSERT_NE(a, seen.headers.end());
    // The headers were set with X-B first, yet X-A must stand before it on the wire.
    EXPECT_LT(a, b);
    EXPECT_FALSE(seen.Header("Authorization"));
    // A reply to HEAD has no body. For the other verbs the rig's JSON repeats the method it
    // received.
    if (std::string(c.method) == "HEAD")
      EXPECT_TRUE(result.body.empty());
    else
      EXPECT_NE(Text(result.body).find("\"method\": \"" + std::string(c.method) + "\""), std::string::npos);
  }
}

TEST_F(TransportTest, PostFileSendsOneFormPart) {
  FileToUpload file;
  file.fileName = "report.bin";
  file.contentType = "application/octet-stream";
  file.data = BytesOf("0123456789");
  TransportRequest request;
  request.path = "upload";
  EXPECT_EQ(Make()->PostFile(request, file).status, 200);
  // The first upload leaves the part name at its default, which must appear in the form as
  // "filepart"; the second replaces it.
  file.partName = "named";
  EXPECT_EQ(Make()->PostFile(request, file).status, 200);
  const auto requests = rig.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string& body = requests[i].body;
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_NE(requests[i].Header("Content-Type")->find("multipart/form-data"), std::string::npos);
    EXPECT_NE(body.find(std::string("name=\"") + (i == 0 ? "filepart" : "named") + "\"; filename=\"report.bin\""),
              std::string::npos);
    // The blank line ends the part's headers, and the line break after the data belongs to the
    // boundary. Finding both around the ten digits shows that nothing was added to the file's
    // bytes.
    EXPECT_NE(body.find("Content-Type: application/octet-stream\r\n\r\n0123456789\r\n"), std::string::npos);
  }
}

TEST_F(TransportTest, CredentialsOrTokenAuthorize) {
  // The password holds a colon on purpose. Basic authentication splits at the first colon, so
  // "user:pa:ss" still means the user "user" with the password "pa:ss".
  auto basic = Make({u"user", u"pa:ss"});
  EXPECT_EQ(basic->Get({}).status, 200);
  EXPECT_EQ(rig.Requests().back().Header("Authorization"), "Basic " + Base64("user:pa:ss"));
  auto bearer = TransportFactory(options).Create(Address(), IdpToken::TokenInfo{"Bearer", "tok-123"});
  TransportRequest request;
  // The request brings a header of its own, so the token has to join the caller's headers without
  // replacing them or being added twice.
  request.headers = {{"Accept", "*/*"}};
  EXPECT_EQ(bearer->Get(request).status, 200);
  const TestRigs::RigRequest seen = rig.Requests().back();
  EXPECT_EQ(seen.Header("Authorization"), "Bearer tok-123");
  // rfind with position 0 can match only at the start of the line, so this counts the header lines
  // that begin with the name.
  EXPECT_EQ(std::count_if(seen.headers.begin(), seen.headers.end(),
                          [](const std::string& h) { return h.rfind("Authorization", 0) == 0; }),
            1);
}

TEST_F(TransportTest, ErrorStatusesAreResults) {
  auto transport = Make();
  // One transport serves the three in turn: a status of 404 or 500 is not thrown and does not
  // spoil the next request. 204 is the case without a body.
  for (int status : {404, 500, 204}) {
    TransportRequest request;
    request.path = "/status/" + std::to_string(status);
    const TransportResult result = transport->Get(request);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(Text(result.body), status == 204 ? "" : "status " + std::to_string(status));
    EXPECT_EQ(result.headers.count("Content-Length"), 1u);
    EXPECT_GT(result.totalTime, 0);
  }
}

TEST_F(TransportTest, LogsOpeningAndClosingLinesWithSecretsMasked) {
  // The capture has to exist before the request, or the opening line would be missed.
  HttpTest::CurlLogCapture log;
  TransportRequest request;
  request.path = "/api/tokens/s3cr3t-t0ken";
  // The same string stands in the path, and it is this list that turns it into *** in the lines
  // below.
  request.secrets = {"s3cr3t-t0ken"};
  EXPECT_EQ(Make()->Get(request).status, 200);
  const auto opening = log.LinesStartingWith("[");
  ASSERT_EQ(opening.size(), 2u);
  const std::string url = "https://" + rig.Host() + "/api/tokens/***";  // the port goes separately
  // "[N] +GET URL" and "[N] -GET URL, code: 200, elapsed time Mms", with one request number.
  const auto [number, first] = Numbered(opening[0]);
  const auto [again, second] = Numbered(opening[1]);
  EXPECT_GT(number, 0u) << opening[0];
  EXPECT_EQ(again, number) << opening[1];
  EXPECT_EQ(first, "+GET " + url);
  const std::string closing = "-GET " + url + ", code: 200, elapsed time ";
  // This has to be an assertion that stops the test: without the prefix, the substr below could
  // start past the end of the line and throw.
  ASSERT_EQ(second.rfind(closing, 0), 0u) << second;
  const std::string elapsed = second.substr(closing.size());
  // For "12ms" the length is 4 and the first non-digit is at 2, which is the length less the unit.
  // The test for more than two characters turns away a bare "ms", which would pass the other two.
  EXPECT_TRUE(elapsed.size() > 2 && elapsed.compare(elapsed.size() - 2, 2, "ms") == 0 &&
              elapsed.find_first_not_of("0123456789") == elapsed.size() - 2)
      << elapsed;
  // The trace is on while the channel is enabled at the debug level; the token shows nowhere.
  EXPECT_FALSE(log.LinesStartingWith("=> Send header: GET /api/tokens/*** HTTP/1.1").empty()) << log.All();
  EXPECT_EQ(log.All().find("s3cr3t-t0ken"), std::string::npos);
}

// Over HTTP/2 libcurl echoes every request header in its information lines while it builds the request:
// the trace leaves the values of credentials and cookies out there as in header lines.
TEST_F(TransportTest, TraceHidesHeadersEchoedOverHttp2) {
  TestRigs::H2Endpoint endpoint;
  HttpTest::CurlLogCapture log;
  // This limit ends the Get below with the error that the test expects; without it the request
  // would go on waiting.
  options->SetTimeout(2);  // the endpoint never answers over HTTP/2
  auto transport = TransportFactory(options).Create({"https://127.0.0.1", endpoint.Port()},
                                                    IdpToken::TokenInfo{"Bearer", "SECRET-TOKEN-123"});
  TransportRequest request;
  request.path = "/h2";
  request.headers = {{"Cookie", "sid=c00kie-value"}};
  EXPECT_THROW(transport->Get(request), Common::Error);
  const std::string all = log.All();
  // These three come before the checks for absence. Unless HTTP/2 was agreed and both header names
  // were echoed, a log without the secrets would prove nothing. The names are in lower case, as
  // HTTP/2 requires.
  EXPECT_NE(all.find("== Info: ALPN: server accepted h2"), std::string::npos) << all;
  EXPECT_NE(all.find("[authorization]"), std::string::npos) << all;
  EXPECT_NE(all.find("[cookie]"), std::string::npos) << all;
  EXPECT_EQ(all.find("SECRET-TOKEN-123"), std::string::npos) << all;
  EXPECT_EQ(all.find("c00kie-value"), std::string::npos) << all;
}

// Replies are bounded: a body above 8 MiB, announced or not, ends the transfer with an error that names
// the cap; one of 8 MiB is read. Redirects end after ten.
TEST_F(TransportTest, RepliesAreBounded) {
  auto transport = Make();
  // The cap is 8388608 bytes, and the smallest size to be refused is 8388609.
  const std::string cap = std::to_string(8 << 20);
  const std::string above = std::to_string((8 << 20) + 1);
  TransportRequest request;
  request.path = "/big/" + cap;
  EXPECT_EQ(transport->Get(request).body.size(), 8u << 20);
  // The first path sends one byte too many without announcing a length, so the cap must hold while
  // bytes are counted. The second announces 8388609 with no data behind it, so the announced
  // length alone must be enough.
  for (const std::string& path : {"/big/" + above + "?length=none", "/big/0?length=" + above}) {
    request.path = path;
    try {
      (void)transport->Get(request);
      // ADD_FAILURE lets the loop go on to the second path, where FAIL would leave the test.
      ADD_FAILURE() << "no error for " << path;
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), Errors::TransferError);
      const std::string reason = Common::ToUtf8(error.GetReason().GetText());
      EXPECT_NE(reason.find("has failed with the following error: The reply is larger than " + cap + " bytes"),
                std::string::npos)
          << path << ": " << reason;
    }
  }
  // The requests for the large bodies are already in the rig's list, so only the difference counts
  // for the redirects.
  const std::size_t before = rig.Requests().size();
  request.path = "/loop/0";
  try {
    (void)transport->Get(request);
    ADD_FAILURE() << "no error for the endless redirects";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetNumber("curlResult"), static_cast<std::uint64_t>(CURLE_TOO_MANY_REDIRECTS));
  }
  EXPECT_EQ(rig.Requests().size() - before, 11u) << "the request and ten redirects";
}

TEST_F(TransportTest, RefusedConnectionThrowsTheTransferError) {
  HttpTest::CurlLogCapture log;
  const TestRigs::RefusedLoopbackPort refusing;
  const int port = refusing.Port();
  auto transport = TransportFactory(options).Create({"https://127.0.0.1", port}, Common::Credentials{});
  TransportRequest request;
  request.path = "x";
  try {
    (void)transport->Get(request);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Errors::TransferError);
    EXPECT_STREQ(error.GetAString("host"), "https://127.0.0.1");
    EXPECT_EQ(error.GetNumber("port"), static_cast<std::uint64_t>(port));
    // 7 is libcurl's code for a connection that could not be made. The reason's code below ends in
    // the same 7.
    EXPECT_EQ(error.GetNumber("curlResult"), 7u);
    // The path "x" gains its slash, and the port stays out of the URI; the reason's text is where
    // host and port stand together.
    EXPECT_STREQ(error.GetAString("uri"), "https://127.0.0.1/x");
    EXPECT_EQ(error.GetReason().GetCode(), 0x2260007u);
    EXPECT_NE(Common::ToUtf8(error.GetReason().GetText()).find("server https://127.0.0.1:" + std::to_string(port) + " has failed"),
              std::string::npos);
  }
  // The opening line and the traced error, no closing line.
  EXPECT_EQ(log.LinesStartingWith("[").size(), 1u);
  EXPECT_EQ(log.LinesStartingWith("error 0x2470001").size(), 1u);
}

TEST_F(TransportTest, CompletionCallbackWithoutExecutorRunsSynchronously) {
  auto transport = Make();
  // The callback appends without a lock and the list is read right after the calls. This is sound
  // only because the callback runs inside Get, on the test's own thread.
  std::vector<std::pair<unsigned, std::int64_t>> calls;
  TransportRequest request;
  request.path = "/status/404";
  request.completionCallback = [&](const Common::Error& error, TransportResult result) {
    calls.emplace_back(error.GetCode(), result.status);
  };
  EXPECT_EQ(transport->Get(request).status, 100);
  const TestRigs::RefusedLoopbackPort refusing;
  auto refused = TransportFactory(options).Create({"https://127.0.0.1", refusing.Port()}, Common::Credentials{});
  EXPECT_EQ(refused->Get(request).status, 100);  // nothing thrown
  // A 404 arrives with error code 0, since the transfer itself succeeded. The refused connection
  // arrives with its error and a result whose status is 0.
  EXPECT_EQ(calls, (std::vector<std::pair<unsigned, std::int64_t>>{{0u, 404}, {Errors::TransferError, 0}}));
}

TEST_F(TransportTest, ExecutorPerformsHandedOnRequests) {
  std::vector<std::thread> threads;
  // The lambda copies the shared pointer into the thread, so the scope lives until the request has
  // run, even after Get has returned.
  Executor executor = [&threads](std::shared_ptr<CurlDetails::RequestScope> scope) {
    threads.emplace_back([scope] { CurlDetails::RunRequestScope(scope); });
  };
  TransportWithSharedCaches transport(Address(), Common::Credentials{}, options, executor);
  std::promise<std::pair<std::int64_t, std::string>> delivered;
  TransportRequest request;
  request.path = "/handed/on";
  // The promise can be set once only, so a second call of the callback would throw. A failed
  // transfer is delivered as -1, which no HTTP status can equal.
  request.completionCallback = [&delivered](const Common::Error& error, TransportResult result) {
    delivered.set_value({error.IsSuccess() ? result.status : -1, Text(result.body)});
  };
  EXPECT_EQ(transport.Get(request).status, 100);
  // This waits for the callback on the other thread, and the promise is a local that the callback
  // refers to, so the test must not leave before then.
  const auto got = delivered.get_future().get();
  // A std::thread destroyed while still joinable ends the program, so the join comes before the
  // checks.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(got.first, 200);
  EXPECT_NE(got.second.find("/handed/on"), std::string::npos);
  // Without a completion callback the executor is not used.
  EXPECT_EQ(transport.Get({}).status, 200);
  EXPECT_EQ(threads.size(), 1u);
}

// A failure while the request is prepared (here the CA-data provider) reaches the completion
// callback with a default result, or is thrown without one.
TEST_F(TransportTest, PreparationFailureGoesToTheCompletionCallback) {
  // The provider throws at once, so the request fails before anything is sent; the empty request
  // list at the end confirms it.
  options->SetCADataProvider([]() -> std::vector<Core::SizedBuffer> {
    throw Common::Error(COMMON_LINE_TAG, 0x2470009u, "no certificates");
  });
  auto transport = Make();
  TransportRequest request;
  TransportResult delivered;
  // -1 and the code 0 are values the callback must overwrite. Without them, a callback that never
  // ran could look like a default result.
  delivered.status = -1;
  unsigned code = 0;
  request.completionCallback = [&](const Common::Error& error, TransportResult result) {
    code = error.GetCode();
    delivered = result;
  };
  EXPECT_EQ(transport->Get(request).status, 100);
  EXPECT_EQ(code, 0x2470009u);
  EXPECT_EQ(delivered.status, 0);
  // Port 80 and an empty host are the values of an untouched result, not the address of the rig.
  EXPECT_EQ(delivered.port, 80);
  EXPECT_TRUE(delivered.host.empty());
  try {
    (void)transport->Get({});
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0x2470009u);
  }
  EXPECT_TRUE(rig.Requests().empty());
}

TEST_F(TransportTest, ProgressCallbackCanAbort) {
  // 4 MiB is 4194304 bytes, enough for the callback to be asked while part of the file is still to
  // come.
  rig.AddFile("big.bin", std::string(4 << 20, 'x'));
  TransportRequest request;
  request.path = "/files/big.bin";
  std::uint64_t seen = 0;
  request.progressCallback = [&seen](std::uint64_t, std::uint64_t now, std::uint64_t, std::uint64_t, bool* abort) {
    // The first calls may come before any data and let the transfer go on; the first count above 0
    // aborts it.
    seen = std::max(seen, now);
    *abort = now > 0;
  };
  try {
    (void)Make()->Get(request);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    // 42 is libcurl's code for a transfer aborted by a callback.
    EXPECT_EQ(error.GetNumber("curlResult"), 42u);
  }
  EXPECT_GT(seen, 0u);
  EXPECT_LT(seen, 4u << 20);
}

TEST_F(TransportTest, PerformanceMetersOnRequest) {
  TransportRequest request;
  request.readPerformanceMeters = true;
  const TransportResult result = Make()->Get(request);
  ASSERT_TRUE(result.performanceMeters);
  // The transport is new, so its first request has to open a connection and includes a TLS
  // handshake.
  EXPECT_GT(result.performanceMeters->tlsHandshake, 0);
  // libcurl measures both from the start of the request, so the time to the first byte includes
  // the time before the transfer.
  EXPECT_GE(result.performanceMeters->startTransfer, result.performanceMeters->preTransfer);
}

// Requests through one transport share its connection; two transports share nothing.
TEST_F(TransportTest, OneTransportReusesItsConnection) {
  auto first = Make();
  auto second = Make();
  // The three run one after another, so the connection is free again each time and a second one is
  // never needed.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first->Get({}).status, 200);
  EXPECT_EQ(second->Get({}).status, 200);
  const auto requests = rig.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_EQ(requests[1].connection, requests[2].connection);
  EXPECT_NE(requests[3].connection, requests[0].connection);
}

// Four threads on one transport at once: the cookie, name, TLS-session and connection caches are
// shared under the lock callbacks (ThreadSanitizer watches them), and the cookie one thread received
// goes with the others' requests.
TEST_F(TransportTest, SharedCachesServeFourThreads) {
  options->SetCookies(true);
  auto transport = Make();
  TransportRequest setCookie;
  setCookie.path = "/cookie";
  setCookie.queryParameters = {{"set_cookie", "session=abc; Path=/"}};
  // This has to finish before the threads start, or their first requests could go out without the
  // cookie.
  ASSERT_EQ(transport->Get(setCookie).status, 200);
  constexpr int Threads = 4, Requests = 15;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    // The thread number is copied because the loop goes on changing it. The rest is taken by
    // reference, which holds because the threads are joined before those locals end.
    threads.emplace_back([&, t] {
      for (int i = 0; i < Requests; ++i) {
        TransportRequest request;
        request.path = "/thread/" + std::to_string(t);
        request.body = BytesOf("n=" + std::to_string(i));
        // Even numbers are GET and odd ones POST, so each thread mixes 8 and 7 of them on the
        // shared caches. The body set above is sent only by POST.
        const TransportResult result = (i % 2 ? transport->Post(request) : transport->Get(request));
        if (result.status == 200) ++ok;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ok, Threads * Requests);
  const auto requests = rig.Requests();
  ASSERT_EQ(requests.size(), 1u + Threads * Requests);
  std::set<long long> connections;
  // The first request is the one that fetched the cookie and could not carry it yet, so the check
  // starts at 1.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Header("Cookie"), "session=abc") << requests[i].path;
    connections.insert(requests[i].connection);
  }
  // Connections are reused between the threads' requests.
  EXPECT_LE(connections.size(), static_cast<std::size_t>(Threads) + 1);
}

}  // namespace
}  // namespace Curl
}  // namespace Http
