/*
 * Runs a QelClient against a scripted local agent core and compares the requests that arrive, the
 * tokens they carry, the errors thrown and the lines logged with exact expectations. Typically a
 * test creates the clock, the log capture and the rig, builds the client from the rig, connects,
 * and then reads the rig's record. Building the client already sends a status request over the
 * unix socket, so the record starts with that entry; the number passed to Summaries skips entries
 * checked before. Back-off is judged by the pauses the clock recorded. Tests with a second thread
 * first wait until it is blocked, then abort, and join it before reading its result.
 */
#include "qel/qel_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qel/rsa.h"
#include "tests/qel/client_rig.h"
#include "tests/qel/fake_clock.h"
#include "tests/qel/log_capture.h"
#include "tests/qel/qel_failure.h"
#include "tests/qel/signed_statement.h"
#include "tests/support/test_support.h"

namespace {

using Qel::QelClient;
using Qel::QelErrorException;
using Strings = std::vector<std::string>;
using TestSupport::ShellQuote;

// The token request expected after a registration that returned client-1 and secret-1. The
// credentials travel in the form body, so the tests can tell from it which registration a token
// request belongs to.
const std::string TokenBody = "grant_type=client_credentials&client_id=client-1&client_secret=secret-1";

// A token reply of the rig: 200 with the access token, or the agent core's invalid-client rejection.
std::string TokenReply(const std::string& accessToken) {
  return R"({"json": {"access_token": ")" + accessToken + R"(", "token_type": "bearer", "expires_in": 3600}})";
}
const std::string InvalidClient = R"({"status": 401, "json": {"domain": "AGENT_CORE", "code": "INVALID_CLIENT"}})";

// Builds the route that scripts successive token requests: the first request gets the first reply,
// the second the next. This lets one test hand out a rejection between two valid tokens. The
// separator is added only once the list has text, so a single reply stays valid JSON.
std::string TokenSequence(const Strings& replies) {
  std::string list;
  for (const std::string& reply : replies) list += (list.empty() ? "" : ", ") + reply;
  return R"({"method": "POST", "path": "/idp/token", "sequence": [)" + list + "]}";
}

// Matches a complete line, including its "level=...; message=" prefix, so a message logged at
// another level does not count.
bool Logged(LogCapture& log, const std::string& line) {
  const Strings lines = log.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t LoggedCount(LogCapture& log, const std::string& line) {
  const Strings lines = log.Lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Besides reading the id, this is the tests' usual authorized call: on a connected client it sends
// GET /api/agent/v1/id, preceded by a token request when the token is too old. Calling it
// therefore lengthens the rig's record, which later indexes and skip counts have to include.
std::string ServerId(QelClient& client) {
  return Text([&](char* buffer, size_t size, size_t* needed) { client.GetServerId(buffer, size, needed); });
}

// Single sign-on proves itself by using the unix socket for registration, while the token and the
// id go over tcp. The registration reply supplies the client id and secret that the token request
// then sends.
TEST(AgentCoreClient, SingleSignOnRegistersOverTheSocketThenTakesAToken) {
  FakeClock clock;
  LogCapture log(QEL_LOG_DEBUG);
  AgentCoreRig rig;
  const auto client = NewClient(rig);
  client->ConnectSSO();
  EXPECT_EQ(ServerId(*client), "agent-42");

  // The status request comes from NewClient, the registration and the token from ConnectSSO, and
  // the last entry from ServerId. The indexes below follow this order: 1 is the registration, 2
  // the token request, 3 the id.
  EXPECT_EQ(Summaries(rig), (Strings{"unix GET /api/agent/v1/status", "unix POST /idp/clients", "tcp POST /idp/token",
                                     "tcp GET /api/agent/v1/id"}));
  const std::vector<LoggedRequest> requests = rig.Requests();
  // Neither a header nor a body identifies the caller here; the registration depends on the socket
  // alone. The token request has no Authorization header either, because its credentials are in
  // the body.
  EXPECT_EQ(HeaderOf(requests[1], "Authorization"), std::nullopt);
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[2].body, TokenBody);
  EXPECT_EQ(HeaderOf(requests[2], "Authorization"), std::nullopt);
  EXPECT_EQ(HeaderOf(requests[3], "Authorization"), "Bearer access-1");
  EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client->GetOAuthId(b, s, n); }), "client-1");
  EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client->GetOAuthSecret(b, s, n); }), "secret-1");
  // The capture goes down to debug level, so this covers request tracing as well as errors.
  // Neither the client secret nor the access token may show up in a line, even as part of a longer
  // text.
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("secret-1"), std::string::npos) << line;
    EXPECT_EQ(line.find("access-1"), std::string::npos) << line;
  }
}

