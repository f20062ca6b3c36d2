/*
 * Runs connections to the agent core against a local rig and checks both ends: what the caller
 * gets and what the rig logged. Creating a connection asks for the status over the Unix socket and
 * takes the location from the reply. Later requests go to that location unless they ask for the
 * socket, so the first entry in a rig's log is the location request. Failures arrive as
 * QelErrorException, which QelFailure hands back for a look at its code, status and text.
 * Qel::GlobalSettings is shared by the whole process, and the tests change it only while a
 * LogCapture is alive.
 */
#include "qel/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "qel/api_replies.h"
#include "qel/api_requests.h"
#include "qel/base64.h"
#include "qel/error_reply.h"
#include "tests/qel/agent_core_rig.h"
#include "tests/qel/log_capture.h"
#include "tests/qel/qel_failure.h"
#include "tests/rigs/h2_endpoint.h"
#include "tests/rigs/failing_allocation.h"
#include "tests/rigs/https_rig.h"

namespace {

using Qel::QelErrorException;
using Qel::QelRequest;
using TestSupport::ScopedVariable;

// By default the request goes to the location found on connecting; overSocket sends it through the
// Unix socket instead.
QelRequest Request(const std::string& method, const std::string& path, bool overSocket = false) {
  QelRequest request;
  request.method = method;
  request.path = path;
  request.useUnixSocket = overSocket;
  return request;
}

// Compares whole lines, so a header with another value or with more text after it does not count.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind from position 0 can match only at the start. This suits checks that a header is absent,
// whatever its value, and lines whose end is left open.
bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(AgentCoreConnection, FindsTheLocationOverTheSocketThenSendsThere) {
  AgentCoreRig rig;
  LogCapture log(QEL_LOG_INFO);
  const auto connection = rig.Connect("unit-a");
  EXPECT_EQ(connection->GetQelLocation(), rig.Location());
  EXPECT_TRUE(HasLine(log.Lines(), "level=inf; message=vossik location: " + rig.Location()));

  EXPECT_EQ(Qel::ParseServerId(connection->Perform(Qel::CreateServerIdRequest("tok"))), "agent-42");
  // Perform returns the body alone, PerformNoAnalyze the whole response with its status and
  // request line.
  EXPECT_EQ(connection->PerformNoAnalyze(Request("GET", "/api/agent/v1/id", true)).request, "GET /api/agent/v1/id");

  const std::vector<LoggedRequest> requests = rig.Requests();
  // Stops the test on a wrong count, because the lines below index the list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].transport, "unix");
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/agent/v1/status");
  EXPECT_TRUE(HasLine(requests[0].headers, "User-Agent: qel-c/1.0"));
  EXPECT_TRUE(HasLine(requests[0].headers, "X-Unit-Name: unit-a"));
  // The location is asked for before a token is in play, so the status request carries none.
  EXPECT_FALSE(HasLineStartingWith(requests[0].headers, "Authorization"));
  EXPECT_EQ(requests[1].transport, "tcp") << "requests go to the announced location";
  EXPECT_TRUE(HasLine(requests[1].headers, "Host: " + rig.Location().substr(7)));
  EXPECT_EQ(requests[2].transport, "unix");
}

// The argument wins over the environment, and the environment over the settings. An empty text
// counts as not given, so the third case falls through an empty argument and an empty variable to
// "settings-unit".
TEST(AgentCoreConnection, UnitNameFromArgumentEnvironmentOrSettings) {
  AgentCoreRig rig;
  struct Case {
    std::string unit;
    // none: the variable is not set
    std::optional<std::string> environment;
    std::string settings;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"given", std::string("env-unit"), "settings-unit", "given"},
      {"", std::string("env-unit"), "settings-unit", "env-unit"},
      {"", std::string(""), "settings-unit", "settings-unit"},
      {"", std::nullopt, "settings-unit", "settings-unit"},
      {"", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    LogCapture settings(QEL_LOG_ERR);
    Qel::GlobalSettings.unitName = c.settings;
    ScopedVariable variable("VOSSIK_CONNECT_UNIT_NAME", c.environment);
    const auto connection = Qel::CreateQelConnection(c.unit, rig.SocketPath(), 1);
    EXPECT_EQ(connection->GetUnitName(), c.expected);
    // The last request is the one the connection sent to find the location, so the unit name has
    // to be known before that.
    const std::vector<std::string> headers = rig.Requests().back().headers;
    if (c.expected.empty())
      EXPECT_FALSE(HasLineStartingWith(headers, "X-Unit-Name")) << "no line for an empty unit name";
    else
      EXPECT_TRUE(HasLine(headers, "X-Unit-Name: " + c.expected));
  }
}

// A header value with CR, LF or NUL would end its line and start headers of its own: the unit name
// (argument, environment, settings) and a caller's header lines are refused with error 6 before
// anything reaches the agent core.
TEST(AgentCoreConnection, HeaderValuesThatWouldSplitTheirLineAreRefused) {
  AgentCoreRig rig;
  // The last value needs its length, since a string built from a plain literal ends at the first
  // NUL. 16 covers "unit", the NUL, the ten characters of "X-Injected" and the literal's closing
  // NUL.
  const std::vector<std::string> values = {"unit\r\nX-Injected: 1", "unit\nX-Injected: 1", "unit\rX",
                                           std::string("unit\0X-Injected", 16)};
  for (const std::string& value : values) {
    // The rig serves all the values and its log keeps growing, so the count is taken anew in each
    // round.
    const std::size_t before = rig.Requests().size();
    LogCapture settings(QEL_LOG_ERR);
    if (value.find('\0') == std::string::npos) {  // the environment cannot hold one
      ScopedVariable variable("VOSSIK_CONNECT_UNIT_NAME", value);
      EXPECT_EQ(QelFailure([&] { Qel::CreateQelConnection("", rig.SocketPath(), 1); }).Code(), 6u);
    }
    Qel::GlobalSettings.unitName = value;
    EXPECT_EQ(QelFailure([&] { Qel::CreateQelConnection("", rig.SocketPath(), 1); }).Code(), 6u);
    // The value has to leave the settings, so that the next refusal can come from the argument
    // alone.
    Qel::GlobalSettings.unitName.clear();
    EXPECT_EQ(QelFailure([&] { Qel::CreateQelConnection(value, rig.SocketPath(), 1); }).Code(), 6u);
    const auto connection = rig.Connect("unit");
    QelRequest raw = Request("GET", "/api/agent/v1/id", true);
    raw.headers = {"X-Caller: " + value};
    const QelErrorException error = QelFailure([&] { connection->PerformNoAnalyze(raw); });
    EXPECT_EQ(error.Code(), 6u);
    // The error text leaves the value out, so its line break does not get into whatever prints the
    // message.
    EXPECT_EQ(error.Message().find(value), std::string::npos) << error.Message();
    // Of the attempts in this round only rig.Connect reaches the socket, which makes the count one
    // higher.
    EXPECT_EQ(rig.Requests().size(), before + 1) << "only the good connection's location request";
    for (const LoggedRequest& request : rig.Requests())
      EXPECT_FALSE(HasLineStartingWith(request.headers, "X-Injected")) << value;
  }
}

TEST(AgentCoreConnection, SocketBelowTheAgentHome) {
  AgentCoreRig rig;
  {
    LogCapture settings(QEL_LOG_ERR);
    Qel::GlobalSettings.homePath = rig.Home();
    // An empty socket path makes the connection look for the socket below the agent home, which
    // comes from the settings here and from VOSSIK_HOME further down.
    EXPECT_EQ(Qel::CreateQelConnection("u", "", 1)->GetQelLocation(), rig.Location());
  }
  // The slash at the end of the home must still lead to the same socket.
  ScopedVariable home("VOSSIK_HOME", rig.Home() + "/");
  EXPECT_EQ(Qel::CreateQelConnection("u", "", 1)->GetQelLocation(), rig.Location());
}

// The first table tests the decision alone; the second shows what a connection does with it when
// the rig announces such a location.
TEST(AgentCoreConnection, OnlyLoopbackLocationsAreUsed) {
  struct Case {
    std::string location;
    bool used;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.9.8.7:1/base/", true},
      {"https://localhost:8443", true},
      {"http://LOCALHOST", true},
      {"http://[::1]:8080", true},
      {"127.0.0.1:8080", true},
      {"http://user:pw@127.0.0.1:1", true},
      {"http://192.0.2.10:8080", false},
      {"http://agent.example.test", false},
      {"http://127.0.0.1.example.test", false},
      {"http://localhost.example.test", false},
      {"http://127.0.0.1@192.0.2.10/", false},
      {"http://[::2]:8080", false},
      {"http://[::ffff:192.0.2.10]", false},
      {"http://10.0.0.1#@127.0.0.1", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"gopher://localhost/", false},
      {"http://", false},
      {"not a url at all", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Qel::IsLoopbackLocation(c.location), c.used) << c.location;

  // Against the rig: a refused location gets nothing.
  for (const Case& c : std::vector<Case>{{"http://[::1]:8080", true},
                                         {"http://192.0.2.10:8080", false},
                                         {"http://127.0.0.1@192.0.2.10/", false},
                                         {"file:///etc/passwd", false}}) {
    // The third argument is the location that the rig puts into its status reply.
    AgentCoreRig rig("", {}, c.location);
    LogCapture log(QEL_LOG_ERR);
    if (c.used) {
      // Connecting only reads the location and sends nothing there, so no server has to listen at
      // that address.
      EXPECT_EQ(rig.Connect()->GetQelLocation(), c.location);
      continue;
    }
    const QelErrorException error = QelFailure([&] { rig.Connect(); });
    // A refused location is reported like a status reply without one, with code 4 and the reply's
    // body as the message.
    EXPECT_EQ(error.Code(), 4u) << c.location;
    EXPECT_NE(error.Message().find("\"location\""), std::string::npos) << "the status body: " << error.Message();
    EXPECT_TRUE(
        HasLine(log.Lines(), "level=err; message=vossik location '" + c.location + "' is not a loopback address"))
        << c.location;
    // The one request is the status request over the socket.
    EXPECT_EQ(rig.Requests().size(), 1u) << "nothing is sent to " << c.location;
  }
}

// Every loopback address is the agent core's own machine, also one that a proxy bypass list does not
// name: the client secret never goes through the environment's proxy.
TEST(AgentCoreConnection, NoRequestGoesThroughTheEnvironmentsProxy) {
  TestRigs::HttpsRig proxy;  // its plain listener logs whatever a client sends it as to a proxy
  ScopedVariable http("http_proxy", proxy.HttpUrl(""));
  ScopedVariable all("ALL_PROXY", proxy.HttpUrl(""));
  // The last argument is the address the rig listens on, a loopback address other than the usual
  // 127.0.0.1.
  AgentCoreRig rig("", {}, std::nullopt, "", "127.0.0.2");
  const auto connection = rig.Connect();
  EXPECT_EQ(connection->PerformNoAnalyze(Qel::CreateTokenRequest("client-1", "secret-1", "")).status, 200u);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(proxy.Requests().empty()) << proxy.Requests().front().path << " " << proxy.Requests().front().body;
  // The location request and the token request. The second has to show up here, or an empty proxy
  // log would prove nothing.
  ASSERT_EQ(rig.Requests().size(), 2u);
  EXPECT_EQ(rig.Requests()[1].transport, "tcp");
  EXPECT_EQ(rig.Requests()[1].body, "grant_type=client_credentials&client_id=client-1&client_secret=secret-1");
}

TEST(AgentCoreConnection, EmptyLocationMeansLocalhost) {
  AgentCoreRig rig("", {}, std::string(""));
  LogCapture log(QEL_LOG_DEBUG);
  const auto connection = rig.Connect();
  EXPECT_EQ(connection->GetQelLocation(), "");
  // Goes over the socket, so the URL needs no address to connect to; the missing host shows only
  // as "localhost" in the Host header.
  EXPECT_EQ(connection->PerformNoAnalyze(Request("GET", "/api/agent/v1/id", true)).status, 200u);
  EXPECT_TRUE(HasLine(log.Lines(), "level=dbg; message=performing GET request to /api/agent/v1/id"));
  EXPECT_TRUE(HasLine(rig.Requests().back().headers, "Host: localhost"));
}

// The status is judged before the body: the 500 reply has a good location and still fails with 15.
// A reply that is an array is valid JSON, but no object, so it counts as unparsable with nothing
// after the colon. A redirect is no location either and gives 4.
TEST(AgentCoreConnection, StatusRepliesWithoutAUsableLocation) {
  struct Case {
    std::string route;  // the status reply
    unsigned code;
    std::string logLine;  // empty: not checked
  };
  const std::vector<Case> cases = {
      {R"({"json": {"location": 5}})", 4, R"(can't find 'location' field in json '{"location": 5}')"},
      {R"({"json": {"upstream": {}}})", 4, R"(can't find 'location' field in json '{"upstream": {}}')"},
      {R"({"raw": "<html>"})", 4, "can't parse json '<html>': syntax error at line 1 near: <html>"},
      {R"({"json": ["http://127.0.0.1"]})", 4, "can't parse json '[\"http://127.0.0.1\"]': "},
      {R"({"raw": ""})", 4, "can't parse json '': syntax error at line 1 near: "},
      {R"({"status": 500, "json": {"location": "http://127.0.0.1:1"}})", 15, ""},
      {R"({"status": 302, "raw": ""})", 4, ""},
  };
  // One status reply per connection.
  std::string replies;
  for (const Case& c : cases) replies += (replies.empty() ? "" : ", ") + c.route;
  // The replies are handed out in order, one for each Connect below, so both loops have to walk
  // the cases in the same order.
  AgentCoreRig rig(R"([{"method": "GET", "path": "/api/agent/v1/status", "sequence": [)" + replies + "]}]");
  for (const Case& c : cases) {
    // A capture for each round, so that a line logged by an earlier case cannot satisfy this one.
    LogCapture log(QEL_LOG_ERR);
    const QelErrorException error = QelFailure([&] { rig.Connect(); });
    EXPECT_EQ(error.Code(), c.code) << c.route;
    if (!c.logLine.empty()) {
      EXPECT_TRUE(HasLine(log.Lines(), "level=err; message=" + c.logLine)) << c.route;
    }
  }
  AgentCoreRig broken("", {"wrong-json"});
  EXPECT_EQ(QelFailure([&] { broken.Connect(); }).Code(), 4u);
}

TEST(AgentCoreConnection, TransferFailures) {
  {
    // A Unix socket path has room for only about a hundred bytes, so the directory needs a short
    // name.
    const TestSupport::TempDir nowhere = ShortTempDir();
    LogCapture log(QEL_LOG_ERR);
    const QelErrorException error = QelFailure([&] { Qel::CreateQelConnection("u", nowhere / "none.sock", 1); });
    EXPECT_EQ(error.Code(), 3u);
    // No reply came, so there is no HTTP status to report and it stays 0.
    EXPECT_EQ(error.HttpStatus(), 0u);
    // The logged text is the exception's own message. The path keeps its leading slash behind
    // another one, hence the "//".
    EXPECT_TRUE(HasLine(log.Lines(), "level=err; message=failed to perform request GET //api/agent/v1/status: '" +
                                         error.Message() + "'"));
  }
  {
    AgentCoreRig rig("", {"close@/api/agent/v1/id"});
    const auto connection = rig.Connect();
    EXPECT_EQ(QelFailure([&] { connection->Perform(Qel::CreateServerIdRequest("t")); }).Code(), 3u);
    // A method the connection does not know is an argument error, code 6, and not a failed
    // transfer, code 3.
    const QelErrorException method = QelFailure([&] { connection->Perform(Request("OPTIONS", "/x")); });
    EXPECT_EQ(method.Code(), 6u);
    EXPECT_EQ(method.Message(), "Invalid argument is provided");
  }
  {
    AgentCoreRig rig("", {"http09@/api/agent/v1/id"});
    const auto connection = rig.Connect();
    EXPECT_EQ(QelFailure([&] { connection->Perform(Qel::CreateServerIdRequest("t")); }).Code(), 13u)
        << "HTTP/0.9 replies are refused";
    // Setting the variable is not enough: "0" and "x" still refuse such a reply, while "2" below
    // allows it. It takes effect on a connection that already exists.
    for (const char* value : {"0", "x"}) {
      ScopedVariable allow("VOSSIK_CONNECT_HTTP09", std::string(value));
      EXPECT_EQ(QelFailure([&] { connection->Perform(Qel::CreateServerIdRequest("t")); }).Code(), 13u) << value;
    }
    ScopedVariable allow("VOSSIK_CONNECT_HTTP09", std::string("2"));
    EXPECT_EQ(connection->PerformNoAnalyze(Qel::CreateServerIdRequest("t")).body, R"({"id": "agent-42"})");
  }
}

TEST(AgentCoreConnection, SilentAgentCoreEndsByTheLowSpeedLimit) {
  LogCapture log(QEL_LOG_ERR);
  // One second keeps the test short: a transfer that brings no data for that long is given up.
  Qel::GlobalSettings.agentCoreLowSpeedTimeS = 1;
  {
    AgentCoreRig rig("", {"silent@/api/agent/v1/id"});
    const auto connection = rig.Connect();
    const QelErrorException error = QelFailure([&] { connection->Perform(Qel::CreateServerIdRequest("t")); });
    EXPECT_EQ(error.Code(), 3u);
    EXPECT_NE(error.Message().find("too slow"), std::string::npos) << error.Message();
    EXPECT_TRUE(HasLine(
        log.Lines(), "level=err; message=failed to perform request GET //api/agent/v1/id: '" + error.Message() + "'"))
        << "no time-out part: the request has none of its own";

    QelRequest timed = Qel::CreateServerIdRequest("t");
    // 300 ms end before the low speed limit of one second, so this failure is the request's own
    // time-out, and the log line names it.
    timed.timeoutMs = 300;
    const QelErrorException timedOut = QelFailure([&] { connection->Perform(timed); });
    EXPECT_EQ(timedOut.Code(), 3u);
    EXPECT_TRUE(HasLine(log.Lines(),
                        "level=err; message=failed to perform request GET //api/agent/v1/id (with "
                        "timeout 300ms): '" +
                            timedOut.Message() + "'"));
  }
  // Without a path the rig is silent on every request, so connecting itself has to end by the
  // limit.
  AgentCoreRig mute("", {"silent"});
  EXPECT_EQ(QelFailure([&] { mute.Connect(); }).Code(), 3u) << "the location request too";
}

TEST(AgentCoreConnection, AbortEndsRunningTransfersWithCode12) {
  AgentCoreRig rig("", {"silent@/api/agent/v1/id"});
  const auto connection = rig.Connect();
  // Written by the thread and read only after join, so it needs no lock.
  unsigned code = 0;
  std::thread transfer(
      [&] { code = QelFailure([&] { connection->Perform(Qel::CreateServerIdRequest("t")); }).Code(); });
  // The two are the location request and the one in the thread. An abort before the second has
  // arrived might find no transfer to end.
  EXPECT_TRUE(rig.AwaitRequests(2)) << "the rig got no request";
  connection->AbortRunningRequests();
  transfer.join();
  EXPECT_EQ(code, 12u);
  // An abort ends the transfers that run at that time; the connection stays usable for later ones.
  EXPECT_EQ(connection->PerformNoAnalyze(Request("GET", "/api/agent/v1/status")).status, 200u)
      << "the drain ends when the handle is back";

  // The request's own progress callback can abort too.
  QelRequest request = Request("GET", "/api/agent/v1/status");
  int calls = 0;
  request.progressUserData = &calls;
  // A lambda without captures, so the counter comes in through progressUserData and has to outlive
  // the request.
  request.progressCallback = [](std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::uint8_t* abort,
                                void* user) {
    ++*static_cast<int*>(user);
    *abort = 1;
  };
  EXPECT_EQ(QelFailure([&] { connection->Perform(request); }).Code(), 12u);
  // libcurl decides how often it reports progress, so only a lower bound is certain.
  EXPECT_GE(calls, 1);
}

TEST(AgentCoreConnection, RefreshLocationKeepsTheOldOneOnFailure) {
  AgentCoreRig first;
  const auto connection = first.Connect();
  const std::string old = connection->GetQelLocation();
  first.Stop();
  // The stored location changes only after a good reply, so a failed refresh leaves the connection
  // with the address it had.
  EXPECT_EQ(QelFailure([&] { connection->RefreshLocation(); }).Code(), 3u);
  EXPECT_EQ(connection->GetQelLocation(), old);

  // Another agent core on the same socket, announcing another address.
  AgentCoreRig second("", {}, std::string("http://localhost:1"), first.SocketPath());
  LogCapture log(QEL_LOG_INFO);
  connection->RefreshLocation();
  EXPECT_EQ(connection->GetQelLocation(), "http://localhost:1");
  EXPECT_TRUE(HasLine(log.Lines(), "level=inf; message=Refreshed vossik location: http://localhost:1"));
}

TEST(AgentCoreConnection, ErrorRepliesAreRead) {
  // The first route has a well-formed error, the second the same members with the wrong types. The
  // others differ in the declared content type and in the body: empty, broken, plain text.
  const std::string routes = R"([
    {"method": "GET", "path": "/api/agent/v1/registration", "status": 404,
     "json": {"domain": "AGENT_CORE", "code": "AGENT_NOT_REGISTERED", "debug": {"msg": "no registration"},
              "context": {"s": "text", "n": null, "o": {"k": [1, true]}, "i": 7}}},
    {"method": "GET", "path": "/api/agent/v1/registration/zmq", "status": 429, "headers": {"Retry-After": "3"},
     "json": {"domain": 5, "code": ["x"], "debug": "flat", "context": "none"}},
    {"method": "GET", "path": "/empty", "status": 503, "content_type": "application/json", "raw": ""},
    {"method": "GET", "path": "/garbled", "status": 400, "content_type": "application/json", "raw": "{oops"},
    {"method": "GET", "path": "/plain", "status": 403, "content_type": "text/plain", "raw": "denied"},
    {"method": "GET", "path": "/later", "status": 503, "headers": {"Retry-After": "99999999999999999"}, "raw": ""}
  ])";
  AgentCoreRig rig(routes, {"wrong-content-type@/typed", "401-then-success@/idp/token"});
  const auto connection = rig.Connect();
  LogCapture log(QEL_LOG_ERR);

  const QelErrorException registration =
      QelFailure([&] { connection->Perform(Qel::CreateGetRegistrationInfoRequest("t")); });
  EXPECT_EQ(registration.Code(), 16u);
  EXPECT_EQ(registration.HttpStatus(), 404u);
  EXPECT_EQ(registration.Request(), "GET /api/agent/v1/registration");
  EXPECT_EQ(registration.Domain(), "AGENT_CORE");
  EXPECT_EQ(registration.CodeString(), "AGENT_NOT_REGISTERED");
  EXPECT_EQ(registration.DebugMessage(), "no registration");
  // Texts stay as they are, other values become their JSON text, as 7 does "7", and null is left
  // out, so "n" has no entry.
  EXPECT_EQ(registration.Context(),
            (std::map<std::string, std::string>{{"s", "text"}, {"o", R"({"k":[1,true]})"}, {"i", "7"}}));
  EXPECT_NE(registration.Message().find("AGENT_NOT_REGISTERED"), std::string::npos) << "the body is the message";
  // The converted error has a code of its own: 14 here, where the exception says 16.
  EXPECT_EQ(registration.ToQelError()->code, 14u);

  const QelErrorException throttled = QelFailure([&] { connection->Perform(Qel::CreateZmqGatewayRequest("t")); });
  // The header counts seconds: 3 gives 3000. For the longer delay below, the largest number of
  // whole seconds that fits a signed 64-bit count of milliseconds is 9223372036854775, which gives
  // the expected value with 000 at its end.
  EXPECT_EQ(throttled.RetryAfterMs(), 3000);
  // A delay whose milliseconds do not fit is clamped, not overflowed.
  EXPECT_EQ(QelFailure([&] { connection->Perform(Request("GET", "/later")); }).RetryAfterMs(), 9223372036854775000);
  EXPECT_EQ(throttled.Code(), 16u);
  // The joined text is empty only if all three parts are. A member of the wrong type is passed
  // over and does not spoil the report of the HTTP error.
  EXPECT_EQ(throttled.Domain() + throttled.CodeString() + throttled.DebugMessage(), "") << "members of other types";
  EXPECT_TRUE(throttled.Context().empty());

  const QelErrorException empty = QelFailure([&] { connection->Perform(Request("GET", "/empty")); });
  // 503 gives the same code as the 500 and 502 replies elsewhere in these tests.
  EXPECT_EQ(empty.Code(), 15u);
  EXPECT_EQ(empty.CodeString(), "") << "declared as JSON, but no body";

  const QelErrorException garbled = QelFailure([&] { connection->Perform(Request("GET", "/garbled")); });
  // A body that does not parse is logged, but the caller still gets the HTTP failure and no parse
  // error in its place.
  EXPECT_EQ(garbled.CodeString(), "");
  EXPECT_TRUE(HasLine(log.Lines(), "level=err; message=can't parse json '{oops': syntax error at line 1 near: oops"));

  const QelErrorException plain = QelFailure([&] { connection->Perform(Request("GET", "/plain")); });
  EXPECT_EQ(plain.Code(), 5u);
  EXPECT_EQ(plain.CodeString(), "403") << "not declared as JSON: the status";
  EXPECT_EQ(plain.Message(), "denied");

  const QelErrorException typed = QelFailure([&] { connection->Perform(Request("GET", "/typed")); });
  EXPECT_EQ(typed.CodeString(), "404") << "a charset parameter: not read as JSON";
  EXPECT_EQ(typed.Domain(), "");

  const QelRequest token = Qel::CreateTokenRequest("id", "secret", "");
  // The rig rejects the first token request and grants the second, so the order of the two calls
  // matters. The same request object serves both.
  const QelErrorException rejected = QelFailure([&] { connection->Perform(token); });
  EXPECT_TRUE(Qel::IsInvalidClient(rejected));
  EXPECT_EQ(rejected.Code(), 5u);
  EXPECT_EQ(Qel::ParseToken(connection->Perform(token)).accessToken, "access-1") << "then success";
}

// The header line has to match letter for letter, so another case in its name, a parameter, a
// blank at the end or a missing blank after the colon all make the body plain text. The code
// string is then the HTTP status, "502", and the domain is empty.
TEST(ErrorReply, OnlyTheExactJsonContentTypeIsRead) {
  const std::string body = R"({"domain": "AGENT_CORE", "code": "DEPENDENCY_ERROR"})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Content-Type: application/json", "DEPENDENCY_ERROR"},
      {"content-type: application/json", "502"},
      {"Content-Type: application/json; charset=utf-8", "502"},
      {"Content-Type: application/json ", "502"},
      {"Content-Type:application/json", "502"},
  };
  for (const auto& [header, codeString] : cases) {
    // The header list holds the lines as they arrive, with the status line first and the empty
    // line last, so the content type has to be found among them.
    const Qel::QelResponse response("POST", "/x", 502, body, {"HTTP/1.1 502 Bad Gateway", header, ""}, 0);
    EXPECT_EQ(Qel::ParseErrorResponse(response).codeString, codeString) << header;
    const QelErrorException error = QelFailure([&] { response.ThrowIfFailed(); });
    EXPECT_EQ(error.CodeString(), codeString);
    EXPECT_EQ(error.Code(), 15u);
    EXPECT_STREQ(error.what(), ("\n\tError Code: 15\n\tDomain: " +
                                std::string(codeString == "502" ? "" : "AGENT_CORE") + "\n\tCode: " + codeString +
                                "\n\tURL: POST /x\n\tHTTP Status: 502\n\tBody: " + body + "\n\tDebug Message: ")
                                   .c_str());
  }
  // Both ends of the success range, 200 and 299, are accepted.
  for (unsigned status : {200u, 204u, 299u}) {
    const Qel::QelResponse response("GET", "/x", status, "", {}, 0);
    EXPECT_NO_THROW(response.ThrowIfFailed()) << status;
  }
  // The neighbours of that range fail with 4, the code for a reply that is neither a success nor
  // an HTTP error.
  for (unsigned status : {0u, 199u, 300u}) {
    const Qel::QelResponse response("GET", "/x", status, "", {}, 0);
    EXPECT_EQ(QelFailure([&] { response.ThrowIfFailed(); }).Code(), 4u) << status;
  }
}

