/*
 * Builds agent core requests through the builder functions and compares each with a table row of
 * method, path, header lines and body: first the returned object, then what the rig logged after a
 * real send. The rows hold callables that point to static C records, so they stay usable after the
 * table function has returned. One connection carries the rows in turn, and the newest logged
 * request belongs to the row just sent. The smaller tests cover an empty token, a record without a
 * server and the errors that count as an invalid client.
 */
#include "qel/api_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/qel/agent_core_rig.h"
#include "tests/qel/qel_failure.h"

namespace {

using Qel::QelRequest;

// What the agent core must receive for one builder call.
struct Row {
  // Goes into the failure messages, since the rows share one test and a bare mismatch would not
  // tell which builder it came from.
  std::string name;
  // A callable rather than a finished request, so the builder runs when the test reaches the row.
  std::function<QelRequest()> build;
  std::string method;
  // Includes the query string where there is one, as in "?force=true".
  std::string path;
  std::vector<std::string> lines;  // the builder's header lines, in order
  // Compared byte for byte, so the order of JSON members and the escaping of slashes count too.
  std::string body;
};

// The builders set no content type, so libcurl's default for posted data goes out, with JSON
// bodies as well.
const std::string Form = "Content-Type: application/x-www-form-urlencoded";

// Fills the optional members too, so that each of them has to turn up in the expected JSON.
qel_register_info FullInfo() {
  qel_register_info info{};
  info.server = "https://mgmt.example.test";
  // Type 0 is the one that gives "cloud":true; the sparse records with types 1 and 7 give false.
  info.server_type = 0;
  info.zmq_client_public_key = "zmq-key";
  // The quotes make the JSON writer escape: the value must come out as "tenant \"1\"" with
  // backslashes.
  info.tenant_id = "tenant \"1\"";
  info.cluster_id = "cluster-1";
  info.deployment_tag = "tag";
  info.oauth_client_secret = "oauth-secret";
  info.clean = true;
  info.origin = "installer";
  return info;
}

// Value initialisation leaves the members not set here null or false. In the JSON a null cluster
// or tenant id becomes an empty string, while a null tag, secret, origin or key leaves its member
// out.
qel_register_info SparseInfo(std::uint32_t serverType) {
  qel_register_info info{};
  // Has no scheme, and the JSON must show it unchanged: these builders do not complete the
  // address.
  info.server = "srv";
  info.server_type = serverType;
  return info;
}

std::vector<Row> Rows() {
  // Static because the lambdas in the rows keep using these records after this function has
  // returned; plain locals would be gone by then. It also lets the lambdas name them without a
  // capture.
  static const qel_register_info full = FullInfo();
  static const qel_register_info sparse1 = SparseInfo(1);
  // Expects the same JSON as type 1, so an unusual type is neither refused nor taken for a cloud.
  static const qel_register_info sparse7 = SparseInfo(7);
  // The null second member must appear as "https":"" in the JSON rather than be left out.
  static const qel_http_proxy_t proxy{"http://proxy.test:3128", nullptr, "localhost,.corp"};
  // The members stand in alphabetical order and each slash is written as \/, because the whole
  // text is compared and not its parsed value.
  const std::string fullJson =
      R"({"clean":true,"cloud":true,"clusterId":"cluster-1","deploymentTag":"tag","oauthClientSecret":"oauth-secret",)"
      R"("origin":"installer","server":"https:\/\/mgmt.example.test","tenantId":"tenant \"1\"",)"
      R"("zmqClient":{"publicKey":"zmq-key"}})";
  const std::string sparseJson = R"({"clean":false,"cloud":false,"clusterId":"","server":"srv","tenantId":""})";
  // Derives the header from the expected body, so the two cannot drift apart when a row is edited.
  // It counts bytes: "{}" gives "Content-Length: 2".
  const auto length = [](const std::string& body) { return "Content-Length: " + std::to_string(body.size()); };
  // The proxy, registration and enrollment rows list a length and an empty "Expect:" of their own.
  // The token and notify rows have a body but list neither, so their length has to come from
  // libcurl. A null record or proxy is a valid argument and gives the body "{}".
  return {
      {"status",
       [] { return Qel::CreateStatusRequest("tok"); },
       "GET",
       "/api/agent/v1/status",
       {"Authorization: Bearer tok"},
       ""},
      {"token",
       [] { return Qel::CreateTokenRequest("client 1", "s&cr=t", ""); },
       "POST",
       "/idp/token",
       {},
       "grant_type=client_credentials&client_id=client 1&client_secret=s&cr=t"},
      {"token with scope",
       [] { return Qel::CreateTokenRequest("c", "s", "read write&x"); },
       "POST",
       "/idp/token",
       {},
       "grant_type=client_credentials&client_id=c&client_secret=s&scope=read write&x"},
      {"global token",
       [] { return Qel::CreateGlobalTokenRequest("eyJ.a.b", ""); },
       "POST",
       "/idp/token",
       {},
       "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=eyJ.a.b"},
      {"global token with scope",
       [] { return Qel::CreateGlobalTokenRequest("eyJ.a.b", "tenant:1"); },
       "POST",
       "/idp/token",
       {},
       "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=eyJ.a.b&scope=tenant:1"},
      {"keys", [] { return Qel::CreateKeysRequest("tok"); }, "GET", "/idp/keys", {"Authorization: Bearer tok"}, ""},
      {"notify ready",
       [] { return Qel::CreateNotifyReadyRequest("agent.local", 8080, "unit-b", "tok"); },
       "PUT",
       "/api/agent/v1/units/unit-b",
       {"Authorization: Bearer tok"},
       R"({"location":"http:\/\/agent.local:8080"})"},
      {"notify ready, host with quote",
       [] { return Qel::CreateNotifyReadyRequest("a\"b\\c", 0, "u", "tok"); },
       "PUT",
       "/api/agent/v1/units/u",
       {"Authorization: Bearer tok"},
       R"({"location":"http:\/\/a\"b\\c:0"})"},
      {"server id",
       [] { return Qel::CreateServerIdRequest("tok"); },
       "GET",
       "/api/agent/v1/id",
       {"Authorization: Bearer tok"},
       ""},
      {"registration info",
       [] { return Qel::CreateGetRegistrationInfoRequest("tok"); },
       "GET",
       "/api/agent/v1/registration",
       {"Authorization: Bearer tok"},
       ""},
      {"zmq gateway",
       [] { return Qel::CreateZmqGatewayRequest("tok"); },
       "GET",
       "/api/agent/v1/registration/zmq",
       {"Authorization: Bearer tok"},
       ""},
      {"proxy",
       [] { return Qel::CreatePostProxyRequest("tok", &proxy); },
       "POST",
       "/api/agent/v1/env/proxy",
       {"Authorization: Bearer tok",
        length(R"({"http":"http:\/\/proxy.test:3128","https":"","noProxy":"localhost,.corp"})"), "Expect:"},
       R"({"http":"http:\/\/proxy.test:3128","https":"","noProxy":"localhost,.corp"})"},
      {"no proxy",
       [] { return Qel::CreatePostProxyRequest("tok", nullptr); },
       "POST",
       "/api/agent/v1/env/proxy",
       {"Authorization: Bearer tok", "Content-Length: 2", "Expect:"},
       "{}"},
      {"registration",
       [] { return Qel::CreateRegistationRequest("tok", "Bearer user-token", &full); },
       "PUT",
       "/api/agent/v1/registration",
       {"Authorization: Bearer tok", "X-Forward-Authorization: Bearer user-token", length(fullJson), "Expect:"},
       fullJson},
      {"registration, sparse",
       [] { return Qel::CreateRegistationRequest("tok", "", &sparse1); },
       "PUT",
       "/api/agent/v1/registration",
       {"Authorization: Bearer tok", length(sparseJson), "Expect:"},
       sparseJson},
      {"registration, type 7",
       [] { return Qel::CreateRegistationRequest("tok", "", &sparse7); },
       "PUT",
       "/api/agent/v1/registration",
       {"Authorization: Bearer tok", length(sparseJson), "Expect:"},
       sparseJson},
      {"registration refresh",
       [] { return Qel::CreateRegistationRequest("tok", "", nullptr); },
       "PUT",
       "/api/agent/v1/registration",
       {"Authorization: Bearer tok", "Content-Length: 2", "Expect:"},
       "{}"},
      {"user credentials",
       [] { return Qel::CreateUserCredentialsRegistrationRequest("tok", "user", "pa:ss", "", &full); },
       "PUT",
       "/api/agent/v1/registration",
       {"Authorization: Bearer tok", "X-Forward-Authorization: Basic dXNlcjpwYTpzcw==", length(fullJson), "Expect:"},
       fullJson},
      {"user credentials, totp",
       [] { return Qel::CreateUserCredentialsRegistrationRequest("tok", "user", "pa:ss", "123456", nullptr); },
       "PUT",
       "/api/agent/v1/registration",
       {"Authorization: Bearer tok", "X-Forward-Authorization: Totp dXNlcjpwYTpzczoxMjM0NTY=", "Content-Length: 2",
        "Expect:"},
       "{}"},
      {"refresh token",
       [] { return Qel::CreateRefreshTokenRegistrationRequest("tok", "rt", "cid", "uid", "https://s", nullptr); },
       "PUT",
       "/api/agent/v1/registration",
       {"Authorization: Bearer tok",
        R"(X-Forward-Authorization: RefreshToken {"clientId":"cid","refreshToken":"rt","serverUrl":"https:\/\/s","userId":"uid"})",
        "Content-Length: 2", "Expect:"},
       "{}"},
      {"refresh token, no user",
       [] { return Qel::CreateRefreshTokenRegistrationRequest("tok", "", "", "", "", nullptr); },
       "PUT",
       "/api/agent/v1/registration",
       {"Authorization: Bearer tok",
        R"(X-Forward-Authorization: RefreshToken {"clientId":"","refreshToken":"","serverUrl":""})",
        "Content-Length: 2", "Expect:"},
       "{}"},
      {"enrollment",
       [] { return Qel::CreateEnrollmentRegistrationRequest("tok", "et-1", "https://e.test"); },
       "PUT",
       "/api/agent/v1/enrollment",
       {"Authorization: Bearer tok", length(R"({"enrollment_token":"et-1","server":"https:\/\/e.test"})"), "Expect:"},
       R"({"enrollment_token":"et-1","server":"https:\/\/e.test"})"},
      {"unregister",
       [] { return Qel::CreateUnregisterRequest("tok", "", false); },
       "DELETE",
       "/api/agent/v1/registration?force=false",
       {"Authorization: Bearer tok"},
       ""},
      {"unregister, forced and forwarded",
       [] { return Qel::CreateUnregisterRequest("tok", "Bearer u", true); },
       "DELETE",
       "/api/agent/v1/registration?force=true",
       {"Authorization: Bearer tok", "X-Forward-Authorization: Bearer u"},
       ""},
      {"unregister, credentials",
       [] { return Qel::CreateUnregisterUserCredentialsRequest("tok", "a", "b:c", "d", true); },
       "DELETE",
       "/api/agent/v1/registration?force=true",
       {"Authorization: Bearer tok", "X-Forward-Authorization: Totp YTpiOmM6ZA=="},
       ""},
  };
}