// The three ways differ only in how the client gets its id and secret. Basic and bearer
// credentials are spent on a registration, whose reply feeds the token request; OAuth2 credentials
// are used directly, so the registration is left out.
TEST(AgentCoreClient, ConnectsWithCredentialsATokenOrClientCredentials) {
  struct Case {
    std::string name;
    std::function<void(QelClient&)> connect;
    std::optional<std::string> authorization;  // of POST "/idp/clients"; none: no such request
    std::string tokenBody;
    std::string clientId;
  };
  // The password contains a colon on purpose: in Basic authorization the first colon ends the user
  // name, and later ones belong to the password.
  const std::vector<Case> cases = {
      {"user and password", [](QelClient& c) { c.ConnectBasic("admin", "pa:ss"); }, "Basic YWRtaW46cGE6c3M=",
       TokenBody, "client-1"},
      {"bearer token", [](QelClient& c) { c.ConnectToken("tok-1"); }, "Bearer tok-1", TokenBody, "client-1"},
      {"OAuth2 client credentials", [](QelClient& c) { c.ConnectOAuth2("id-9", "sec-9"); }, std::nullopt,
       "grant_type=client_credentials&client_id=id-9&client_secret=sec-9", "id-9"},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    LogCapture log(QEL_LOG_ERR);
    AgentCoreRig rig;
    const auto client = NewClient(rig);
    c.connect(*client);
    EXPECT_EQ(ServerId(*client), "agent-42") << c.name;

    std::vector<LoggedRequest> requests = rig.Requests();
    requests.erase(requests.begin());  // the location
    // Removing the registration where there is one leaves the same two requests for every case,
    // token at 0 and id at 1, so the checks below need no branches. The size is asserted first
    // because the index would otherwise run past the end.
    if (c.authorization) {
      ASSERT_GE(requests.size(), 1u) << c.name;
      EXPECT_EQ(requests[0].transport + " " + requests[0].method + " " + requests[0].path, "tcp POST /idp/clients")
          << c.name;
      EXPECT_EQ(HeaderOf(requests[0], "Authorization"), c.authorization) << c.name;
      requests.erase(requests.begin());
    }
    ASSERT_EQ(requests.size(), 2u) << c.name;
    EXPECT_EQ(requests[0].path, "/idp/token") << c.name;
    EXPECT_EQ(requests[0].body, c.tokenBody) << c.name;
    EXPECT_EQ(HeaderOf(requests[1], "Authorization"), "Bearer access-1") << c.name;
    EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client->GetOAuthId(b, s, n); }), c.clientId) << c.name;
  }
}

