/*
 * Drives the client against a rig that stands in for the HTTP server and checks both ends: what
 * the caller gets back, and which requests the rig logged. A test typically captures the log,
 * builds a rig (with its own JSON replies where the defaults do not serve), connects a client and
 * then makes the calls under test. Connecting already sends requests and takes the first
 * "/idp/token" reply, so tests count from a position noted afterwards, and reply sequences begin
 * with the connect's token. Results written to buffers are read through `Text`, expected errors
 * through `QelFailure`, and raw exchanges through `Roundtrip`.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "qel/qel_client.h"
#include "tests/qel/client_rig.h"
#include "tests/qel/fake_clock.h"
#include "tests/qel/jwt_mint.h"
#include "tests/qel/log_capture.h"
#include "tests/qel/qel_failure.h"

namespace {

using Qel::QelClient;
using Qel::QelErrorException;
using Strings = std::vector<std::string>;

// The client comes back with a token already fetched, so the calls under test do not start with a
// sign-in of their own. What the connect sent stays in the rig's log: a test that compares
// requests must note the log's size after this returns.
std::unique_ptr<QelClient> Connected(const AgentCoreRig& rig, const std::string& unit = "unit-a") {
  auto client = NewClient(rig, unit);
  client->ConnectSSO();
  return client;
}

// Matches a whole line, level prefix included; part of a message is not enough. Keeping the lines
// in one local makes `begin` and `end` belong to the same container.
bool Logged(LogCapture& log, const std::string& line) {
  const Strings lines = log.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Lives at namespace scope so that the lambdas in the case tables can pass its address without
// capturing anything. The initializers are positional and must follow the order of the struct's
// fields.
const qel_register_info Info{"https://mgmt.example.test", 0, nullptr, "tenant-1", "cluster-1",
                             nullptr,                     nullptr, false, nullptr};

TEST(AgentCoreOperations, ReadsRegistrationGatewayStatusEnvironmentAndProxy) {
  LogCapture log(QEL_LOG_ERR);
  AgentCoreRig rig;
  // The unit name holds a space, a slash and a two-byte UTF-8 character, so the environment
  // request shows how each is escaped: "%20", "%2F" and "%C3%BC", one escape per byte.
  const auto client = Connected(rig, "unit a/\xC3\xBC");
  // Index of the first request after the connect; the comparison at the end starts here.
  const std::size_t connected = rig.Requests().size();

  EXPECT_TRUE(client->IsRegistered());
  EXPECT_TRUE(client->RegistrationIsCloud());
  using Getter = void (QelClient::*)(char*, size_t, size_t*);
  // The getters share one signature, so member pointers let a single loop run them. Their order
  // matters: it is also the order of the requests expected at the end.
  const std::vector<std::pair<Getter, std::string>> getters = {
      {&QelClient::RegistrationGetServerAddress, "https://mgmt.example.test"},
      {&QelClient::RegistrationGetClusterId, "cluster-1"},
      {&QelClient::RegistrationGetTenantId, "tenant-1"},
      {&QelClient::RegistrationGetTenantUUID, "0b7c5f8e-1d2a-4c3b-9e4f-5a6b7c8d9e0f"},
      {&QelClient::RegistrationGetZmqGatewayAddress, "tcp://gw1.example.test:5555"},
      {&QelClient::RegistrationGetZmqGatewayPublicKey, "gw-key"},
      {&QelClient::GetServerLocation, rig.Location()},
  };
  for (const auto& [getter, expected] : getters)
    EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { ((*client).*getter)(b, s, n); }), expected);

  // The two flags have different values here, so a mix-up of `online` and `connected` would show.
  const qel_upstream_status_t status = client->GetUpstreamStatus();
  EXPECT_TRUE(status.online);
  EXPECT_FALSE(status.connected);
  const Qel::EnrollmentInfoPtr enrollment = client->GetEnrollmentInfo();
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_TRUE(enrollment);
  EXPECT_STREQ(enrollment->server, "https://enroll.example.test");

  const Qel::UnitEnvPtr env = client->GetUnitEnv();
  EXPECT_STREQ(env->working_directory, "/opt/agent");
  EXPECT_STREQ(env->library_directory, "/opt/agent/lib");
  EXPECT_STREQ(env->log_directory, "/var/log/agent");
  EXPECT_STREQ(env->temp_directory, "/var/tmp/agent");
  EXPECT_STREQ(env->config_directory, "/etc/agent");
  const Qel::ProxyPtr proxy = client->GetProxyConfig();
  EXPECT_STREQ(proxy->http, "http://proxy.example.test:3128");
  EXPECT_STREQ(proxy->https, "");
  EXPECT_STREQ(proxy->no_proxy, "localhost");

  // One request per call, nothing cached; the environment without authorization, the unit name as one
  // query value (Python's urllib.parse.quote(unit, safe="")).
  const std::vector<LoggedRequest> requests = rig.Requests();
  Strings seen;
  // Flattens a request to "transport method path authorization", with "-" where the header is
  // absent, so that one comparison covers order, number and authorization.
  for (std::size_t i = connected; i < requests.size(); ++i) {
    const LoggedRequest& r = requests[i];
    seen.push_back(r.transport + " " + r.method + " " + r.path + " " + HeaderOf(r, "Authorization").value_or("-"));
  }
  const std::string registration = "tcp GET /api/agent/v1/registration Bearer access-1";
  const std::string zmq = "tcp GET /api/agent/v1/registration/zmq Bearer access-1";
  const std::string statusLine = "tcp GET /api/agent/v1/status Bearer access-1";
  // The six registration reads come from `IsRegistered`, `RegistrationIsCloud` and the four
  // getters for address, cluster, tenant id and tenant UUID. The gateway's address and key cost
  // one read each, as do the upstream status and the enrollment. `GetServerLocation` leaves no
  // entry: it answers without a request. The proxy is read from the same path as the environment,
  // but without a unit.
  EXPECT_EQ(seen, (Strings{registration, registration, registration, registration, registration, registration, zmq,
                           zmq, statusLine, statusLine, "tcp GET /api/agent/v1/env?unit=unit%20a%2F%C3%BC -",
                           "tcp GET /api/agent/v1/env -"}));
}

// The cases run in order on one connected client. For each, the first request the call sends is
// compared with the table; a second request is allowed only where the registration makes the
// client fetch a new token.
TEST(AgentCoreOperations, SendsRegistrationsUnregistrationsAndNotices) {
  struct Case {
    std::string name;
    std::function<void(QelClient&)> call;
    std::string request;                      // "METHOD path"
    // Compared even when unset: `nullopt` demands that the header be absent.
    std::optional<std::string> forwarded;     // X-Forward-Authorization
    // Unlike `forwarded`, `nullopt` here means the body is not checked.
    std::optional<std::string> body;
    bool tokenAfter = false;                  // the registration's new token is fetched
  };
  // The https proxy is null on purpose: the expected body shows it sent as an empty string, not
  // left out.
  qel_http_proxy_t* proxy = qel_proxy_alloc("http://p:1", nullptr, "localhost");
  // A null and an empty one-time password must give the same "Basic" header; only a non-empty one
  // switches to "Totp". Caller credentials travel in X-Forward-Authorization, while Authorization
  // stays the client's own token. Bodies are compared as text, so the order of the keys and the
  // escaped slashes are part of the expectation.
  const std::vector<Case> cases = {
      {"user and password", [](QelClient& c) { c.RegisterUserCredentials("u", "p", nullptr, &Info); },
       "PUT /api/agent/v1/registration", "Basic dTpw", std::nullopt, true},
      {"empty one-time password", [](QelClient& c) { c.RegisterUserCredentials("u", "p", "", &Info); },
       "PUT /api/agent/v1/registration", "Basic dTpw", std::nullopt, true},
      {"one-time password", [](QelClient& c) { c.RegisterUserCredentials("u", "p", "123", &Info); },
       "PUT /api/agent/v1/registration", "Totp dTpwOjEyMw==", std::nullopt, true},
      {"registration token", [](QelClient& c) { c.RegisterToken("reg-tok", &Info); },
       "PUT /api/agent/v1/registration", "Bearer reg-tok", std::nullopt},
      {"refresh token", [](QelClient& c) { c.RegisterRefreshToken("rt", "cid", nullptr, "srv", &Info); },
       "PUT /api/agent/v1/registration", R"(RefreshToken {"clientId":"cid","refreshToken":"rt","serverUrl":"srv"})",
       std::nullopt},
      {"refresh of the registration", [](QelClient& c) { c.RefreshRegistration(); },
       "PUT /api/agent/v1/registration", std::nullopt, "{}"},
      {"enrollment token", [](QelClient& c) { c.RegisterEnrollmentToken("enr", "srv"); },
       "PUT /api/agent/v1/enrollment", std::nullopt, R"({"enrollment_token":"enr","server":"srv"})"},
      {"unregistration", [](QelClient& c) { c.Unregister(true); }, "DELETE /api/agent/v1/registration?force=true",
       std::nullopt, std::nullopt},
      {"unregistration by token", [](QelClient& c) { c.UnregisterToken("t", false); },
       "DELETE /api/agent/v1/registration?force=false", "Bearer t", std::nullopt},
      {"unregistration by user", [](QelClient& c) { c.UnregisterUserCredentials("u", "p", nullptr, true); },
       "DELETE /api/agent/v1/registration?force=true", "Basic dTpw", std::nullopt},
      {"proxy", [&](QelClient& c) { c.SetProxyConfig(proxy); }, "POST /api/agent/v1/env/proxy", std::nullopt,
       R"({"http":"http:\/\/p:1","https":"","noProxy":"localhost"})"},
      {"ping", [](QelClient& c) { c.Ping(); }, "GET /api/agent/v1/status", std::nullopt, std::nullopt},
      {"ready", [](QelClient& c) { c.NotifyReady("127.0.0.1", 8080); }, "PUT /api/agent/v1/units/unit-a",
       std::nullopt, R"({"location":"http:\/\/127.0.0.1:8080"})"},
  };
  LogCapture log(QEL_LOG_ERR);
  AgentCoreRig rig;
  const auto client = Connected(rig);
  for (const Case& c : cases) {
    // Taken anew for each case, since the log keeps growing by one or two requests;
    // `requests[connected]` is then the first one this call sent.
    const std::size_t connected = rig.Requests().size();
    c.call(*client);
    const std::vector<LoggedRequest> requests = rig.Requests();
    ASSERT_EQ(requests.size(), connected + (c.tokenAfter ? 2 : 1)) << c.name;
    const LoggedRequest& sent = requests[connected];
    EXPECT_EQ(sent.method + " " + sent.path, c.request) << c.name;
    // Also holds for the cases that follow a token fetch, so the rig must hand out "access-1"
    // again each time.
    EXPECT_EQ(HeaderOf(sent, "Authorization"), "Bearer access-1") << c.name;
    EXPECT_EQ(HeaderOf(sent, "X-Forward-Authorization"), c.forwarded) << c.name;
    if (c.body) {
      EXPECT_EQ(sent.body, *c.body) << c.name;
    }
    if (c.tokenAfter) {
      EXPECT_EQ(requests.back().path, "/idp/token") << c.name;
    }
  }
  // Freed only after the loop, because the "proxy" case reads the pointer when it is called, not
  // when the table is built.
  delete[] reinterpret_cast<char*>(proxy);
}

TEST(AgentCoreOperations, ReplyFormsOfRegistrationGatewayAndStatus) {
  LogCapture log(QEL_LOG_ERR);
  // A sequence hands out one reply per request, so the order of the calls below is part of the
  // test. The three registration replies serve the three registration calls. Of the five status
  // replies the connect uses up the first; the other four go to `GetUpstreamStatus` twice and then
  // `GetEnrollmentInfo` twice. A status call added or moved would shift every later reply.
  AgentCoreRig rig(R"([
      {"method": "GET", "path": "/api/agent/v1/registration", "sequence": [
        {"json": {"cloud": false, "server": "", "tenantId": "t", "tenantUUID": "u"}},
        {"json": {"server": "s", "tenantId": "t", "tenantUUID": "u"}},
        {"json": {"cloud": true, "server": "s", "tenantId": "t", "tenantUUID": 5}}]},
      {"method": "GET", "path": "/api/agent/v1/registration/zmq", "raw": "null", "content_type": "application/json"},
      {"method": "GET", "path": "/api/agent/v1/status", "sequence": [
        {"json": {"location": "{location}"}},
        {"json": {"location": "{location}"}},
        {"json": {"upstream": {"online": true, "connected": true}}},
        {"json": {"enrollment": {"server": 7}}},
        {"json": {}}]}])");
  const auto client = Connected(rig);

  EXPECT_FALSE(client->IsRegistered()) << "an empty server";
  // The second reply lacks "cloud". That is a malformed reply with code 4, not a "false", and the
  // log quotes the body received.
  const QelErrorException noCloud = QelFailure([&] { client->IsRegistered(); });
  EXPECT_EQ(noCloud.Code(), 4u);
  EXPECT_EQ(log.Lines().back(),
            R"(level=err; message=registration response malformed '{"server": "s", "tenantId": "t", "tenantUUID": "u"})");
  // "cloud" is valid in this reply and is the only value asked for, yet the bad "tenantUUID" makes
  // the call fail: the reply is checked beyond the field wanted.
  EXPECT_THROW(client->RegistrationIsCloud(), std::runtime_error) << "a \"tenantUUID\" that is no text";

  size_t needed = 0;
  // Filled beforehand, so that a buffer the call never wrote to would fail the comparison with "".
  char buffer[8] = "x";
  client->RegistrationGetZmqGatewayAddress(buffer, sizeof buffer, &needed);
  EXPECT_STREQ(buffer, "");
  // A JSON `null` counts as an empty address, and the size needed is that of the terminator alone.
  EXPECT_EQ(needed, 1u);

  // A status without "upstream" is reported as "not registered", code 14, whereas a wrongly typed
  // enrollment below gives code 4 and a missing one a null pointer without any error.
  const QelErrorException noUpstream = QelFailure([&] { client->GetUpstreamStatus(); });
  EXPECT_EQ(noUpstream.Code(), 14u);
  EXPECT_EQ(noUpstream.Message(), "vossik is not registered");
  EXPECT_TRUE(client->GetUpstreamStatus().connected);
  EXPECT_EQ(QelFailure([&] { client->GetEnrollmentInfo(); }).Code(), 4u);
  EXPECT_EQ(client->GetEnrollmentInfo(), nullptr) << "no enrollment object";
}

TEST(AgentCoreOperations, BuffersAndNullArguments) {
  LogCapture log(QEL_LOG_ERR);
  AgentCoreRig rig;
  const auto client = Connected(rig);
  const std::string id = "agent-42";
  // Exactly one byte short: "agent-42" has 8 characters and needs 9 bytes with its terminator. The
  // call must fail with code 11, report 9 and write nothing, not even a truncated text.
  std::vector<char> exact(id.size(), '#');
  size_t needed = 0;
  EXPECT_EQ(QelFailure([&] { client->GetServerId(exact.data(), exact.size(), &needed); }).Code(), 11u);
  EXPECT_EQ(needed, id.size() + 1);
  EXPECT_EQ(std::string(exact.begin(), exact.end()), std::string(id.size(), '#')) << "untouched";
  std::vector<char> enough(id.size() + 1, '#');
  client->GetServerId(enough.data(), enough.size(), &needed);
  EXPECT_STREQ(enough.data(), "agent-42");
  // A null buffer is a bad argument, code 1, even with a size large enough; it does not serve as a
  // query for the size.
  EXPECT_EQ(QelFailure([&] { client->GetServerId(nullptr, 64, &needed); }).Code(), 1u);

  const std::size_t before = rig.Requests().size();
  // Each call has a required argument missing and must be refused with code 1 before anything goes
  // out. Some of the nulls are harmless: the one-time password and the third argument of
  // `RegisterRefreshToken` are also null in calls that succeed elsewhere.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { client->RegisterUserCredentials(nullptr, "p", nullptr, &Info); },
           [&] { client->RegisterToken(nullptr, &Info); },
           [&] { client->RegisterRefreshToken("rt", nullptr, nullptr, "srv", &Info); },
           [&] { client->RegisterEnrollmentToken("t", nullptr); },
           [&] { client->UnregisterUserCredentials("u", nullptr, nullptr, false); },
           [&] { client->UnregisterToken(nullptr, false); },
           [&] { client->VerifyAuthToken(nullptr, 0, nullptr, nullptr); },
           [&] { client->HttpRoundtrip(nullptr, nullptr, 0); },
       })
    EXPECT_EQ(QelFailure(call).Code(), 1u);
  EXPECT_EQ(rig.Requests().size(), before) << "nothing sent";
}

// Headers are whole "Name: value" lines. Members not set here, such as `retryPolicy`, keep the
// struct's defaults; a test that needs another policy changes the returned object.
qel_http_request_t RawRequest(const std::string& method, const std::string& path, const Strings& headers = {},
                              const std::string& body = "") {
  qel_http_request_t request;
  request.method = method;
  request.path = path;
  request.headers = headers;
  request.body = body;
  return request;
}

// The response of a raw exchange, or the error it threw.
std::tuple<Qel::HttpResponsePtr, std::optional<QelErrorException>> Roundtrip(QelClient& client,
                                                                              const qel_http_request_t& request,
                                                                              unsigned char throwErrors) {
  // Starts as null, so that a throw before anything is handed out leaves an empty pointer in the
  // result.
  qel_http_response_t* response = nullptr;
  try {
    client.HttpRoundtrip(&request, &response, throwErrors);
  } catch (const QelErrorException& e) {
    // The response is wrapped on this path too: one handed out along with an exception is then
    // owned, and visible to the tests that demand there be none.
    return {Qel::HttpResponsePtr(response), e};
  }
  return {Qel::HttpResponsePtr(response), std::nullopt};
}

TEST(AgentCoreOperations, RawExchangeAddsAuthorizationAndExpectation) {
  LogCapture log(QEL_LOG_DEBUG);
  AgentCoreRig rig;
  const auto client = Connected(rig);
  const std::string large(1536 * 1024, 'x');  // libcurl asks "Expect: 100-continue" for such a body

  // What libcurl does unless told otherwise.
  (void)rig.Connect()->PerformNoAnalyze(RawRequest("POST", "/api/agent/v1/env/proxy", {}, large));
  // The control for the checks below: it proves that this body is large enough to trigger the
  // header, so its absence later is the client's doing.
  EXPECT_EQ(HeaderOf(rig.Requests().back(), "Expect"), "100-continue");

  auto [got, error] = Roundtrip(*client, RawRequest("GET", "/api/agent/v1/id"), 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200u);
  EXPECT_EQ(got->request, "GET /api/agent/v1/id");
  // The space after the colon shows that the body is the reply's own text, not JSON parsed and
  // written again.
  EXPECT_EQ(got->body, R"({"id": "agent-42"})");
  EXPECT_NE(std::find(got->headers.begin(), got->headers.end(), "Content-Type: application/json"), got->headers.end());
  EXPECT_EQ(HeaderOf(rig.Requests().back(), "Authorization"), "Bearer access-1");
  EXPECT_TRUE(Logged(log, "level=dbg; message=auth header is not present and will be added automatically"));
  EXPECT_FALSE(Logged(log, "level=dbg; message=Expect header has to be present and will be added automatically"))
      << "a GET needs none";

  std::tie(got, error) = Roundtrip(*client, RawRequest("POST", "/api/agent/v1/env/proxy", {}, large), 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200u);
  EXPECT_EQ(HeaderOf(rig.Requests().back(), "Expect"), std::nullopt) << "the empty header suppresses it";
  // The whole body, 1,572,864 bytes, arrived although no "100-continue" was asked for.
  EXPECT_EQ(rig.Requests().back().body.size(), large.size());
  EXPECT_TRUE(Logged(log, "level=dbg; message=Expect header has to be present and will be added automatically"));

  // A new capture holds none of the lines logged above, so the word searched for below can come
  // only from this last exchange.
  LogCapture quiet(QEL_LOG_DEBUG);
  const std::size_t tokens = CountOf(rig, "POST", "/idp/token");
  std::tie(got, error) =
      Roundtrip(*client, RawRequest("PUT", "/api/agent/v1/units/x", {"Authorization: Bearer own", "Expect:"}), 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 204u);
  EXPECT_EQ(HeaderOf(rig.Requests().back(), "Authorization"), "Bearer own");
  // A caller that brings its own Authorization header costs no token request, and the header goes
  // out unchanged.
  EXPECT_EQ(CountOf(rig, "POST", "/idp/token"), tokens);
  for (const std::string& line : quiet.Lines()) EXPECT_EQ(line.find("automatically"), std::string::npos) << line;
}

TEST(AgentCoreOperations, RawExchangeReturnsOrThrowsErrorReplies) {
  LogCapture log(QEL_LOG_ERR);
  AgentCoreRig rig(R"([
      {"method": "GET", "path": "/core-error", "status": 500, "json": {"domain": "AGENT_CORE", "code": "BROKEN"}},
      {"method": "GET", "path": "/unauthorized", "status": 401, "json": {"domain": "AGENT_CORE", "code": "NO"}}])");
  const auto client = Connected(rig);
  struct Case {
    std::string name;
    qel_http_request_t request;
    unsigned char throwErrors;
    // Also selects the branch below: 0 means that no response may come back and `code` must match.
    unsigned status;  // of the response returned; 0: thrown
    unsigned code;    // of the error thrown
    std::size_t attempts;
    std::vector<std::int64_t> pauses;
  };
  // A budget of 1000 ms allows two pauses: the first takes 500, the next would double to 1000 but
  // only 500 are left. That makes three attempts.
  qel_http_request_t ownPolicy = RawRequest("GET", "/core-error");
  ownPolicy.retryPolicy.budgetMs = 1000;
  // Pauses under the default policy. They double from 500 to 4000; the next would be 8000 but is
  // cut to 7500, which brings the sum to 15000. Five pauses lie between six attempts.
  const std::vector<std::int64_t> all = {500, 1000, 2000, 4000, 7500};
  // Being asked to throw does not turn every error status into an exception: the 404 and the
  // repeated 401 still come back as responses, and only the agent core's 500 is thrown, once its
  // retries are used up. A 404 is not tried again; a 401 is tried once more, without a pause.
  const std::vector<Case> cases = {
      {"404", RawRequest("GET", "/nowhere"), 0, 404, 0, 1, {}},
      {"404 of another domain, asked to throw", RawRequest("GET", "/nowhere"), 1, 404, 0, 1, {}},
      {"500 of the agent core", RawRequest("GET", "/core-error"), 0, 500, 0, 6, all},
      {"500 of the agent core, asked to throw", RawRequest("GET", "/core-error"), 1, 0, 15, 6, all},
      {"the request's own policy", ownPolicy, 0, 500, 0, 3, {500, 500}},
      {"401 twice, asked to throw", RawRequest("GET", "/unauthorized"), 1, 401, 0, 2, {}},
  };
  for (const Case& c : cases) {
    // One clock per case, so that its pauses are not mixed with those of the cases before.
    const FakeClock caseClock;
    // Counted as a difference, because several cases ask for the same path and the rig's log is
    // never cleared.
    const std::size_t before = CountOf(rig, "GET", c.request.path);
    const std::size_t tokens = CountOf(rig, "POST", "/idp/token");
    auto [got, error] = Roundtrip(*client, c.request, c.throwErrors);
    if (c.status) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_FALSE(error) << c.name;
      EXPECT_EQ(got->status, c.status) << c.name;
      // The body of an error reply reaches the caller too, with the code the server gave.
      EXPECT_NE(got->body.find("code"), std::string::npos) << c.name;
    } else {
      EXPECT_FALSE(got) << c.name;
      ASSERT_TRUE(error) << c.name;
      EXPECT_EQ(error->Code(), c.code) << c.name;
    }
    EXPECT_EQ(CountOf(rig, "GET", c.request.path) - before, c.attempts) << c.name;
    EXPECT_EQ(caseClock.Pauses(), c.pauses) << c.name;
    // The 401 case fetches one new token between its two attempts; the other cases must keep the
    // one they have.
    EXPECT_EQ(CountOf(rig, "POST", "/idp/token") - tokens, c.status == 401 ? 1u : 0u) << c.name;
  }

  // No reply at all is thrown whatever the caller asked.
  rig.Stop();
  for (const unsigned char throwErrors : {0, 1}) {
    const FakeClock caseClock;
    // With its own Authorization header the exchange needs no token, so the error comes from this
    // request and not from a token fetch. Code 3 with HTTP status 0 marks that no reply was
    // received.
    auto [got, error] = Roundtrip(*client, RawRequest("GET", "/api/agent/v1/id", {"Authorization: Bearer own"}),
                                  throwErrors);
    EXPECT_FALSE(got);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code(), 3u);
    EXPECT_EQ(error->HttpStatus(), 0u);
  }
}

TEST(AgentCoreOperations, RawExchangeWhoseTokenFailsHandsOutNoReply) {
  // Created before the connect, so that the token's 31 s and the pauses run on the same clock.
  FakeClock clock;
  LogCapture log(QEL_LOG_ERR);
  // The token lasts 31 s: the first two attempts use it, the third must refresh it, and that fails.
  AgentCoreRig rig(R"([
      {"method": "POST", "path": "/idp/token", "sequence": [
          {"json": {"access_token": "access-1", "expires_in": 31}},
          {"status": 503, "json": {"domain": "UPSTREAM", "code": "DOWN"}}]},
      {"method": "GET", "path": "/core-error", "status": 500, "json": {"domain": "AGENT_CORE", "code": "BROKEN"}}])");
  const auto client = Connected(rig);
  auto [got, error] = Roundtrip(*client, RawRequest("GET", "/core-error"), 0);
  EXPECT_FALSE(got) << "the 500 of an earlier attempt is not this failure's reply";
  ASSERT_TRUE(error);
  // Thrown although `throwErrors` is 0, since the caller's own request has no final reply to
  // return. Status and domain are those of the token reply, 503 and "UPSTREAM", not of the earlier
  // 500.
  EXPECT_EQ(error->Code(), 15u);
  EXPECT_EQ(error->HttpStatus(), 503u);
  EXPECT_EQ(error->Domain(), "UPSTREAM");
  EXPECT_EQ(CountOf(rig, "GET", "/core-error"), 2u);
  // After the first pause 30.5 s of the token's 31 remain and it is still used; after the second,
  // at 1.5 s, only 29.5 s remain and it must be refreshed, well before it expires. The failed
  // refresh ends the exchange: no third GET and no further pause.
  EXPECT_EQ(clock.Pauses(), (std::vector<std::int64_t>{500, 1000}));
}

TEST(AgentCoreOperations, GlobalTokenRefreshesTheClientsTokenAfterA400) {
  const std::string ok = R"({"json": {"access_token": "%s", "expires_in": 3600}})";
  // Works on a copy, so the template keeps its "%s" for the next value.
  const auto token = [&](const std::string& value) {
    std::string reply = ok;
    return reply.replace(reply.find("%s"), 2, value);
  };
  const std::string badRequest = R"({"status": 400, "json": {"error": "invalid_grant"}})";
  struct Case {
    std::string name;
    Strings replies;  // of "/idp/token", the connect's first
    unsigned code;
    std::string global;
    std::size_t requests;
  };
  // The second case takes four token requests: the connect gets "access-1", its exchange is
  // refused with 400, the client fetches "access-2", and the exchange of that one yields
  // "global-2". The third case shows that there is only one such retry: the second 400 is thrown
  // as code 16.
  const std::vector<Case> cases = {
      {"accepted", {token("access-1"), token("global-1")}, 0, "global-1", 2},
      {"400, then accepted", {token("access-1"), badRequest, token("access-2"), token("global-2")}, 0, "global-2", 4},
      {"400 twice", {token("access-1"), badRequest, token("access-2"), badRequest}, 16, "", 4},
  };
  for (const Case& c : cases) {
    LogCapture log(QEL_LOG_WARN);
    std::string list;
    // The comma goes before every reply but the first, as a JSON array allows none at its end.
    for (const std::string& reply : c.replies) list += (list.empty() ? "" : ", ") + reply;
    AgentCoreRig rig(R"([{"method": "POST", "path": "/idp/token", "sequence": [)" + list + "]}]");
    const auto client = Connected(rig);
    // Runs once per case, in one branch or the other; a second run would add token requests and
    // upset the count below.
    const auto call = [&] {
      return Text([&](char* b, size_t s, size_t* n) { client->GetGlobalAuthToken(b, "sc", s, n); });
    };
    if (c.code) {
      const QelErrorException error = QelFailure([&] { call(); });
      EXPECT_EQ(error.Code(), c.code) << c.name;
      EXPECT_EQ(error.HttpStatus(), 400u) << c.name;
    } else {
      EXPECT_EQ(call(), c.global) << c.name;
    }
    std::vector<LoggedRequest> tokens;
    for (const LoggedRequest& r : rig.Requests())
      if (r.path == "/idp/token") tokens.push_back(r);
    ASSERT_EQ(tokens.size(), c.requests) << c.name;
    EXPECT_EQ(tokens[1].body, "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=access-1&scope=sc")
        << c.name;
    // The retry must exchange the token just fetched: request 2 obtains "access-2" with the
    // client's credentials, and request 3 carries it as the assertion instead of the refused
    // "access-1".
    if (c.requests == 4) {
      EXPECT_EQ(tokens[2].body, "grant_type=client_credentials&client_id=client-1&client_secret=secret-1") << c.name;
      EXPECT_EQ(tokens[3].body,
                "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=access-2&scope=sc")
          << c.name;
      EXPECT_TRUE(Logged(log, "level=warn; message=refreshing token and trying one more time...")) << c.name;
    }
    // A failed case has no global token that could have displaced the client's own, so it ends
    // here.
    if (c.code) continue;
    // The global token is the caller's: the client keeps its own.
    EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client->GetServerId(b, s, n); }), "agent-42");
    EXPECT_EQ(HeaderOf(rig.Requests().back(), "Authorization"), c.requests == 4 ? "Bearer access-2" : "Bearer access-1");
  }
}

// The counterpart of the global token: what `GetAuthToken` returns replaces the token the client
// uses from then on.
TEST(AgentCoreOperations, AuthTokenForAScopeBecomesTheClientsToken) {
  LogCapture log(QEL_LOG_ERR);
  AgentCoreRig rig(R"([{"method": "POST", "path": "/idp/token", "sequence": [
      {"json": {"access_token": "access-1", "expires_in": 3600}},
      {"json": {"access_token": "scoped-1", "expires_in": 3600}},
      {"json": {"access_token": "plain-1", "expires_in": 3600}}]}])");
  const auto client = Connected(rig);
  EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client->GetAuthToken(b, "sc", s, n); }), "scoped-1");
  EXPECT_EQ(rig.Requests().back().body, "grant_type=client_credentials&client_id=client-1&client_secret=secret-1&scope=sc");
  // A null scope leaves the parameter out altogether. The call fetches again although "scoped-1"
  // is good for an hour, so the token held is not reused here.
  EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client->GetAuthToken(b, nullptr, s, n); }), "plain-1");
  EXPECT_EQ(rig.Requests().back().body, "grant_type=client_credentials&client_id=client-1&client_secret=secret-1");
  EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client->GetServerId(b, s, n); }), "agent-42");
  // The last token fetched wins, even over one obtained for a scope.
  EXPECT_EQ(HeaderOf(rig.Requests().back(), "Authorization"), "Bearer plain-1");
}

TEST(AgentCoreOperations, VerifiesTokensWithTheIdentityServicesKeys) {
  LogCapture log(QEL_LOG_ERR);
  const JwtMint mint;
  // Ten minutes ahead of the real time, so the tokens do not expire while the test runs.
  const std::string expiry = std::to_string(std::time(nullptr) + 600);
  const std::string payload =
      R"({"exp": )" + expiry + R"(, "scope": [{"tid": "t1", "rn": "r1", "rp": "p1", "role": "admin"}, {"tid": "t2", "role": "user"}]})";
  picojson::object jwk;
  // Three tokens with the same payload: signed by "a" and naming "k1"; signed by "b" but still
  // naming "k1"; signed by "a" and naming no key. The key set maps "k1" to "a" and "k2" to "b", so
  // the second token's true key is on offer and only its wrong name makes it fail.
  const Strings tokens = mint.Mint({{"RS256", "a", R"({"kid": "k1"})", payload},
                                    {"RS256", "b", R"({"kid": "k1"})", payload},
                                    {"RS256", "a", "{}", payload}},
                                   &jwk);
  AgentCoreRig rig(R"([{"method": "GET", "path": "/idp/keys", "json": )" +
                   JwtMint::KeySet(jwk, {{"k1", "a", ""}, {"k2", "b", ""}}) + "}]");
  const auto client = Connected(rig);

  using Entry = std::tuple<std::string, std::string, std::string, std::string>;
  std::vector<Entry> entries;
  // Captures nothing and collects through `data` instead. Returning 1 accepts the entry but does
  // not end the walk: the second entry is expected to arrive as well.
  const Qel::ScopeDecision collect = [](const char* tid, const char* rn, const char* rp, const char* role,
                                        void* data) -> unsigned char {
    static_cast<std::vector<Entry>*>(data)->emplace_back(tid, rn, rp, role);
    return 1;
  };
  // The tail sits right behind the token, so verification succeeds only if the length is respected
  // and not the terminator.
  const std::string withTail = tokens[0] + "trailing bytes that are not part of it";
  client->VerifyAuthToken(withTail.c_str(), tokens[0].size(), collect, &entries);
  // The second entry has no "rn" or "rp"; the callback gets them as empty strings, never as null,
  // which a `std::string` could not be built from.
  EXPECT_EQ(entries, (std::vector<Entry>{{"t1", "r1", "p1", "admin"}, {"t2", "", "", "user"}}));
  EXPECT_EQ(rig.Requests().back().path, "/idp/keys");
  EXPECT_EQ(HeaderOf(rig.Requests().back(), "Authorization"), "Bearer access-1");

  EXPECT_EQ(QelFailure([&] { client->VerifyAuthToken(tokens[1].c_str(), tokens[1].size(), collect, &entries); }).Code(),
            9u)
      << "signed by another key than its kid names";
  client->VerifyAuthToken(tokens[2].c_str(), tokens[2].size(), nullptr, nullptr);  // no kid: the first key
  // The token itself is good, as the first call showed, but the callback refuses both entries.
  // That gives code 10, distinct from code 9 for a bad signature. With a null callback, as just
  // above, the scope does not decide.
  EXPECT_EQ(QelFailure([&] {
              client->VerifyAuthToken(tokens[0].c_str(), tokens[0].size(),
                                      [](const char*, const char*, const char*, const char*, void*) -> unsigned char {
                                        return 0;
                                      },
                                      nullptr);
            }).Code(),
            10u)
      << "no scope entry accepted";
  // Ten bytes end inside the token's first part, so this is an `std::invalid_argument` about its
  // form and not a failed signature.
  EXPECT_THROW(client->VerifyAuthToken(tokens[0].c_str(), 10, nullptr, nullptr), std::invalid_argument)
      << "only the first `length` bytes are the token";
}

}  // namespace
