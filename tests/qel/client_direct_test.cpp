/*
 * Exercises the client that talks to the service itself and keeps its state in YAML files under a
 * home directory. Each test points an environment variable to a temporary home before it creates a
 * client. The first tests need those files alone. The later ones start a fake service, register a
 * client with it, plant replies or faults through its control call, and then compare the request
 * log, the client's answers and the files as Python reads them. Failed calls are judged by error
 * code and message, and often by what was not sent or changed.
 */
#include "qel/client_direct.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qel/flat.h"
#include "qel/qel_exception.h"
#include "tests/qel/client_rig.h"
#include "tests/qel/fake_clock.h"
#include "tests/qel/log_capture.h"
#include "tests/qel/qel_failure.h"
#include "tests/qel/yaml_tool.h"
#include "tests/rigs/fake_cloud.h"
#include "tests/support/test_support.h"

namespace {

using Qel::ClientDirect;
using Strings = std::vector<std::string>;
using TestRigs::FakeCloud;

// The layout of a version-4 UUID in lower case: 8-4-4-4-12 hexadecimal digits, the third group
// beginning with 4 and the fourth with 8, 9, a or b.
bool IsMachineId(const std::string& id) {
  // Has to come first: the fixed positions read at the end exist only in a text of this length.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The dash positions follow from the group lengths: 8, then 8+1+4 = 13, 18 and 23.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Catches both a missing dash and one in the wrong place.
    if (dash != (id[i] == '-')) return false;
    // The character functions are undefined for negative values, which a plain char may hold.
    const unsigned char c = static_cast<unsigned char>(id[i]);
    if (!dash && (!std::isxdigit(c) || std::isupper(c))) return false;
  }
  // Positions 14 and 19 are the first characters of the third and fourth groups.
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

// An agent home of its own for every test.
class DirectClient : public testing::Test {
 protected:
  std::string File(const std::string& relative) const { return home / relative; }
  std::string Reg() const { return File("var/vossik/reg.yml"); }
  std::string OAuth() const { return File("var/vossik/oauth.yml"); }
  void Write(const std::string& relative, const std::string& json) {
    // A fresh home is empty, so the directories have to be made before Python can open the file
    // for writing.
    std::filesystem::create_directories(std::filesystem::path(File(relative)).parent_path());
    PythonWrites(File(relative), json);
  }
  // A member of the file's document as Python reads it, as compact JSON.
  std::string Read(const std::string& path, const std::string& member) {
    // The member may be a path: "registration/server" steps through two mappings. A missing step
    // gives null instead of an error. A failed command returns its output behind "failed: ", so
    // the comparison in the test shows the reason.
    int status = 0;
    // Texts come back with their JSON quotes, which is why callers compare with "\"" + id + "\"".
    // Sorted keys make whole mappings comparable as text.
    std::string out = TestSupport::RunCommand(
        PythonWithYaml() + " -c " +
            TestSupport::ShellQuote("import json,sys,yaml\nd=yaml.safe_load(open(sys.argv[1]))\n"
                                    "for k in sys.argv[2].split('/'): d=d.get(k) if isinstance(d,dict) else None\n"
                                    "print(json.dumps(d,sort_keys=True,separators=(',',':')))") +
            " " + TestSupport::ShellQuote(path) + " " + TestSupport::ShellQuote(member),
        &status);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return status == 0 ? out : "failed: " + out;
  }

  // Must stay declared before the variable, whose initialiser reads its path. Destruction runs the
  // other way, so the variable object goes before the directory does.
  TestSupport::TempDir home;
  TestSupport::ScopedVariable variable{"VOSSIK_HOME", home.path()};
};

// The getters fill a caller's buffer and report the size needed; this turns one of them into a
// plain string.
std::string ServerId(ClientDirect& client) {
  return Text([&](char* b, size_t s, size_t* n) { client.GetServerId(b, s, n); });
}

// Follows one id through the first client, the file and a second client on the same home, then
// compares it with the id of another home.
TEST_F(DirectClient, MachineIdIsMadeOnceStoredAndKept) {
  std::string id;
  {
    // The inner scope ends this client before the file is read, so the id must have been stored
    // and not just held in memory.
    ClientDirect first(2);
    id = ServerId(first);
  }
  EXPECT_TRUE(IsMachineId(id)) << id;
  EXPECT_EQ(Read(Reg(), "id"), "\"" + id + "\"");
  EXPECT_EQ(Read(Reg(), "version"), "2");
  ClientDirect second(2);
  EXPECT_EQ(ServerId(second), id);

  // Room for the 36 characters but not for the terminating zero. The call must fail and still
  // report the full need, 36 + 1 = 37.
  char exact[36];
  size_t needed = 0;
  EXPECT_EQ(QelFailure([&] { second.GetServerId(exact, sizeof exact, &needed); }).Code(), QEL_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 37u);
  // Not an error: this client answers the question for a location with an empty text.
  EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { second.GetServerLocation(b, s, n); }), "");

  // Another home gets an id of its own; the flat interface's serverless switch reads the stored one,
  // connecting without any service.
  TestSupport::TempDir other;
  // Hides the fixture's home for the rest of the test, so the client connected next starts from an
  // empty directory.
  TestSupport::ScopedVariable otherHome("VOSSIK_HOME", other.path());
  TestSupport::ScopedVariable serverless("VSK_SERVERLESS", std::string("1"));
  qel_client_t* flat = nullptr;
  // The flat functions return null on success and an error otherwise. The assertion ends the test
  // on failure, as the handle would not be usable in the lines below.
  ASSERT_EQ(qel_connect_sso_unit("register_agent_tool", &flat), nullptr);
  char buffer[256] = {};
  ASSERT_EQ(qel_client_get_server_id(flat, buffer, sizeof buffer, &needed), nullptr);
  EXPECT_TRUE(IsMachineId(buffer)) << buffer;
  // Both homes are on the same machine, so the id must not depend on the machine alone.
  EXPECT_NE(std::string(buffer), id);
  EXPECT_EQ(Read(other / "var/vossik/reg.yml", "id"), "\"" + std::string(buffer) + "\"");
  EXPECT_EQ(qel_client_destroy(flat), nullptr);
}