// An RSA key pair made by openssl, as the agent keeps it in its temporary folder.
class KeyPairConnection : public testing::Test {
 protected:
  // Runs before each test of the fixture, so every test has a fresh pair. The private key has to
  // be written first, since the public one is derived from it.
  void SetUp() override {
    ShellOk("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + ShellQuote(keys / "shared.prv"));
    ShellOk("openssl pkey -in " + ShellQuote(keys / "shared.prv") + " -pubout -out " + ShellQuote(keys / "shared.pub"));
  }

  // Reads both files again on each call and returns a pair that the caller owns and must release
  // with DeleteKeyPair. The strings need to live only as long as the call that parses them.
  qel_keypair_t* LoadPair() const {
    const std::string privateKey = TestSupport::ReadFile(keys / "shared.prv");
    const std::string publicKey = TestSupport::ReadFile(keys / "shared.pub");
    return Qel::LoadKeyPair(privateKey.data(), privateKey.size(), publicKey.data(), publicKey.size());
  }

  // "Bearer pki." and the unit's statement, signed with the pair.
  void ExpectSignedStatement(const LoggedRequest& request) const {
    // The search is pinned to position 0, so the scheme must be a prefix. "Bearer pki." has 11
    // characters, and what follows them is the statement to verify. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    const std::optional<std::string> authorization = HeaderOf(request, "Authorization");
    ASSERT_TRUE(authorization);
    ASSERT_EQ(authorization->rfind("Bearer pki.", 0), 0u) << *authorization;
    EXPECT_GT(CheckSignedStatement(authorization->substr(11), "unit-a", keys / "shared.pub", keys.path()), 0);
  }

  // Holds the key files and serves as work folder for checking signatures. One test also reports
  // it to the client as the agent's temporary folder.
  TestSupport::TempDir keys;
};

// The pair is deleted before the reconnection, so the second signed statement can come only from
// what the client stored. A client that kept the caller's pointer would sign with freed memory
// here.
TEST_F(KeyPairConnection, GivenPairSignsAndIsKeptForReconnection) {
  FakeClock clock;
  LogCapture log(QEL_LOG_ERR);
  AgentCoreRig rig;
  const auto client = NewClient(rig);
  qel_keypair_t* pair = LoadPair();
  client->ConnectKeyPair(pair);
  Qel::DeleteKeyPair(pair);  // the client keeps its own copy

  EXPECT_EQ(Summaries(rig, 1), (Strings{"tcp POST /idp/clients", "tcp POST /idp/token"}));
  // Entry 0 is the status request, so the first registration is entry 1. The reconnection adds
  // status at 3, registration at 4 and token at 5, hence the 4 used further down.
  ExpectSignedStatement(rig.Requests()[1]);

  client->Reconnect();
  EXPECT_EQ(Summaries(rig, 3),
            (Strings{"unix GET /api/agent/v1/status", "tcp POST /idp/clients", "tcp POST /idp/token"}));
  ExpectSignedStatement(rig.Requests()[4]);
}

// A null pair makes the client ask the agent for its environment and read the key files from the
// tempDirectory in the reply. That request comes before the registration, because the registration
// needs the signature.
TEST_F(KeyPairConnection, WithoutAPairTheAgentsOwnIsLoaded) {
  FakeClock clock;
  LogCapture log(QEL_LOG_ERR);
  AgentCoreRig rig(R"([{"method": "GET", "path": "/api/agent/v1/env", "json": {"tempDirectory": ")" + keys.path() +
                   R"("}}])");
  const auto client = NewClient(rig);
  client->ConnectKeyPair(nullptr);
  EXPECT_EQ(Summaries(rig, 1), (Strings{"tcp GET /api/agent/v1/env", "tcp POST /idp/clients", "tcp POST /idp/token"}));
  ExpectSignedStatement(rig.Requests()[2]);
  // This adds one more request to the four sent so far (status, env, registration, token), which
  // is why the next comparison skips 5.
  EXPECT_EQ(ServerId(*client), "agent-42");

  // Reconnection loads it again.
  client->Reconnect();
  EXPECT_EQ(Summaries(rig, 5), (Strings{"unix GET /api/agent/v1/status", "tcp GET /api/agent/v1/env",
                                        "tcp POST /idp/clients", "tcp POST /idp/token"}));
}

// A key pair connection can reconnect even before it has had a token. The rejected first token
// request triggers status, registration and a token request that yields access-2; the interrupted
// request is then repeated and yields access-3, the token used from then on.
TEST_F(KeyPairConnection, KeyPairConnectionReconnectsOnItsFirstRejectedToken) {
  FakeClock clock;
  LogCapture log(QEL_LOG_WARN);
  AgentCoreRig rig("[" + TokenSequence({InvalidClient, TokenReply("access-2"), TokenReply("access-3")}) + "]");
  const auto client = NewClient(rig);
  qel_keypair_t* pair = LoadPair();
  client->ConnectKeyPair(pair);
  Qel::DeleteKeyPair(pair);
  EXPECT_EQ(Summaries(rig, 1),
            (Strings{"tcp POST /idp/clients", "tcp POST /idp/token", "unix GET /api/agent/v1/status",
                     "tcp POST /idp/clients", "tcp POST /idp/token", "tcp POST /idp/token"}))
      << "recorded before its first token, so the rejection reconnects";
  EXPECT_EQ(ServerId(*client), "agent-42");
  EXPECT_EQ(HeaderOf(rig.Requests().back(), "Authorization"), "Bearer access-3");
}

// The counterpart of the key pair case: single sign-on counts as connected only after its first
// token. The rejection therefore goes straight to the caller as code 5 with status 401, with no
// second registration, and a later explicit Reconnect is refused as well.
TEST(AgentCoreClient, FirstTokenRejectedFailsWithoutReconnecting) {
  FakeClock clock;
  LogCapture log(QEL_LOG_ERR);
  AgentCoreRig rig("[" + TokenSequence({InvalidClient}) + "]");
  const auto client = NewClient(rig);
  const QelErrorException error = QelFailure([&] { client->ConnectSSO(); });
  EXPECT_EQ(error.Code(), 5u);
  EXPECT_EQ(error.HttpStatus(), 401u);
  EXPECT_EQ(error.CodeString(), "INVALID_CLIENT");
  EXPECT_EQ(Summaries(rig, 1), (Strings{"unix POST /idp/clients", "tcp POST /idp/token"}));
  EXPECT_EQ(QelFailure([&] { client->Reconnect(); }).Message(), "reconnection for not connected client is impossible")
      << "still not connected";
}