TEST(AgentCoreConnection, SocketConnectionsAreReusedOnlyWhenAllowed) {
  AgentCoreRig rig;
  const auto connection = Qel::CreateQelConnection("u", rig.SocketPath(), 1);
  // Sends two requests and tells whether they shared one connection, by the connection the rig
  // noted for each. Only the last two log entries count, so calls can follow one another on the
  // same rig.
  const auto twoRequests = [&](bool overSocket) {
    for (int i = 0; i < 2; ++i) (void)connection->Perform(Request("GET", "/api/agent/v1/id", overSocket));
    const std::vector<LoggedRequest> requests = rig.Requests();
    return requests[requests.size() - 1].connection == requests[requests.size() - 2].connection;
  };
  // By default a request over the socket does not leave a connection for the next one.
  EXPECT_FALSE(twoRequests(true));
  EXPECT_TRUE(twoRequests(false)) << "connections to the location stay open";
  {
    // "0" means the same as an unset variable, "1" allows reuse. Both take effect on the existing
    // connection object.
    ScopedVariable reuse("VOSSIK_REUSE_UNIX_SOCKETS", std::string("0"));
    EXPECT_FALSE(twoRequests(true));
  }
  ScopedVariable reuse("VOSSIK_REUSE_UNIX_SOCKETS", std::string("1"));
  EXPECT_TRUE(twoRequests(true));
}