// Writes the files first and then opens a client on them, so the answers come from stored state
// without any service.
TEST_F(DirectClient, AccessorsReadTheStoredRegistration) {
  struct Case {
    std::string name, reg, oauth;
    bool registered, cloud;
    Strings texts;  // server, cluster, tenant, first gateway, gateway key, OAuth id, OAuth secret, machine id
  };
  // The record without a version keeps its OAuth client inside the registration file, while the
  // one with version 2 has it in a file of its own. Of two gateway addresses the first is
  // reported. A record without a registration answers with empty texts and false, yet keeps its
  // machine id.
  const std::vector<Case> cases = {
      {"layout 2, two gateways",
       R"({"version": 2, "id": "m-1", "registration": {"iscloud": true, "server": "https://c.test", "clusterid": "cl",
           "tenantid": "tn", "metadata": {"zmq_gateway": {"addresses": ["tcp://a:1", "tcp://b:2"], "public_key": "gk"}}}})",
       R"({"idp": {"addr": "https://idp.test", "name": "n"}, "client": {"id": "cid", "secret": "cs"}})", true, true,
       {"https://c.test", "cl", "tn", "tcp://a:1", "gk", "cid", "cs", "m-1"}},
      {"layout 0, no gateways",
       R"({"id": "m-2", "registration": {"iscloud": false, "server": "https://op.test:9877"},
           "oauth": {"client": {"id": "old", "secret": "olds"}}})",
       "", true, false, {"https://op.test:9877", "", "", "", "", "old", "olds", "m-2"}},
      {"unregistered", R"({"version": 2, "id": "m-3"})", "", false, false, {"", "", "", "", "", "", "", "m-3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second and third cases write no OAuth file. Without this step they would find the one
    // left by the first case.
    std::filesystem::remove_all(File("var"));
    Write("var/vossik/reg.yml", c.reg);
    if (!c.oauth.empty()) Write("var/vossik/oauth.yml", c.oauth);
    ClientDirect client(1);
    using Getter = void (ClientDirect::*)(char*, size_t, size_t*);
    // The order must match the texts of a case, as the two lists are compared position by
    // position.
    const std::vector<Getter> getters = {
        &ClientDirect::RegistrationGetServerAddress,     &ClientDirect::RegistrationGetClusterId,
        &ClientDirect::RegistrationGetTenantId,          &ClientDirect::RegistrationGetZmqGatewayAddress,
        &ClientDirect::RegistrationGetZmqGatewayPublicKey, &ClientDirect::GetOAuthId,
        &ClientDirect::GetOAuthSecret,                   &ClientDirect::GetServerId};
    Strings texts;
    for (Getter getter : getters) texts.push_back(Text([&](char* b, size_t s, size_t* n) { (client.*getter)(b, s, n); }));
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(client.IsRegistered(), c.registered);
    EXPECT_EQ(client.RegistrationIsCloud(), c.cloud);
    // Stays empty even in the case that has a tenant id, so callers cannot take one for the other.
    EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client.RegistrationGetTenantUUID(b, s, n); }), "");
    EXPECT_EQ(client.GetUnitEnv(), nullptr);
  }
}