// A token request rejected after a successful connection is taken to mean that the client id and
// secret have expired. The client registers anew and then repeats the request, so the caller of
// RefreshToken sees no error.
TEST(AgentCoreClient, RejectedRefreshReconnectsOnceAndAsksAgain) {
  FakeClock clock;
  LogCapture log(QEL_LOG_INFO);
  AgentCoreRig rig("[" +
                   TokenSequence({TokenReply("access-1"), InvalidClient, TokenReply("access-2"), TokenReply("access-3")}) +
                   R"(, {"method": "POST", "path": "/idp/clients", "sequence": [
                       {"json": {"client_id": "client-1", "client_secret": "secret-1"}},
                       {"json": {"client_id": "client-2", "client_secret": "secret-2"}}]}])");
  const auto client = NewClient(rig);
  client->ConnectSSO();
  // The replies are used up in order: access-1 for the connection, the rejection for this refresh,
  // access-2 inside the reconnection, and access-3 for the repeated request, which is the one
  // returned.
  EXPECT_EQ(client->RefreshToken(), "access-3");
  // Skips status, registration and token of the first connection. The first entry shown is the
  // rejected request; the last two are the reconnection's own token and the repeat.
  EXPECT_EQ(Summaries(rig, 3), (Strings{"tcp POST /idp/token", "unix GET /api/agent/v1/status",
                                        "unix POST /idp/clients", "tcp POST /idp/token", "tcp POST /idp/token"}));
  const std::vector<LoggedRequest> requests = rig.Requests();
  EXPECT_EQ(requests.back().body, "grant_type=client_credentials&client_id=client-2&client_secret=secret-2")
      << "asked again with the new credentials";
  EXPECT_TRUE(Logged(log, "level=warn; message=token request failed with 401. Client Id and Secret are expired or not "
                          "valid. Trying to reconnect..."));
  EXPECT_TRUE(Logged(log, "level=inf; message=reconnected, now repeat a token's request.."));
  EXPECT_TRUE(Logged(log, "level=inf; message=new token has been received"));
  EXPECT_EQ(ServerId(*client), "agent-42");
  EXPECT_EQ(HeaderOf(rig.Requests().back(), "Authorization"), "Bearer access-3");
}

// Without a client id and secret the calls fail locally with code 5 before a request is built. The
// rig's record keeps just the status request made by NewClient, also for the call that asks for a
// token with a scope.
TEST(AgentCoreClient, TokenRequestWithoutCredentialsSendsNothing) {
  LogCapture log(QEL_LOG_ERR);
  AgentCoreRig rig;
  const auto client = NewClient(rig);
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { client->RefreshToken(); },
           [&] { ServerId(*client); },
           [&] { Text([&](char* b, size_t s, size_t* n) { client->GetAuthToken(b, "scope", s, n); }); },
       }) {
    const QelErrorException error = QelFailure(call);
    EXPECT_EQ(error.Code(), 5u);
    EXPECT_EQ(error.Message(), "Incorrect credentials");
  }
  EXPECT_EQ(Summaries(rig), Strings{"unix GET /api/agent/v1/status"});
}

// Checks both sides of the 30 second limit. The first advance leaves 3600 - 3569 = 31 s, so
// access-1 is still used; two more seconds leave 29 s, and a token request goes out before the id
// is asked.
TEST(AgentCoreClient, TokenExpiringWithin30SecondsIsRefreshedBeforeUse) {
  FakeClock clock;
  LogCapture log(QEL_LOG_DEBUG);
  AgentCoreRig rig("[" + TokenSequence({TokenReply("access-1"), TokenReply("access-2")}) + "]");
  const auto client = NewClient(rig);
  client->ConnectSSO();  // expires in 3600 s

  clock.Advance(std::chrono::seconds(3600 - 31));
  EXPECT_EQ(ServerId(*client), "agent-42");
  EXPECT_EQ(Summaries(rig, 3), Strings{"tcp GET /api/agent/v1/id"}) << "31 s left: used as it is";
  EXPECT_EQ(HeaderOf(rig.Requests().back(), "Authorization"), "Bearer access-1");

  clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(ServerId(*client), "agent-42");
  // The three connection requests and the first id request are skipped. The token request must
  // come before the id request, since the latter already carries access-2.
  EXPECT_EQ(Summaries(rig, 4), (Strings{"tcp POST /idp/token", "tcp GET /api/agent/v1/id"})) << "29 s left";
  EXPECT_EQ(HeaderOf(rig.Requests().back(), "Authorization"), "Bearer access-2");
  EXPECT_EQ(LoggedCount(log, "level=dbg; message=token has expired, try to refresh..."), 1u);
}