TEST(AgentCoreConnection, RedirectsAreFollowedOnlyWhenAsked) {
  AgentCoreRig rig(R"([{"method": "GET", "path": "/moved", "status": 302, "headers": {"Location": "/api/agent/v1/id"},
                         "raw": ""}])");
  const auto connection = rig.Connect();
  // Left alone, a redirect is a failure for Perform, as its status is not in the success range.
  EXPECT_EQ(QelFailure([&] { connection->Perform(Request("GET", "/moved")); }).HttpStatus(), 302u);
  // The variable's presence is what counts here: even "0" makes the redirect followed, so the
  // reply is that of /api/agent/v1/id.
  ScopedVariable follow("VOSSIK_FOLLOW_REDIRECT", std::string("0"));
  EXPECT_EQ(connection->Perform(Request("GET", "/moved")), R"({"id": "agent-42"})");
}

TEST(AgentCoreConnection, MethodsAndBodies) {
  AgentCoreRig rig(R"([{"method": "PATCH", "path": "/p", "json": {}}, {"method": "HEAD", "path": "/h", "raw": ""},
                        {"method": "POST", "path": "/p", "json": {}}])");
  const auto connection = rig.Connect();
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"PATCH", "/p"}, {"HEAD", "/h"}, {"POST", "/p"}}) {
    QelRequest request = Request(method, path);
    // HEAD goes without a body. For the others 100000 bytes are enough to show a body that was cut
    // or sent twice, as the rig's copy is compared in full.
    request.body = method == "HEAD" ? "" : std::string(100000, 'b');
    EXPECT_EQ(connection->PerformNoAnalyze(request).status, 200u) << method;
    const LoggedRequest logged = rig.Requests().back();
    EXPECT_EQ(logged.method, method);
    EXPECT_EQ(logged.body, request.body) << method;
  }
}