// Until the client has a proxy record of its own, the agent core's configuration answers. The
// record takes over as soon as it is set, within the same client.
TEST_F(DirectClient, ProxyOfTheRecordElseOfTheAgentCore) {
  Write("etc/vossik.yaml", R"({"env": {"http-proxy": "http://core.test:3128"}})");
  ClientDirect client(1);
  const auto proxy = [&] {
    const Qel::ProxyPtr p = client.GetProxyConfig();
    return Strings{p->http, p->https, p->no_proxy};
  };
  EXPECT_EQ(proxy(), (Strings{"http://core.test:3128", "", ""}));
  // Just the first member survives: the other two come back empty, and the written file has a
  // single entry.
  const qel_http_proxy_t mine{"http://mine.test:8080", "https://ignored.test", "ignored"};
  client.SetProxyConfig(&mine);
  EXPECT_EQ(proxy(), (Strings{"http://mine.test:8080", "", ""}));
  EXPECT_EQ(PythonReads(File("var/vossik/http-proxy.yaml")), R"({"http-proxy":"http://mine.test:8080"})");
}

// Covers two kinds of refusal: calls this client does not implement, and calls that need a
// registration or a valid argument.
TEST_F(DirectClient, RefusalsAndUnregisteredState) {
  ClientDirect client(1);
  // Each name is also part of the expected message, so it has to match the text the call itself
  // reports.
  const std::vector<std::pair<std::string, std::function<void()>>> refused = {
      {"Ping", [&] { client.Ping(); }},
      {"NotifyReady", [&] { client.NotifyReady("h", 1); }},
      {"VerifyAuthToken", [&] { client.VerifyAuthToken("t", 1, nullptr, nullptr); }},
      {"RegisterRefreshToken", [&] { client.RegisterRefreshToken("r", "c", nullptr, "s", nullptr); }},
      {"RegisterEnrollmentToken", [&] { client.RegisterEnrollmentToken("t", "s"); }},
      {"Unregister", [&] { client.Unregister(true); }},
      {"AbortAll", [&] { client.AbortAll(); }},
      {"GetEnrollmentInfo", [&] { (void)client.GetEnrollmentInfo(); }},
  };
  for (const auto& [name, call] : refused) {
    // Catches this one exception type; a different one escapes the loop and fails the test, so a
    // call cannot pass by failing for another reason.
    try {
      call();
      ADD_FAILURE() << name << " returned";
    } catch (const Qel::NotImplementedException& e) {
      EXPECT_EQ(e.Code(), QEL_ERROR_NOT_IMPLEMENTED);
      EXPECT_EQ(std::string(e.what()), "\n\tError Code: 8\n\tDescription: " + name + " not implemented.");
    }
  }

  // Captures down to debug level to show that refreshing without a registration is silent: it
  // returns an empty token and neither throws nor logs.
  LogCapture log(QEL_LOG_DEBUG);
  EXPECT_EQ(client.RefreshToken(), "");
  EXPECT_EQ(log.Lines(), Strings{});
  qel_http_request_t request;
  request.method = "GET";
  request.path = "/x";
  // Starts as null so that the check at the end can tell whether the refused request wrote to it.
  qel_http_response_t* response = nullptr;
  struct Case {
    std::string name;
    std::function<void()> call;
    unsigned code;
    std::string message;
  };
  // Names a server, so the password case fails because of its null login and not because of the
  // record.
  const qel_register_info info{"https://c.test", 0, nullptr, nullptr, nullptr, nullptr, nullptr, false, nullptr};
  char buffer[64];
  size_t needed = 0;
  // The same error code comes with two messages: raw requests and the status name the product,
  // while the token call gives the standard text of the code. Unregistering reports an invalid
  // argument instead, because the stored server address is empty.
  const std::vector<Case> cases = {
      {"raw request", [&] { client.HttpRoundtrip(&request, &response, 0); }, QEL_ERROR_NOT_REGISTERED,
       "vossik is not registered"},
      {"status", [&] { (void)client.GetUpstreamStatus(); }, QEL_ERROR_NOT_REGISTERED, "vossik is not registered"},
      {"token", [&] { client.GetAuthToken(buffer, nullptr, sizeof buffer, &needed); }, QEL_ERROR_NOT_REGISTERED,
       Qel::GetText(QEL_ERROR_NOT_REGISTERED)},
      {"password without login", [&] { client.RegisterUserCredentials(nullptr, "pw", nullptr, &info); },
       QEL_ERROR_NULL_POINTER, Qel::GetText(QEL_ERROR_NULL_POINTER)},
      {"unregister unregistered", [&] { client.UnregisterToken("t", false); }, QEL_ERROR_INVALID_ARGUMENT,
       "Server URL is empty"},
  };
  for (const Case& c : cases) {
    const Qel::QelErrorException e = QelFailure(c.call);
    EXPECT_EQ(e.Code(), c.code) << c.name;
    EXPECT_EQ(e.Message(), c.message) << c.name;
  }
  EXPECT_EQ(response, nullptr);
}

TEST(DirectClientUrls, SanitizedAndWithDefaultPort) {
  struct Case {
    // The last column is made from the second, not from the given text: the port is added to an
    // address that has already been sanitized.
    std::string given, sanitized, onPremises;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"host.test/", "https://host.test", "https://host.test:9877"},
      {"host.test//", "https://host.test/", "https://host.test:9877/"},
      {"http://host.test/", "http://host.test", "http://host.test:9877"},
      {"HTTPS://Host.test", "HTTPS://Host.test", "https://Host.test:9877"},
      {"Http://host.test:8080", "Http://host.test:8080", "Http://host.test:8080"},
      {"host.test:443/", "https://host.test:443", "https://host.test:443"},
      {"host.test/base/path/", "https://host.test/base/path", "https://host.test:9877/base/path"},
      {"host.test:8443/base", "https://host.test:8443/base", "https://host.test:8443/base"},
      {"[::1]", "https://[::1]", "https://[::1]:9877"},
      {"[fe80::1]:7000/", "https://[fe80::1]:7000", "https://[fe80::1]:7000"},
  };
  for (const Case& c : cases) {
    const std::string sanitized = Qel::SanitizeUrl(c.given);
    EXPECT_EQ(sanitized, c.sanitized) << c.given;
    EXPECT_EQ(Qel::WithDefaultPort(sanitized), c.onPremises) << c.given;
  }
  // Joining a stored address and a path: one slash at the seam.
  EXPECT_EQ(Qel::CombineUrlParts("https://h.test/", "/.ping"), "https://h.test/.ping");
  // Here neither side has a slash, so one is put in.
  EXPECT_EQ(Qel::CombineUrlParts("https://h.test", "idp/authorize"), "https://h.test/idp/authorize");
}

// Against the fake cloud, with its CA trusted in a private mount namespace.
class AgainstCloud : public DirectClient {
 protected:
  void SetUp() override { CLOUD_TRUST_REQUIRE(); }

  // The record holds pointers, so the server text needs an owner that outlives the call. The other
  // values are literals, and they reappear in the expected registration body. Type 0 means the
  // cloud and type 1 a service on premises.
  qel_register_info Info(const std::string& server, std::uint32_t type) {
    // Appending to a deque leaves its elements where they are, so records handed out earlier stay
    // valid. A vector could move its strings when it grows and leave those pointers dangling.
    servers_.push_back(server);
    return qel_register_info{servers_.back().c_str(), type, "agent-key", "tenant-given", "cluster-7", "tag-1",
                             nullptr,         false, "https://portal.test"};
  }
  // A client registered on premises as alice; the service's requests logged so far.
  std::unique_ptr<ClientDirect> Registered(const FakeCloud& cloud) {
    auto client = std::make_unique<ClientDirect>(2);
    // Has no scheme and ends in a slash, so each test that starts from here also relies on the
    // address being completed. The port is given, so the default one is not added.
    const qel_register_info info = Info("127.0.0.1:" + cloud.Port() + "/", 1);
    client->RegisterUserCredentials("alice", "pass&word=1", nullptr, &info);
    return client;
  }
  // With throwErrors left at 0 an HTTP error status comes back as an ordinary response, which lets
  // tests compare it.
  qel_http_response_t Raw(ClientDirect& client, const std::string& method, const std::string& path,
                          const Strings& headers = {}, unsigned char throwErrors = 0) {
    qel_http_request_t request;
    request.method = method;
    request.path = path;
    request.headers = headers;
    qel_http_response_t* out = nullptr;
    client.HttpRoundtrip(&request, &out, throwErrors);
    // The caller owns the response that comes out. The owner frees it on return, after its content
    // has been copied into the result.
    const Qel::HttpResponsePtr owned(out);
    return *owned;
  }

  std::deque<std::string> servers_;  // the texts the records point to
};

// Takes each way of registering through a whole life: register, send a raw request, probe the
// status, unregister, and start over with a new client.
TEST_F(AgainstCloud, RegisterThenUnregisterWithStateInTheFiles) {
  struct Case {
    std::string name;
    bool cloudType, useToken;
    // Null in the token case, which never logs in through the client's registration call. A null
    // one-time password leaves its field out of the login.
    const char *login, *password, *totp;
    Strings requests;  // of the registration
  };
  const std::string reg = "POST /api/agent_manager/v2/agent_registrations 200";
  // A cloud login first looks up the account and then uses a login path of its own, an on-premises
  // login goes straight to "/idp/token", and a given token needs no login. From there the cases
  // agree: register, fetch a token for the agent, then update the registration with it.
  const std::vector<Case> cases = {
      {"cloud, password and one-time password", true, false, "bob", "bob-pw", "424242",
       {"GET /api/1/accounts?login=bob 200", "POST /api/2/idp/token 200", reg, "POST /idp/token 200",
        "PUT /api/agent_manager/v2/agent_registrations/reg-2 200"}},
      {"cloud, token", true, true, nullptr, nullptr, nullptr,
       {reg, "POST /idp/token 200", "PUT /api/agent_manager/v2/agent_registrations/reg-2 200"}},
      {"on premises, password", false, false, "alice", "pass&word=1", nullptr,
       {"POST /idp/token 200", reg, "POST /idp/token 200", "PUT /api/agent_manager/v2/agent_registrations/reg-2 200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(File("var"));
    // A new service for each case. The expected names reg-2, agent-secret-2 and agent-token-3 are
    // the same in all three, so its numbering has to start over.
    FakeCloud cloud;
    ClientDirect client(2);
    // Read before registering, to show later that the registration sends this id and does not
    // replace it.
    const std::string machineId = ServerId(client);
    // Index of the first request that belongs to the registration.
    std::size_t from = 0;
    const std::string base = cloud.Base();
    if (c.useToken) {
      // A user token of the service, as a portal would hand it out.
      const Qel::OAuth2Token user = client.AuthorizeByPassword(base, false, "alice", "pass&word=1", nullptr, nullptr);
      // Skips the login that merely obtained the user token, as it is not part of what
      // RegisterToken sends.
      from = cloud.Requests().size();
      const qel_register_info info = Info(base + "/", 0);
      client.RegisterToken(user.accessToken.c_str(), &info);
    } else {
      // The on-premises address comes without a scheme, yet the stored server must equal the full
      // base address further down.
      const qel_register_info info = Info(c.cloudType ? base + "/" : "127.0.0.1:" + cloud.Port(), c.cloudType ? 0 : 1);
      client.RegisterUserCredentials(c.login, c.password, c.totp, &info);
    }
    const std::vector<TestRigs::CloudRequest> requests = cloud.Requests();
    EXPECT_EQ(cloud.Summaries(from), c.requests);
    if (!c.useToken) {
      // In the cloud case the account lookup comes first, so the password request is the second
      // one.
      const TestRigs::CloudRequest& password = requests.at(c.cloudType ? 1 : 0);
      // The password "pass&word=1" must arrive percent-encoded, or its own "&" and "=" would break
      // up the form.
      EXPECT_EQ(password.body, std::string("grant_type=password&username=") + c.login + "&password=" +
                                   (c.cloudType ? "bob-pw&totp_code=424242" : "pass%26word%3D1"));
      EXPECT_EQ(password.Header("Origin"), "https://portal.test");
    }
    // Counted from the end, because the requests before the registration differ between the cases
    // while the last three are alike.
    const TestRigs::CloudRequest& registration = requests.at(requests.size() - 3);
    EXPECT_EQ(registration.Header("Content-Type"), "application/json");
    // The host name after this point depends on the machine, so the body is checked by its start
    // and its end instead of as a whole.
    EXPECT_EQ(registration.body.rfind(R"({"cluster_id":"cluster-7","core_version":{"current":{"build":"1","release_id":"1.0.1"}},"deployment_tag":"tag-1","hostname":")", 0), 0u)
        << registration.body;
    // Begins with the quote that closes the host name, which leaves that value as the one
    // unchecked part of the body.
    EXPECT_NE(registration.body.find(R"(","id":")" + machineId + R"(","platform":{"arch":"X64","family":"MACOSX","name":"darwin"},"tenant_id":"tenant-given","zmq_agent_public_key":"agent-key"})"),
              std::string::npos)
        << registration.body;
    // The agent's id "agent&id=2" comes from the registration's reply and is encoded for the form.
    // The fetch uses the new credentials, not those of the user.
    EXPECT_EQ(requests.at(requests.size() - 2).body,
              "grant_type=client_credentials&client_id=agent%26id%3D2&client_secret=agent-secret-2");
    // Written in lower case here, while raw requests below carry "Bearer"; the comparison is exact
    // in both places.
    EXPECT_EQ(requests.back().Header("Authorization"), "bearer agent-token-3");

    // The state, as another YAML reader finds it in the files, and as the client reports it.
    EXPECT_EQ(Read(Reg(), "registration"),
              std::string(R"({"client_metadata":{"zmq_agent_public_key":"agent-key"},"clusterid":"cluster-7","deploymenttag":"tag-1","iscloud":)") +
                  (c.cloudType ? "true" : "false") +
                  R"(,"metadata":{"zmq_gateway":{"addresses":["tcp://gw1.test:5555","tcp://gw2.test:5555"],"public_key":"gateway-key"}},"server":")" +
                  base + R"(","tenantid":"tenant-of-cloud"})");
    EXPECT_EQ(Read(Reg(), "id"), "\"" + machineId + "\"");
    // The files hold the id as it is, "agent&id=2"; the encoding belongs to the request body
    // alone.
    EXPECT_EQ(PythonReads(OAuth()), R"({"client":{"id":"agent&id=2","secret":"agent-secret-2"},"idp":{"addr":")" +
                                        base + R"(","name":"fake-idp"}})");
    EXPECT_TRUE(client.IsRegistered());
    EXPECT_EQ(client.RegistrationIsCloud(), c.cloudType);
    EXPECT_EQ(ServerId(client), machineId);
    EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client.RegistrationGetTenantUUID(b, s, n); }), "");
    // The reply names two gateways and the accessor gives the first, as it does for a record read
    // from disk.
    EXPECT_EQ(Text([&](char* b, size_t s, size_t* n) { client.RegistrationGetZmqGatewayAddress(b, s, n); }),
              "tcp://gw1.test:5555");

    // The agent's token serves raw requests; the status probe asks the registration's own path.
    const qel_http_response_t raw = Raw(client, "GET", "/api/raw/data");
    EXPECT_EQ(raw.status, 200u);
    EXPECT_EQ(cloud.Requests().back().Header("Authorization"), "Bearer agent-token-3");
    EXPECT_TRUE(client.GetUpstreamStatus().online);
    // The two kinds of registration are probed at different addresses, both with HEAD.
    EXPECT_EQ(cloud.Summaries().back(), c.cloudType ? "HEAD /.ping 200" : "HEAD /idp/authorize 200");

    from = cloud.Requests().size();
    // With a token the DELETE is the one request. With credentials the client logs in first, and
    // even for the cloud it does so without the account lookup that registering needed.
    if (c.useToken) {
      const Qel::OAuth2Token user = client.AuthorizeByPassword(base, false, "alice", "pass&word=1", nullptr, nullptr);
      from = cloud.Requests().size();
      client.UnregisterToken(user.accessToken.c_str(), true);
      EXPECT_EQ(cloud.Summaries(from), Strings{"DELETE /api/agent_manager/v2/agents/" + machineId + " 204"});
    } else {
      client.UnregisterUserCredentials(c.login, c.password, c.totp, false);
      EXPECT_EQ(cloud.Summaries(from),
                (Strings{std::string("POST ") + (c.cloudType ? "/api/2/idp/token" : "/idp/token") + " 200",
                         "DELETE /api/agent_manager/v2/agents/" + machineId + " 204"}));
      // Unregistering takes no origin, so the login must not repeat the one from the registration.
      EXPECT_EQ(cloud.Requests().at(from).Header("Origin"), std::nullopt);
    }
    EXPECT_FALSE(client.IsRegistered());
    // The entries are emptied and the files stay. The machine id goes as well, so the next client
    // has to make a new one.
    EXPECT_EQ(Read(Reg(), "id"), "\"\"");
    EXPECT_EQ(Read(Reg(), "registration/server"), "\"\"");
    EXPECT_EQ(Read(OAuth(), "client"), R"({"id":"","secret":""})");
    // Opened on the same home, as a restarted program would do.
    ClientDirect next(1);
    EXPECT_TRUE(IsMachineId(ServerId(next)));
    EXPECT_NE(ServerId(next), machineId);
  }
}