// A 401 on an ordinary request leads to one token refresh and one repeat, separate from the
// back-off loop. A second 401 is final, so a server that keeps refusing cannot cause an endless
// cycle.
TEST(AgentCoreClient, HttpUnauthorizedRefreshesTheTokenOnce) {
  struct Case {
    std::string name;
    std::string routes;
    std::vector<std::string> faults;
    unsigned code;        // 0: the id arrives
    // Counts the first attempt too: 2 means the request was repeated after a refresh, 1 that it
    // was not.
    std::size_t idRequests;
    std::size_t tokenRequests;  // after connecting
  };
  const std::string tokens = TokenSequence({TokenReply("access-1"), TokenReply("access-2")});
  // The dependency error is also a 401, but a new token would not help, so it is passed on after
  // one request. The other refused case uses one refresh and then reports the same code 5.
  const std::vector<Case> cases = {
      {"401 once", "[" + tokens + "]", {"401-then-success@/api/agent/v1/id"}, 0, 2, 1},
      {"401 twice", "[" + tokens + R"(, {"method": "GET", "path": "/api/agent/v1/id", "status": 401,
        "json": {"domain": "AGENT_CORE", "code": "UNAUTHORIZED"}}])", {}, 5, 2, 1},
      {"the agent core's dependency error", "[" + tokens + R"(, {"method": "GET", "path": "/api/agent/v1/id",
        "status": 401, "json": {"domain": "AGENT_CORE", "code": "DEPENDENCY_ERROR"}}])", {}, 5, 1, 0},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    LogCapture log(QEL_LOG_WARN);
    AgentCoreRig rig(c.routes, c.faults);
    const auto client = NewClient(rig);
    client->ConnectSSO();
    if (c.code == 0) {
      EXPECT_EQ(ServerId(*client), "agent-42") << c.name;
      EXPECT_EQ(HeaderOf(rig.Requests().back(), "Authorization"), "Bearer access-2") << c.name;
    } else {
      const QelErrorException error = QelFailure([&] { ServerId(*client); });
      EXPECT_EQ(error.Code(), c.code) << c.name;
      EXPECT_EQ(error.HttpStatus(), 401u) << c.name;
    }
    EXPECT_EQ(CountOf(rig, "GET", "/api/agent/v1/id"), c.idRequests) << c.name;
    // The 1 is the token taken by ConnectSSO. The warning counted next is logged only for a
    // refresh, so it is compared with tokenRequests alone.
    EXPECT_EQ(CountOf(rig, "POST", "/idp/token"), 1 + c.tokenRequests) << c.name;
    EXPECT_EQ(LoggedCount(log, "level=warn; message=refreshing token and try one more time..."), c.tokenRequests)
        << c.name;
    EXPECT_TRUE(clock.Pauses().empty()) << c.name << ": a 401 is not retried by the loop";
  }
}