TEST(AgentCoreConnection, DebugLinesShowRequestsAndLibcurlText) {
  AgentCoreRig rig;
  const auto connection = rig.Connect();
  // Starts after connecting, so the lines belong to the one request below.
  LogCapture log(QEL_LOG_DEBUG);
  (void)connection->Perform(Qel::CreateServerIdRequest("secret-token"));
  const std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(HasLine(lines, "level=dbg; message=performing GET request to " + rig.Location() + "/api/agent/v1/id"));
  // The handle's address marks a line as libcurl's own text, so this shows that such text reaches
  // the log at all.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find(" (cURL handle 0x") != std::string::npos; }));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("secret-token"), std::string::npos) << "headers are not logged: " << line;
    // libcurl ends its texts with a line feed, which has to go before the handle is added, or one
    // message would take two lines.
    EXPECT_EQ(line.find("\n (cURL handle"), std::string::npos) << "the line end is removed";
  }
}

// Over HTTP/2 libcurl echoes the request headers in its information text, which the debug log carries:
// the client's Basic credentials and a bearer token show only as their lengths there.
TEST(AgentCoreConnection, DebugLinesHideCredentialsEchoedOverHttp2) {
  TestRigs::H2Endpoint endpoint;
  AgentCoreRig rig("", {}, endpoint.Url(""));
  const auto connection = rig.Connect();
  LogCapture log(QEL_LOG_DEBUG);
  // Keeps the transfer from ending in a certificate check, before the headers this test is about
  // are sent.
  Qel::GlobalSettings.verifyPeer = false;
  QelRequest request = Request("POST", "/idp/token");
  request.user = "client-1";
  request.password = "secret-1";
  request.headers = {"Cookie: sid=c00kie-value"};
  // The time-out is what ends the transfer, after the headers have gone out and been echoed.
  request.timeoutMs = 1500;
  EXPECT_EQ(QelFailure([&] { connection->Perform(request); }).Code(), 3u) << "the endpoint never answers";
  QelRequest bearer = Qel::CreateServerIdRequest("SECRET-TOKEN-123");
  bearer.timeoutMs = 1500;
  EXPECT_EQ(QelFailure([&] { connection->Perform(bearer); }).Code(), 3u);

  const std::vector<std::string> lines = log.Lines();
  // The header value as libcurl forms it from user and password. The 17 characters of
  // "client-1:secret-1" become 24 in Base64, and with "Basic " that makes 30, the length the log
  // has to show.
  const std::string basic = "Basic " + Qel::Base64Encode("client-1:secret-1");
  // Shows that HTTP/2 was really agreed on; otherwise the headers would not be echoed this way.
  EXPECT_TRUE(HasLineStartingWith(lines, "level=dbg; message=ALPN: server accepted h2"));
  const auto echoed = [&lines](const std::string& echo) {
    return std::any_of(lines.begin(), lines.end(),
                       [&echo](const std::string& l) { return l.find(echo) != std::string::npos; });
  };
  EXPECT_TRUE(echoed("[authorization: " + std::to_string(basic.size()) + "]"));
  EXPECT_TRUE(echoed("[cookie: 16]"));
  // "Bearer " and the 16 characters of the token give 23.
  EXPECT_TRUE(echoed("[authorization: " + std::to_string(std::string("Bearer SECRET-TOKEN-123").size()) + "]"));
  for (const std::string& line : lines) {
    // substr(6) drops "Basic ", so the encoded credentials are found even where they stand without
    // the scheme.
    for (const std::string& secret : {basic.substr(6), std::string("c00kie-value"), std::string("SECRET-TOKEN-123")})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

// Agent-core replies are bounded: one of the cap's size is read whole, one that announces more is
// refused before its body, with a text that names the cap.
TEST(AgentCoreConnection, RepliesAboveTheCapAreRefused) {
  // 8 * 1048576 = 8388608, the number in the expected message.
  constexpr std::size_t Cap = 8u << 20;
  const std::string routes = R"([
    {"method": "GET", "path": "/cap", "status": 200, "content_type": "text/plain", "raw": ")" + std::string(Cap, 'a') +
                             R"("},
    {"method": "GET", "path": "/above", "status": 200, "content_type": "text/plain", "raw": ")" +
                             std::string(Cap + 1, 'a') + R"("}
  ])";
  AgentCoreRig rig(routes);
  const auto connection = rig.Connect();
  LogCapture log(QEL_LOG_ERR);
  // The cap itself is still allowed; one byte more is refused in the next request.
  EXPECT_EQ(connection->PerformNoAnalyze(Request("GET", "/cap")).body.size(), Cap);
  const QelErrorException above = QelFailure([&] { connection->PerformNoAnalyze(Request("GET", "/above")); });
  EXPECT_EQ(above.Code(), 3u);
  EXPECT_EQ(above.Message(), "The reply is larger than 8388608 bytes");
  const std::vector<std::string> lines = log.Lines();
  // The line is checked in parts, because the URL between the method and the message is not the
  // point here.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("level=err; message=failed to perform request GET ", 0) == 0 &&
           line.find("above") != std::string::npos &&
           line.find(": 'The reply is larger than 8388608 bytes'") != std::string::npos;
  })) << lines.size();
}