// A password request sends "Origin" when an origin is given, also an empty one (with an empty value).
TEST_F(AgainstCloud, TheOriginHeaderFollowsTheGivenOrigin) {
  FakeCloud cloud;
  ClientDirect client(2);
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {nullptr, std::nullopt}, {"", std::string()}, {"https://portal.test", std::string("https://portal.test")}};
  for (const auto& [origin, sent] : cases) {
    (void)client.AuthorizeByPassword(cloud.Base(), false, "alice", "pass&word=1", nullptr, origin);
    // Writing a null character pointer to a stream is undefined, so the message names it instead.
    EXPECT_EQ(cloud.Requests().back().Header("Origin"), sent) << (origin ? origin : "(null)");
  }
}

// An origin or a caller's header line holding CR, LF or NUL is refused with error 6 before any request:
// the server never sees the line it would have added.
TEST_F(AgainstCloud, HeaderValuesThatWouldSplitTheirLineAreRefused) {
  FakeCloud cloud;
  const std::unique_ptr<ClientDirect> client = Registered(cloud);
  // The last value needs its length, or the string would end at the zero: 19 characters of
  // address, the zero and an X make 21.
  const std::vector<std::string> values = {"https://portal.test\r\nX-Injected: 1", "https://portal.test\nX-Injected: 1",
                                           "https://portal.test\rX", std::string("https://portal.test\0X", 21)};
  for (const std::string& value : values) {
    const std::size_t before = cloud.Requests().size();
    const std::string origin = value.c_str();  // a C string ends at its NUL
    // A shorter copy means that the value holds a zero, which cannot reach an interface taking a C
    // string. Such a value is tried in the header line alone.
    if (origin.size() == value.size()) {
      // The two types log in by different routes, and each has to check the origin before its
      // first request.
      for (std::uint32_t type : {0u, 1u}) {
        ClientDirect other(2);
        qel_register_info info = Info(type == 0 ? cloud.Base() + "/" : "127.0.0.1:" + cloud.Port(), type);
        // Replaces the default origin with a pointer to the local string, which outlives the call.
        info.origin = origin.c_str();
        EXPECT_EQ(QelFailure([&] { other.RegisterUserCredentials("alice", "pass&word=1", nullptr, &info); }).Code(), 6u);
      }
      EXPECT_EQ(QelFailure([&] {
                  (void)client->AuthorizeByPassword(cloud.Base(), false, "alice", "pw", nullptr, origin.c_str());
                }).Code(),
                6u);
    }
    qel_http_request_t request;
    request.method = "GET";
    request.path = "/api/raw/data";
    // This list holds whole strings, so the value with a zero gets through to the check as well.
    request.headers = {"X-Caller: " + value};
    qel_http_response_t* out = nullptr;
    const Qel::QelErrorException error = QelFailure([&] { client->HttpRoundtrip(&request, &out, 0); });
    EXPECT_EQ(error.Code(), 6u);
    EXPECT_EQ(out, nullptr);
    // The count was taken before the first attempt with this value, so it covers the
    // registrations, the login and the raw request together.
    EXPECT_EQ(cloud.Requests().size(), before) << "nothing is sent";
  }
  for (const TestRigs::CloudRequest& request : cloud.Requests()) EXPECT_EQ(request.Header("X-Injected"), std::nullopt);
}