// Shows through the whole client which replies are retried. A 503 counts only with the domain
// AGENT_CORE, a 429 counts even without a domain, and 501 and 404 end the call at once. Transport
// failures use up the whole budget.
TEST(AgentCoreClient, RetriesOfTheAgentCoresReplies) {
  struct Case {
    std::string name;
    std::string idReplies;  // the sequence of GET "/api/agent/v1/id"
    std::string fault;
    unsigned code;  // 0: success
    std::string message;
    std::size_t attempts;  // requests that got a reply, or transfers that failed
    std::vector<std::int64_t> pauses;
    // One registration belongs to ConnectSSO; more mean reconnections. The closed connection gives
    // 7: that one plus one after each of the six failed attempts, the last included. The HTTP/0.9
    // failure is retried without reconnecting, so it stays at 1.
    std::size_t clientRegistrations;
  };
  // The pauses that use up the 15000 ms budget: the first four double and add up to 7500, and the
  // fifth would be 8000 but is cut to the 7500 left.
  const std::vector<std::int64_t> all = {500, 1000, 2000, 4000, 7500};
  const std::vector<Case> cases = {
      {"503 of the agent core, then the id",
       R"({"status": 503, "json": {"domain": "AGENT_CORE", "code": "BUSY"}}, {"json": {"id": "agent-7"}})", "", 0, "",
       2, {500}, 1},
      {"503 of another domain", R"({"status": 503, "json": {"domain": "UPSTREAM", "code": "BUSY"}})", "", 15, "", 1,
       {}, 1},
      {"501 of the agent core", R"({"status": 501, "json": {"domain": "AGENT_CORE", "code": "NO"}})", "", 15, "", 1,
       {}, 1},
      {"429 asking for 3 s, twice",
       R"({"status": 429, "headers": {"Retry-After": "3"}, "json": {}}, {"status": 429, "json": {}},
          {"json": {"id": "agent-7"}})",
       "", 0, "", 3, {3000, 6000}, 1},
      {"404", R"({"status": 404, "json": {"domain": "AGENT_CORE", "code": "NOT_FOUND"}})", "", 16, "", 1, {}, 1},
      {"connection closed: reconnected before every retry", R"({"json": {"id": "agent-7"}})",
       "close@/api/agent/v1/id", 3, "operation failed after 15000 ms, 5 retries\n", 6, all, 7},
      {"HTTP/0.9 reply", R"({"json": {"id": "agent-7"}})", "http09@/api/agent/v1/id", 13, "", 6, all, 1},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    LogCapture log(QEL_LOG_ERR);
    AgentCoreRig rig(R"([{"method": "GET", "path": "/api/agent/v1/id", "sequence": [)" + c.idReplies + "]}]",
                     c.fault.empty() ? Strings{} : Strings{c.fault});
    const auto client = NewClient(rig);
    client->ConnectSSO();
    if (c.code == 0) {
      EXPECT_EQ(ServerId(*client), "agent-7") << c.name;
    } else {
      const QelErrorException error = QelFailure([&] { ServerId(*client); });
      EXPECT_EQ(error.Code(), c.code) << c.name;
      if (!c.message.empty()) {
        EXPECT_EQ(error.Message(), c.message) << c.name;
      }
    }
    // libcurl sends a request again on a fresh connection when a reused one was closed: failed
    // transfers are counted from the log.
    const std::size_t failed = LoggedCount(log, "level=err; message=failed to perform request GET //api/agent/v1/id: "
                                                "'Empty reply from server'") +
                               LoggedCount(log, "level=err; message=failed to perform request GET //api/agent/v1/id: "
                                                "'Received HTTP/0.9 when not allowed'");
    // Without a fault, each attempt is one request in the rig's record. With a fault the record
    // may hold more requests than attempts, so the two logged failure texts are counted instead; a
    // case produces just one of them.
    EXPECT_EQ(c.fault.empty() ? CountOf(rig, "GET", "/api/agent/v1/id") : failed, c.attempts) << c.name;
    EXPECT_EQ(clock.Pauses(), c.pauses) << c.name;
    EXPECT_EQ(CountOf(rig, "POST", "/idp/clients"), c.clientRegistrations) << c.name;
  }
}

// The client finds the new agent core through the unix socket path, the one thing both rigs share.
// Its tcp location, client id, secret and token all have to be replaced during the reconnection.
TEST(AgentCoreClient, ReconnectsToARestartedAgentCore) {
  FakeClock clock;
  LogCapture log(QEL_LOG_WARN);
  AgentCoreRig first;
  const auto client = NewClient(first);
  client->ConnectSSO();
  EXPECT_EQ(ServerId(*client), "agent-42");
  first.Stop();

  // Taking over the first rig's socket path is what makes this a restart from the client's view.
  // The different ids and tokens show that nothing from the first connection is reused.
  AgentCoreRig second(R"([
      {"method": "POST", "path": "/idp/clients", "json": {"client_id": "client-2", "client_secret": "secret-2"}},
      {"method": "POST", "path": "/idp/token", "json": {"access_token": "access-b", "expires_in": 3600}},
      {"method": "GET", "path": "/api/agent/v1/id", "json": {"id": "agent-43"}}])",
                      {}, std::nullopt, first.SocketPath());
  // The first attempt goes to the stopped rig and fails with code 3. The client reconnects, waits
  // 500 ms and repeats the request, so the caller just gets the new id.
  EXPECT_EQ(ServerId(*client), "agent-43");
  EXPECT_EQ(Summaries(second), (Strings{"unix GET /api/agent/v1/status", "unix POST /idp/clients",
                                        "tcp POST /idp/token", "tcp GET /api/agent/v1/id"}));
  const std::vector<LoggedRequest> requests = second.Requests();
  EXPECT_EQ(requests[2].body, "grant_type=client_credentials&client_id=client-2&client_secret=secret-2");
  EXPECT_EQ(HeaderOf(requests[3], "Authorization"), "Bearer access-b");
  EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client->GetServerLocation(b, s, n); }), second.Location());
  EXPECT_EQ(clock.Pauses(), std::vector<std::int64_t>{500});
  Strings lines = log.Lines();
  // Error lines about the failed transfer are captured too; only warnings are kept. Their order
  // shows that the reconnection is started before the pause is announced.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("level=warn;", 0) != 0; }),
              lines.end());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "level=warn; message=reconnecting to vossik after connection error");
  EXPECT_EQ(lines[1].rfind("level=warn; message=retrying operation after 500 ms, attempt 1, reason \n\tError Code: 3", 0),
            0u)
      << lines[1];
}