// Header order is checked on the built request alone. On the wire the connection and libcurl mix
// in their lines, so there the lines are compared as a sorted set.
TEST(AgentCoreRequests, WhatTheAgentCoreReceives) {
  AgentCoreRig rig;
  // The unit name belongs to the connection: "X-Unit-Name: unit-a" is expected even on the row
  // whose path names unit-b.
  const auto connection = rig.Connect("unit-a");
  for (const Row& row : Rows()) {
    const QelRequest request = row.build();
    // The builders choose no socket, timeout or retry budget themselves; these members come back
    // as false and 0.
    EXPECT_FALSE(request.useUnixSocket) << row.name;
    EXPECT_EQ(request.timeoutMs, 0) << row.name;
    EXPECT_EQ(request.retryPolicy.budgetMs, 0) << row.name;
    EXPECT_EQ(request.headers, row.lines) << row.name << ": the builder's lines in order";
    (void)connection->PerformNoAnalyze(request);

    // The reply of the send is discarded, as the test is about what arrived. Taking the last entry
    // works because the rows are sent one after the other.
    const LoggedRequest logged = rig.Requests().back();
    EXPECT_EQ(logged.transport, "tcp") << row.name << ": sent to the location";
    EXPECT_EQ(logged.method, row.method) << row.name;
    EXPECT_EQ(logged.path, row.path) << row.name;
    EXPECT_EQ(logged.body, row.body) << row.name;

    // On the wire: the builder's lines (an empty "Expect:" only keeps libcurl from sending its own), the
    // connection's two, and libcurl's own for a body.
    std::vector<std::string> expected;
    std::copy_if(row.lines.begin(), row.lines.end(), std::back_inserter(expected),
                 [](const std::string& line) { return line != "Expect:"; });
    expected.insert(expected.end(), {"User-Agent: qel-c/1.0", "X-Unit-Name: unit-a"});
    // DELETE falls in here as well, although its body is empty: the unregister rows expect
    // "Content-Length: 0" and the form line.
    if (row.method != "GET") {
      // A builder that wrote its own length must not get a second one. Searching backwards from
      // position 0 makes this a test for the start of the line.
      const bool ownLength = std::any_of(row.lines.begin(), row.lines.end(),
                                         [](const std::string& l) { return l.rfind("Content-Length:", 0) == 0; });
      if (!ownLength) expected.push_back("Content-Length: " + std::to_string(row.body.size()));
      expected.push_back(Form);
    }
    std::vector<std::string> wire;
    // Host depends on where the rig listens and Accept is libcurl's default, so neither tells
    // anything about the builder.
    for (const std::string& line : logged.headers)
      if (line.rfind("Host: ", 0) != 0 && line != "Accept: */*") wire.push_back(line);
    // Sorting drops the order but not repeats, so a header sent twice still fails the comparison.
    std::sort(expected.begin(), expected.end());
    std::sort(wire.begin(), wire.end());
    EXPECT_EQ(wire, expected) << row.name;
  }
}