// A token holding CR, LF or NUL, the caller's or one the service hands back, is refused with error 6
// as soon as it is seen: no request carries it.
TEST_F(AgainstCloud, TokensThatWouldSplitTheirLineAreRefused) {
  FakeCloud cloud;
  const std::unique_ptr<ClientDirect> registered = Registered(cloud);
  // The second form is needed because raw control characters are not allowed inside a JSON string;
  // the client meets the real ones after parsing. The last value is five characters long: three
  // letters, the zero and an X.
  const std::vector<std::pair<std::string, std::string>> values = {  // the value, as JSON writes it
      {"tok\r\nX-Injected: 1", "tok\\r\\nX-Injected: 1"},
      {"tok\nX-Injected: 1", "tok\\nX-Injected: 1"},
      {"tok\rX", "tok\\rX"},
      {std::string("tok\0X", 5), "tok\\u0000X"}};
  for (const auto& [value, json] : values) {
    SCOPED_TRACE(json);
    if (value.find('\0') == std::string::npos) {  // a C string ends at its NUL
      ClientDirect client(2);
      const qel_register_info info = Info(cloud.Base() + "/", 0);
      const std::size_t before = cloud.Requests().size();
      // The record is complete, so the token is the one thing left to refuse.
      EXPECT_EQ(QelFailure([&] { client.RegisterToken(value.c_str(), &info); }).Code(), 6u);
      EXPECT_EQ(QelFailure([&] { registered->UnregisterToken(value.c_str(), false); }).Code(), 6u);
      EXPECT_EQ(cloud.Requests().size(), before) << "nothing is sent";
      // The refused attempt to unregister must leave the registration in place, as the cases below
      // still use this client.
      EXPECT_TRUE(registered->IsRegistered());
    }
    // One way for a token to come from the service: who asks, at which path, and the call that
    // sets it off.
    struct Handed {
      const char* name;
      const char* path;  // that hands it back
      std::function<void()> call;
    };
    // The address types decide which token the planted reply hits. On premises the user's login
    // itself goes to "/idp/token". For the cloud the login has another path, so the same reply
    // reaches the agent's token after the registration.
    const std::vector<Handed> handed = {
        {"the user's token", "/idp/token",
         [&] {
           ClientDirect client(2);
           const qel_register_info info = Info("127.0.0.1:" + cloud.Port() + "/", 1);
           client.RegisterUserCredentials("alice", "pass&word=1", nullptr, &info);
         }},
        {"the agent's token of a registration", "/idp/token",
         [&] {
           ClientDirect client(2);
           const qel_register_info info = Info(cloud.Base() + "/", 0);
           client.RegisterUserCredentials("alice", "pass&word=1", nullptr, &info);
         }},
        {"the agent's token on request", "/idp/token",
         [&] {
           char buffer[256];
           size_t needed = 0;
           registered->GetAuthToken(buffer, nullptr, sizeof buffer, &needed);
         }},
    };
    for (const Handed& h : handed) {
      // The token type is checked like the token, since both end up in the same header line.
      for (const char* member : {"access_token", "token_type"}) {
        SCOPED_TRACE(std::string(h.name) + ", " + member);
        // The chosen member stands in the object twice, first with a plain value and then with the
        // broken one. The checks rest on the later one counting.
        const std::string reply = std::string(R"({"token_type": "bearer", "access_token": "t", "expires_in": 60, ")") +
                                  member + R"(": ")" + json + R"("})";
        cloud.Control(std::string(R"({"replies": {"POST )") + h.path + R"(": [{"json": )" + reply + "}]}}");
        const std::size_t before = cloud.Requests().size();
        EXPECT_EQ(QelFailure(h.call).Code(), 6u);
        const Strings sent = cloud.Summaries(before);
        // Guards the next line, which reads the last element.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), std::string("POST ") + h.path + " 200") << "nothing after the token is sent";
      }
    }
  }
  for (const TestRigs::CloudRequest& request : cloud.Requests()) EXPECT_EQ(request.Header("X-Injected"), std::nullopt);
}