// The client has a connection object but never completed a connect call, so there are no
// credentials to reconnect with. Each of the six failures logs that and the loop goes on with its
// normal pauses, until the budget is gone.
TEST(AgentCoreClient, NeverConnectedClientRetriesWithoutReconnecting) {
  FakeClock clock;
  LogCapture log(QEL_LOG_WARN);
  AgentCoreRig rig;
  const auto client = NewClient(rig);
  rig.Stop();
  const QelErrorException error = QelFailure([&] { client->GetUnitEnv(); });
  EXPECT_EQ(error.Code(), 3u);
  EXPECT_EQ(error.Message(), "operation failed after 15000 ms, 5 retries\n");
  EXPECT_EQ(LoggedCount(log, "level=warn; message=can't reconnect because client is still not connected"), 6u);
  EXPECT_EQ(clock.Pauses(), (std::vector<std::int64_t>{500, 1000, 2000, 4000, 7500}));
}

// Creating a client runs the connection factory inside the retry loop, so the factory is called
// again for each attempt: once at first and once after each of the five pauses. The socket path
// lies in a fresh folder, so nothing can be listening there.
TEST(AgentCoreClient, NoClientWithoutAnAgentCore) {
  FakeClock clock;
  LogCapture log(QEL_LOG_ERR);
  TestSupport::TempDir home;
  int attempts = 0;
  const QelErrorException error = QelFailure([&] {
    Qel::CreateQelClient([&] {
      ++attempts;
      return Qel::CreateQelConnection("unit-a", home / "missing.sock", 1);
    });
  });
  EXPECT_EQ(error.Code(), 3u);
  EXPECT_EQ(error.Message(), "operation failed after 15000 ms, 5 retries\n");
  EXPECT_EQ(attempts, 6);
}

// The 503 with a long Retry-After puts the calling thread into a back-off wait, which AbortAll has
// to end early. The caller gets code 12 instead of the 503, and the request is not sent a second
// time.
TEST(AgentCoreClient, AbortAllEndsABackOffWaitOfAnotherThread) {
  ObservedClock clock;
  LogCapture log(QEL_LOG_ERR);
  AgentCoreRig rig(R"([{"method": "GET", "path": "/api/agent/v1/id", "status": 503, "headers": {"Retry-After": "60"},
                        "json": {"domain": "AGENT_CORE", "code": "BUSY"}}])");
  const auto client = NewClient(rig);
  client->ConnectSSO();

  std::optional<QelErrorException> error;
  std::thread caller([&] { error = QelFailure([&] { ServerId(*client); }); });
  // Blocks until the other thread has begun its sleep and returns the length planned for it.
  // Aborting earlier could hit the request itself, which is a different case.
  const std::int64_t planned = clock.AwaitSleep();
  client->AbortAll();
  caller.join();
  // The server's 60 s, cut to the budget; measured from the moment the sleep begins, so a loaded
  // machine may show a few milliseconds of the budget already spent.
  EXPECT_LE(planned, 15000);
  EXPECT_GT(planned, 14000);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Code(), 12u);
  EXPECT_EQ(error->Message(), "the request is aborted by client");
  EXPECT_EQ(CountOf(rig, "GET", "/api/agent/v1/id"), 1u);

  // Operations that start afterwards are not affected.
  EXPECT_TRUE(client->GetUpstreamStatus().online);
}