// An empty token keeps its line, trailing space included. An empty forwarded authorization is
// treated differently: the second call passes one and gets no "X-Forward-Authorization" line.
TEST(AgentCoreRequests, EmptyTokenStillSendsTheBearerLine) {
  EXPECT_EQ(Qel::CreateServerIdRequest("").headers, std::vector<std::string>{"Authorization: Bearer "});
  EXPECT_EQ(Qel::CreateUnregisterRequest("", "", false).headers, std::vector<std::string>{"Authorization: Bearer "});
}

// A record must name a server, and the refusal comes while the request is built, before anything
// could be sent. Passing no record at all is allowed, as the refresh row above shows.
TEST(AgentCoreRequests, RegistrationWithoutServerIsRefused) {
  qel_register_info info{};
  EXPECT_THROW(Qel::CreateRegistationRequest("t", "", &info), std::invalid_argument);
  EXPECT_THROW(Qel::CreateUserCredentialsRegistrationRequest("t", "u", "p", "", &info), std::invalid_argument);
}

// Both the status and the code string have to match: 401 together with one of two exact spellings.
TEST(AgentCoreRequests, InvalidClientIsA401WithThatExactCode) {
  // Derives the error code from the status, so the two agree as they would for a real HTTP
  // failure.
  const auto error = [](unsigned status, const std::string& code) {
    Qel::QelErrorException::Details details;
    details.httpStatus = status;
    details.codeString = code;
    return Qel::QelErrorException(Qel::HttpCodeToError(status), details);
  };
  EXPECT_TRUE(Qel::IsInvalidClient(error(401, "InvalidClient")));
  EXPECT_TRUE(Qel::IsInvalidClient(error(401, "INVALID_CLIENT")));
  // The right code string under another status does not count.
  EXPECT_FALSE(Qel::IsInvalidClient(error(403, "INVALID_CLIENT")));
  // The comparison neither ignores case nor trims: lower case fails, and so does a trailing space.
  EXPECT_FALSE(Qel::IsInvalidClient(error(401, "invalid_client")));
  EXPECT_FALSE(Qel::IsInvalidClient(error(401, "INVALID_CLIENT ")));
  EXPECT_FALSE(Qel::IsInvalidClient(error(401, "")));
  // An error made from a code and a text alone carries no HTTP details, and the check must answer
  // false for it.
  EXPECT_FALSE(Qel::IsInvalidClient(Qel::QelErrorException(5, "")));
}

}  // namespace