TEST_F(AgainstCloud, RawRequestsRetryOnceAfterARefusedToken) {
  FakeCloud cloud;
  const std::unique_ptr<ClientDirect> client = Registered(cloud);
  // Started after the registration, so the two lines expected below come from the raw request
  // alone.
  LogCapture log(QEL_LOG_WARN);

  // Gives one refusal: the request fails with 401, a new token is fetched and the same request
  // goes out again, three requests for one call.
  cloud.Control(R"({"faults": ["refuse-token-once"]})");
  std::size_t from = cloud.Requests().size();
  qel_http_response_t raw = Raw(*client, "POST", "/api/raw/data");
  EXPECT_EQ(raw.status, 200u);
  EXPECT_EQ(cloud.Summaries(from), (Strings{"POST /api/raw/data 401", "POST /idp/token 200", "POST /api/raw/data 200"}));
  const Strings lines = log.Lines();
  // An assertion rather than an expectation, because the next lines index both entries.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("failed to perform request: Unauthorized (401). "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("refreshing token and try one more time..."), std::string::npos) << lines[1];

  // Refused twice: the second refusal is the answer. An own Authorization header is sent as it is.
  cloud.Control(R"({"replies": {"GET /api/raw/twice": [{"status": 401, "json": {"n": 1}}, {"status": 401, "json": {"n": 2}}]}})");
  raw = Raw(*client, "GET", "/api/raw/twice");
  EXPECT_EQ(raw.status, 401u);
  EXPECT_EQ(raw.body, R"({"n": 2})");
  from = cloud.Requests().size();
  raw = Raw(*client, "GET", "/api/raw/own", {"Authorization: Bearer not-ours"});
  EXPECT_EQ(raw.status, 401u);
  // A caller's own header does not stop the retry: a token is fetched, but the second attempt
  // still carries the caller's line.
  EXPECT_EQ(cloud.Summaries(from),
            (Strings{"GET /api/raw/own 401", "POST /idp/token 200", "GET /api/raw/own 401"}));
  EXPECT_EQ(cloud.Requests().back().Header("Authorization"), "Bearer not-ours");
}