// Here the abort must break a transfer, not a pause: the rig receives the id request but stays
// silent. The empty list of pauses shows that an aborted transfer is not treated as a connection
// error to retry.
TEST(AgentCoreClient, AbortAllEndsARunningTransferOfAnotherThread) {
  FakeClock clock;
  LogCapture log(QEL_LOG_ERR);
  AgentCoreRig rig("", {"silent@/api/agent/v1/id"});
  const auto client = NewClient(rig);
  client->ConnectSSO();
  const std::size_t before = rig.Requests().size();

  std::optional<QelErrorException> error;
  std::thread caller([&] { error = QelFailure([&] { ServerId(*client); }); });
  // Waits for one request more than the connection made, so the transfer is under way when
  // AbortAll runs.
  const bool sent = rig.AwaitRequests(before + 1);
  client->AbortAll();
  caller.join();
  // Asserted only after the join: a failed ASSERT leaves the test at once, and destroying a thread
  // that is still joinable would terminate the whole program.
  ASSERT_TRUE(sent);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Code(), 12u);
  EXPECT_TRUE(clock.Pauses().empty());
  EXPECT_TRUE(client->GetUpstreamStatus().online) << "the pool lends again once the aborted handle is back";
}

// One reconnection may run at a time. The second call fails immediately with code 7 instead of
// waiting for the first, and it leaves the first undisturbed.
TEST(AgentCoreClient, SecondReconnectWhileOneRunsIsRefused) {
  FakeClock clock;
  LogCapture log(QEL_LOG_ERR);
  AgentCoreRig first;
  const auto client = NewClient(first);
  client->ConnectSSO();
  first.Stop();
  // The restarted agent core never answers its status: the first reconnection hangs there.
  AgentCoreRig second("", {"silent@/api/agent/v1/status"}, std::nullopt, first.SocketPath());

  std::optional<QelErrorException> error;
  std::thread reconnecting([&] { error = QelFailure([&] { client->Reconnect(); }); });
  // Once the status request has arrived, the first reconnection is known to be running, so the
  // call on the next line must meet it. Without this wait either thread could be first.
  const bool asked = second.AwaitRequests(1);
  const QelErrorException refused = QelFailure([&] { client->Reconnect(); });
  client->AbortAll();
  reconnecting.join();
  ASSERT_TRUE(asked);
  EXPECT_EQ(refused.Code(), 7u);
  EXPECT_EQ(refused.Message(), "reentrant reconnection attempt");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Code(), 12u) << "the first one ran on until aborted";
}

// Feeds registration replies directly to the parser; no connection is needed. A reply needs both
// values as strings, extra members are ignored, and a bad reply must neither change the stored
// pair nor reveal the secret in the log.
TEST(AgentCoreClient, ClientRegistrationRepliesAndTheLog) {
  struct Case {
    std::string body;
    std::string log;  // empty: accepted
  };
  // The expected texts show how the secret is hidden. A body without it is quoted as received;
  // parsed JSON that has it is written again without spaces and with a starred value; in broken
  // JSON everything after the name client_secret is replaced by stars.
  const std::vector<Case> cases = {
      {R"({"client_id": "id-2", "client_secret": "s-2", "extra": 1})", ""},
      {R"({"client_id": "id-2"})", R"(can't parse client ID and secret from '{"client_id": "id-2"}')"},
      {R"({"client_secret": "s-2"})", R"(can't parse client ID and secret from '{"client_secret":"******"}')"},
      {R"({"client_id": 7, "client_secret": 8})", R"(can't parse client ID and secret from '{"client_id":7,"client_secret":"******"}')"},
      {R"([1])", "can't parse client ID and secret from '[1]': "},
      {R"({"client_id": "id-2", "client_secret": "s-2")",
       R"(can't parse client ID and secret from '{"client_id": "id-2", "client_secret ******': syntax error at line 1)"},
      {"", "can't parse client ID and secret from '': syntax error at line 1"},
  };
  for (const Case& c : cases) {
    LogCapture log(QEL_LOG_ERR);
    QelClient client(nullptr);
    // Stores a known pair first, so the failing cases can tell "kept" from "cleared" or "half
    // replaced". In the case with only client_id, for example, id-2 must not get through.
    client.ParseClientAndSecret(R"({"client_id": "id-1", "client_secret": "s-1"})");
    if (c.log.empty()) {
      client.ParseClientAndSecret(c.body);
      EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client.GetOAuthId(b, s, n); }), "id-2");
      EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client.GetOAuthSecret(b, s, n); }), "s-2");
      continue;
    }
    const QelErrorException error = QelFailure([&] { client.ParseClientAndSecret(c.body); });
    EXPECT_EQ(error.Code(), 4u) << c.body;
    EXPECT_EQ(error.Message(), "Server returned an incorrect response") << c.body;
    EXPECT_EQ(log.Lines(), Strings{"level=err; message=" + c.log}) << c.body;
    EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client.GetOAuthId(b, s, n); }), "id-1") << "kept";
    EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client.GetOAuthSecret(b, s, n); }), "s-1") << "kept";
  }
}

}  // namespace