// A reply callback that fails for another reason (here the header receiver, for want of memory) ends
// the request with libcurl's text, not the cap's.
TEST(AgentCoreConnection, AFailingCallbackIsNoReplyAboveTheCap) {
  // Serves as the length of the header value and as the size from which allocations fail: keeping
  // the received line needs at least this much, while smaller allocations go on working.
  constexpr std::size_t Pad = 40000;
  AgentCoreRig rig(R"([{"method": "GET", "path": "/padded", "headers": {"X-Pad": ")" + std::string(Pad, 'p') +
                   R"("}, "json": {}}])");
  const auto connection = rig.Connect();
  LogCapture log(QEL_LOG_ERR);
  // Armed after the rig is built and connected, since the route text holds the same padding and
  // its own allocation would fail first.
  TestRigs::FailAllocationsOfAtLeast(Pad);
  const QelErrorException error = QelFailure([&] { connection->PerformNoAnalyze(Request("GET", "/padded")); });
  // Shows that an allocation did fail; without it, code 3 could come from some other transfer
  // error.
  ASSERT_TRUE(TestRigs::AllocationFailed());
  EXPECT_EQ(error.Code(), 3u);
  EXPECT_FALSE(error.Message().empty());
  EXPECT_EQ(error.Message().find("larger than"), std::string::npos) << error.Message();
}

TEST(CombineUrlParts, ExactlyOneSlashAtTheSeam) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"http://h:1/", "/p", "http://h:1/p"},
      {"http://h:1", "p", "http://h:1/p"},
      {"http://h:1/", "p", "http://h:1/p"},
      {"http://h:1", "/p", "http://h:1/p"},
      {"", "/p", "/p"},
      {"http://h", "", "http://h"},
      {"http://h//", "//p", "http://h///p"},
      {"", "", ""},
  };
  for (const auto& [base, path, url] : cases) EXPECT_EQ(Qel::CombineUrlParts(base, path), url) << base << " + " << path;
}

}  // namespace