TEST_F(AgainstCloud, TokensByClientCredentials) {
  FakeCloud cloud;
  const std::unique_ptr<ClientDirect> client = Registered(cloud);
  struct Case {
    const char* scope;
    std::string body;  // after the credentials
  };
  // A null and an empty scope both leave the parameter out. Otherwise it is percent-encoded, with
  // a space as %20 and not as a plus sign.
  for (const Case& c : std::vector<Case>{{nullptr, ""}, {"", ""}, {"read write&x=1", "&scope=read%20write%26x%3D1"}}) {
    char token[64];
    size_t needed = 0;
    client->GetAuthToken(token, c.scope, sizeof token, &needed);
    const TestRigs::CloudRequest request = cloud.Requests().back();
    EXPECT_EQ(request.Summary(), "POST /idp/token 200");
    EXPECT_EQ(request.body, "grant_type=client_credentials&client_id=agent%26id%3D2&client_secret=agent-secret-2" + c.body);
    EXPECT_EQ(std::string(token).rfind("agent-token-", 0), 0u) << token;
    // The reported size includes the terminating zero.
    EXPECT_EQ(needed, std::string(token).size() + 1);
  }
  // The newest token is the current one: a raw request uses it without asking again.
  char token[64];
  size_t needed = 0;
  // A token fetched through the global call replaces the current one too, as the next request
  // shows.
  client->GetGlobalAuthToken(token, nullptr, sizeof token, &needed);
  (void)Raw(*client, "GET", "/api/raw/x");
  EXPECT_EQ(cloud.Requests().back().Header("Authorization"), std::string("Bearer ") + token);

  // The token lasts "expires_in" (3600) seconds: renewed only within the last 30 of them.
  FakeClock clock;
  client->GetAuthToken(token, nullptr, sizeof token, &needed);
  // The steps add up. After 3569 seconds 31 are left and the token is kept; two more make 3571,
  // which leaves 29 and forces a renewal.
  const struct {
    std::chrono::seconds advance;
    bool renewed;
  } steps[] = {{std::chrono::seconds(3569), false}, {std::chrono::seconds(2), true}};
  for (const auto& step : steps) {
    clock.Advance(step.advance);
    const std::size_t from = cloud.Requests().size();
    (void)Raw(*client, "GET", "/api/raw/y");
    // A renewal shows as two requests, the token and the raw one; otherwise the raw one goes out
    // alone.
    EXPECT_EQ(cloud.Summaries(from).size(), step.renewed ? 2u : 1u) << step.advance.count();
    // Compares two truth values: the header must carry the old token exactly when no renewal was
    // due.
    EXPECT_EQ(cloud.Requests().back().Header("Authorization") == std::string("Bearer ") + token, !step.renewed);
  }
}

TEST_F(AgainstCloud, FaultModesGiveTheirErrors) {
  FakeCloud cloud;
  const std::unique_ptr<ClientDirect> client = Registered(cloud);
  // The id and the file are recorded before the first fault, as the state each failure must leave
  // behind.
  const std::string machineId = ServerId(*client);
  const std::string regFile = PythonReads(Reg());
  char buffer[64];
  size_t needed = 0;
  const qel_register_info info = Info(cloud.Base(), 1);
  struct Case {
    std::string name, control;
    std::function<void()> call;
    unsigned code;
    std::string messageStart;
  };
  // A failed token call reports its own kind of error, server or bad response. Inside registering
  // and unregistering, such failures come out as an internal error with a common opening text. A
  // server that cannot be reached keeps the connection code, so callers can tell it apart.
  const std::vector<Case> cases = {
      {"token 5xx", R"({"faults": ["500:/idp/token"]})", [&] { client->GetAuthToken(buffer, nullptr, sizeof buffer, &needed); },
       QEL_ERROR_SERVER, R"({"error": "internal")"},
      {"token malformed", R"({"faults": ["malformed:/idp/token"]})",
       [&] { client->GetAuthToken(buffer, nullptr, sizeof buffer, &needed); }, QEL_ERROR_BAD_RESPONSE,
       "can't parse json ("},
      {"registration 5xx", R"({"faults": ["500:/api/agent_manager"]})",
       [&] { client->RegisterUserCredentials("alice", "pass&word=1", nullptr, &info); }, QEL_ERROR_INTERNAL,
       "internal error has occurred: "},
      {"registration malformed", R"({"faults": ["malformed:/api/agent_manager/v2/agent_registrations"]})",
       [&] { client->RegisterUserCredentials("alice", "pass&word=1", nullptr, &info); }, QEL_ERROR_INTERNAL,
       "internal error has occurred: "},
      {"unregistration 5xx", R"({"faults": ["500:/api/agent_manager/v2/agents/"]})",
       [&] { client->UnregisterUserCredentials("alice", "pass&word=1", nullptr, false); }, QEL_ERROR_INTERNAL,
       "internal error has occurred: "},
      {"wrong password", "{}", [&] { client->RegisterUserCredentials("alice", "wrong", nullptr, &info); },
       QEL_ERROR_INTERNAL, "internal error has occurred: "},
      {"unreachable server", "{}",
       [&] {
         // Made inside the call, and its address lives in the fixture's list. The expected
         // connection error depends on nothing listening at this port.
         const qel_register_info closed = Info("https://127.0.0.1:1", 1);
         client->RegisterUserCredentials("alice", "pass&word=1", nullptr, &closed);
       },
       QEL_ERROR_CONNECTION, "can't register a new agent: "},
  };
  for (const Case& c : cases) {
    cloud.Control(c.control);
    const Qel::QelErrorException e = QelFailure(c.call);
    EXPECT_EQ(e.Code(), c.code) << c.name;
    // Compares the start of the message alone, because what follows depends on the failure in
    // detail.
    EXPECT_EQ(e.Message().rfind(c.messageStart, 0), 0u) << c.name << ": " << e.Message();
    // A failure leaves the registration as it was, in memory and in the files.
    EXPECT_EQ(PythonReads(Reg()), regFile) << c.name;
    EXPECT_EQ(ServerId(*client), machineId) << c.name;
    EXPECT_TRUE(client->IsRegistered()) << c.name;
  }

  // Raw requests and the status probe answer with what the server said.
  cloud.Control(R"({"faults": ["500:/api/raw", "500:/.ping", "500:/idp/authorize"]})");
  // Without throwErrors the 500 is an ordinary answer, and the failing probe below likewise
  // reports "not online" instead of throwing.
  EXPECT_EQ(Raw(*client, "GET", "/api/raw/x").status, 500u);
  EXPECT_FALSE(client->GetUpstreamStatus().online);
  cloud.Control(R"({"replies": {"GET /api/raw/core": [{"status": 404, "json": {"domain": "AGENT_CORE", "code": "NOT_FOUND"}}]}})");
  // The last argument turns on throwing: this 404, whose body names the agent core's domain, now
  // arrives as an exception that carries the status.
  EXPECT_EQ(QelFailure([&] { (void)Raw(*client, "GET", "/api/raw/core", {}, 1); }).HttpStatus(), 404u);
}

TEST_F(AgainstCloud, SecretsOfMalformedRepliesReachNeitherLogNorError) {
  FakeCloud cloud;
  const std::unique_ptr<ClientDirect> client = Registered(cloud);
  // Both markers begin with the same word, so one search at the end finds either of them.
  const std::string token = "LEAKED-ACCESS-TOKEN";
  const std::string secret = "LEAKED-CLIENT-SECRET";
  struct Case {
    std::string name, replies;
    bool registration;
  };
  // The replies are wrong close to the secret: an expiry that is a text or a fraction, a body that
  // is no JSON, a tenant given as text instead of an object, and gateway addresses given as text
  // instead of a list. In the last case the marker also stands in the faulty member itself, where
  // an error message might quote it.
  const std::vector<Case> cases = {
      {"token with a quoted expiry",
       R"({"POST /idp/token": [{"json": {"token_type": "bearer", "access_token": ")" + token + R"(", "expires_in": "3600"}}]})",
       false},
      {"token with a fractional expiry",
       R"({"POST /idp/token": [{"json": {"token_type": "bearer", "access_token": ")" + token + R"(", "expires_in": 3600.5}}]})",
       false},
      {"token in no JSON", R"({"POST /idp/token": [{"body": "access_token=)" + token + R"(&expires_in=1"}]})", false},
      {"registration without tenant",
       R"({"POST /api/agent_manager/v2/agent_registrations": [{"json": {"oauth": {"client_id": "c", "client_secret": ")" +
           secret + R"("}, "tenant": "t", "registration_id": "r"}}]})",
       true},
      {"registration with a broken gateway",
       R"({"POST /api/agent_manager/v2/agent_registrations": [{"json": {"oauth": {"client_id": "c", "client_secret": ")" +
           secret + R"("}, "tenant": {"id": "t"}, "registration_id": "r", "idp": {"address": "", "name": "n"}, "zmq_gateway": {"addresses": ")" +
           secret + R"(", "public_key": "k"}}}]})",
       true},
  };
  const qel_register_info info = Info(cloud.Base(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.Control(R"({"replies": )" + c.replies + "}");
    // Captures down to debug level, where details of a reply might be logged, and anew for each
    // case.
    LogCapture log(QEL_LOG_DEBUG);
    char buffer[64];
    size_t needed = 0;
    // Turns the exception into an error record, so the check reads the message in the form a
    // caller of the C interface gets.
    const Qel::QelErrorPtr error(Qel::HandleErrors([&] {
      if (c.registration)
        client->RegisterUserCredentials("alice", "pass&word=1", nullptr, &info);
      else
        client->GetAuthToken(buffer, nullptr, sizeof buffer, &needed);
    }));
    ASSERT_NE(error, nullptr);
    // Registering wraps the bad reply in an internal error, while the token call reports it
    // directly.
    EXPECT_EQ(error->code, c.registration ? QEL_ERROR_INTERNAL : QEL_ERROR_BAD_RESPONSE);
    // A string must not be built from a null pointer, so a missing message becomes an empty one.
    const std::string message = error->message ? error->message : "";
    // Shows that the failure is explained at all; otherwise an empty message would pass the search
    // for secrets.
    EXPECT_NE(message.find("can't "), std::string::npos) << message;
    // Joins the message and the log lines into one text, so a single search covers both and a
    // failure prints the whole of it.
    std::string all = message;
    for (const std::string& line : log.Lines()) all += "\n" + line;
    EXPECT_EQ(all.find("LEAKED"), std::string::npos) << all;
  }
}

}  // namespace
