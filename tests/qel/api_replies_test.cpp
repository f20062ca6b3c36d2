/*
 * Feeds literal reply bodies to the parsers of the agent core's replies and checks the value, or
 * the error code, message and log line that come out. Most tests hand a table to Check, which
 * calls the parser directly for good bodies and through Qel::HandleErrors for bad ones, while a
 * LogCapture collects the lines. Tokens and standard output have their own checks, since they need
 * time bounds and captured output. Several bodies carry line breaks, control characters or a
 * token, to show what of a reply may reach the log.
 */
#include "qel/api_replies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "qel/error.h"
#include "tests/qel/log_capture.h"
#include "tests/qel/qel_failure.h"

namespace Qel {
// These operators stand in Qel because the comparison happens inside gtest's templates, which find
// them only through the namespace of their arguments. A field added to one of the types must be
// added to its std::tie as well, or a difference in it goes unnoticed.
bool operator==(const RegistrationInfo& a, const RegistrationInfo& b) {
  return std::tie(a.cloud, a.server, a.tenantId, a.tenantUUID, a.clusterId) ==
         std::tie(b.cloud, b.server, b.tenantId, b.tenantUUID, b.clusterId);
}
bool operator==(const UnitEnv& a, const UnitEnv& b) {
  return std::tie(a.workingDirectory, a.libraryDirectory, a.logDirectory, a.tempDirectory, a.configDirectory) ==
         std::tie(b.workingDirectory, b.libraryDirectory, b.logDirectory, b.tempDirectory, b.configDirectory);
}
bool operator==(const ProxyConfig& a, const ProxyConfig& b) {
  return std::tie(a.http, a.https, a.noProxy) == std::tie(b.http, b.https, b.noProxy);
}
bool operator==(const ZmqGateway& a, const ZmqGateway& b) {
  return std::tie(a.address, a.publicKey) == std::tie(b.address, b.publicKey);
}
}  // namespace Qel

namespace {

using namespace std::chrono_literals;

// One reply and what its parser makes of it: a result, or a library code with the error line logged
// (a log of "" is not checked).
template <typename Result>
struct Case {
  std::string body;
  unsigned code;  // 0: parsed
  // Compared only when code is 0; the failing cases leave it empty.
  Result expected;
  // The whole message after the "level=err; message=" prefix, compared exactly, so a trailing
  // colon and space count. Where valid JSON merely has the wrong type, such as "[]", no parser
  // reason follows the colon.
  std::string log;
};

// Runs every case; code 7 stands for a standard exception that is no library exception, as the error
// boundary reports it.
template <typename Result>
void Check(const std::vector<Case<Result>>& cases, const std::function<Result(const std::string&)>& parse) {
  for (const Case<Result>& c : cases) {
    // A new capture for each case, so that the lines of one reply are not taken for those of the
    // next.
    LogCapture log(QEL_LOG_ERR);
    if (c.code == 0) {
      // Called without the error boundary, so an unexpected exception reaches gtest and fails the
      // test.
      EXPECT_EQ(parse(c.body), c.expected) << c.body;
      EXPECT_TRUE(log.Lines().empty()) << c.body;
      continue;
    }
    qel_error_t* error = Qel::HandleErrors([&] { (void)parse(c.body); });
    // A failed assertion leaves Check, not just this round, so the remaining cases of the table
    // are skipped.
    ASSERT_NE(error, nullptr) << c.body << " parsed";
    EXPECT_EQ(error->code, c.code) << c.body;
    // The caller's message is the same for all malformed replies; the details go to the log alone.
    if (c.code == 4) {
      EXPECT_STREQ(error->message, "Server returned an incorrect response") << c.body;
    }
    // The caller owns the error. It is freed before the log checks because the assertion there may
    // return early.
    qel_error_free(error);
    if (!c.log.empty()) {
      ASSERT_FALSE(log.Lines().empty()) << c.body;
      EXPECT_EQ(log.Lines().front(), "level=err; message=" + c.log) << c.body;
    }
  }
}

TEST(AgentCoreReplies, Token) {
  // The parser reads the clock itself, at a moment between before and after, so the expiry can
  // only be bounded: at least before + 3600 s and at most after + 3600 s.
  const auto before = std::chrono::steady_clock::now();
  const Qel::OAuth2Token token =
      Qel::ParseToken(R"({"access_token": "tok-1", "expires_in": 3600, "token_type": "mac"})");
  const auto after = std::chrono::steady_clock::now();
  EXPECT_EQ(token.tokenType, "bearer") << "whatever the reply says";
  EXPECT_EQ(token.accessToken, "tok-1");
  EXPECT_GE(token.expiry, before + 3600s);
  EXPECT_LE(token.expiry, after + 3600s);

  // The low 32 bits, signed.
  const std::vector<std::pair<std::string, std::chrono::seconds>> seconds = {
      {"4294967356", 60s}, {"-5", -5s}, {"2147483648", -2147483648s}, {"0", 0s}};
  // 4294967356 is 2^32 + 60, so 60 s remain. 2147483648 is 2^31, which as a signed 32-bit number
  // is -2147483648. Negative lifetimes are accepted and give an expiry in the past.
  for (const auto& [number, expected] : seconds) {
    const auto now = std::chrono::steady_clock::now();
    const auto expiry = Qel::ParseToken(R"({"access_token": "t", "expires_in": )" + number + "}").expiry;
    EXPECT_GE(expiry, now + expected) << number;
    EXPECT_LE(expiry, std::chrono::steady_clock::now() + expected) << number;
  }

  // The number must be written as an integer: 3600.0 is refused despite its whole value, and so
  // are numbers too large for 64 bits. The body with the missing comma matters most, since a
  // syntax error normally quotes the text after the fault, here the token.
  const std::vector<std::string> malformed = {
      R"({"access_token": "SECRET-TOKEN", "expires_in": 3600.0})",
      R"({"access_token": "SECRET-TOKEN", "expires_in": "3600"})",
      R"({"access_token": "SECRET-TOKEN", "expires_in": 1e400})",
      R"({"access_token": "SECRET-TOKEN", "expires_in": 99999999999999999999})",
      R"({"access_token": "SECRET-TOKEN"})",
      R"({"access_token": 12, "expires_in": 3600})",
      R"({"expires_in": 3600})",
      R"({"expires_in": 3600 "access_token": "SECRET-TOKEN"})",
      R"(["SECRET-TOKEN"])",
      "",
      "SECRET-TOKEN",
  };
  for (const std::string& body : malformed) {
    // Captures from the debug level up, so a body written at a lower level than error would also
    // be seen and would break the count of one line.
    LogCapture log(QEL_LOG_DEBUG);
    const Qel::QelErrorException error = QelFailure([&] { Qel::ParseToken(body); });
    EXPECT_EQ(error.Code(), 4u) << body;
    EXPECT_EQ(error.Message(), "Server returned an incorrect response") << body;
    ASSERT_EQ(log.Lines().size(), 1u) << body;
    EXPECT_EQ(log.Lines()[0].rfind("level=err; message=", 0), 0u);
    EXPECT_EQ(log.Lines()[0].find("SECRET"), std::string::npos) << "neither body nor token: " << log.Lines()[0];
    // An empty body is left out because find("") succeeds in any string.
    EXPECT_TRUE(body.empty() || log.Lines()[0].find(body) == std::string::npos) << log.Lines()[0];
  }
}

TEST(AgentCoreReplies, ServerId) {
  Check<std::string>(
      {
          {R"({"id": "agent-1", "other": 5})", 0, "agent-1", ""},
          {R"({"id": ""})", 0, "", ""},
          {"[]", 4, "", "can't parse json '[]': "},
          {R"({"id": 5})", 4, "", R"(can't parse json '{"id": 5})"},
          {"{}", 4, "", "can't parse json '{}"},
          {"", 4, "", "can't parse json '': syntax error at line 1 near: "},
          // The reply's line break stays inside the log line.
          {"{\"id\": \"a\"\n, x}", 4, "", "can't parse json '{\"id\": \"a\"\\n, x}': syntax error at line 2 near: x}"},
          // Line breaks between members are valid JSON: the reply is shown escaped all the same.
          {"{\"id\": 7,\r\n\"2026-01-01 00:00:00 FORGED-QEL\xE2\x80\xA8X\": 1}", 4, "",
           "can't parse json '{\"id\": 7,\\r\\n\"2026-01-01 00:00:00 FORGED-QEL\\u2028X\": 1}"},
      },
      Qel::ParseServerId);
}

// Without a log callback the library's lines go to standard output, where the installer's console
// is: a reply's line breaks and controls write no line of their own there either.
TEST(AgentCoreReplies, ErrorLinesOnStandardOutputAreEscaped) {
  // The test means something only while no callback is set, as a callback would take the line away
  // from standard output.
  ASSERT_EQ(Qel::GlobalSettings.logCallback, nullptr);
  testing::internal::CaptureStdout();
  qel_error_t* error =
      Qel::HandleErrors([] { (void)Qel::ParseServerId("{\"id\": 7,\r\n\"2026 FORGED\x1B[2J\xC2\x85\": 1}"); });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(error, nullptr);
  qel_error_free(error);
  EXPECT_EQ(out.rfind("level=err; message=can't parse json '{\"id\": 7,\\r\\n\"2026 FORGED\\x1B[2J\\u0085\": 1}': ", 0), 0u)
      << out;
  // The line feed is not in this list; the comparison above covers it by expecting it as two
  // visible characters.
  for (const char* mark : {"\r", "\x1B", "\xC2\x85"}) EXPECT_EQ(out.find(mark), std::string::npos) << out;
}

TEST(AgentCoreReplies, Registration) {
  const std::string uuid = "0b7c5f8e-1d2a-4c3b-9e4f-5a6b7c8d9e0f";
  using Info = Qel::RegistrationInfo;
  // The members differ in how strictly they are read. A missing or mistyped cloud, server or
  // tenantId gives code 4, a bad tenantUUID gives code 7, and a missing or mistyped clusterId only
  // leaves the field empty. The UUID's form is not checked, as "u" passes.
  Check<Info>(
      {
          {R"({"cloud": true, "server": "s", "tenantId": "t", "tenantUUID": ")" + uuid + R"(", "clusterId": "c"})", 0,
           Info{true, "s", "t", uuid, "c"}, ""},
          {R"({"cloud": false, "server": "", "tenantId": "", "tenantUUID": ""})", 0, Info{false, "", "", "", ""}, ""},
          {R"({"cloud": false, "server": "s", "tenantId": "t", "tenantUUID": "u", "clusterId": 7})", 0,
           Info{false, "s", "t", "u", ""}, ""},
          {R"({"cloud": "true", "server": "s", "tenantId": "t", "tenantUUID": "u"})",
           4,
           {},
           R"(registration response malformed '{"cloud": "true", "server": "s", "tenantId": "t", "tenantUUID": "u"})"},
          {R"({"cloud": true, "tenantId": "t", "tenantUUID": "u"})", 4, {}, ""},
          {R"({"cloud": true, "server": "s", "tenantId": null, "tenantUUID": "u"})", 4, {}, ""},
          {R"({"cloud": true, "server": "s", "tenantId": "t"})", 7, {}, ""},
          {R"({"cloud": true, "server": "s", "tenantId": "t", "tenantUUID": 5})", 7, {}, ""},
          {"[1]", 4, {}, "can't parse the response '[1]': "},
          {"{\"cloud\": tru", 4, {}, "can't parse the response '{\"cloud\": tru': syntax error at line 1 near: "},
      },
      Qel::ParseRegistration);
}

TEST(AgentCoreReplies, Status) {
  // Packs both flags into two digits so that Check can compare strings: "10" is online but not
  // connected, "01" the reverse.
  const auto status = [](const std::string& body) {
    const Qel::UpstreamStatus s = Qel::ParseStatus(body);
    return std::to_string(s.online) + std::to_string(s.connected);
  };
  // Code 14 means that there is no upstream object, whether null or absent. Once the object
  // exists, a missing or non-boolean flag is a malformed reply with code 4.
  Check<std::string>(
      {
          {R"({"upstream": {"online": true, "connected": false}, "location": "x"})", 0, "10", ""},
          {R"({"upstream": {"online": false, "connected": true}})", 0, "01", ""},
          {R"({"upstream": null})", 14, "", R"(upstream is not available: '{"upstream": null})"},
          {R"({"location": "x"})", 14, "", ""},
          {R"({"upstream": {}})", 4, "", R"(status response is malformed: '{"upstream": {}})"},
          {R"({"upstream": {"online": "yes", "connected": true}})", 4, "", ""},
          {R"({"upstream": {"online": 1e999, "connected": true}})", 4, "",
           R"(can't parse the response '{"upstream": {"online": 1e999, "connected": true}}': number out of range)"},
          {"null", 4, "", "can't parse the response 'null': "},
      },
      status);
  LogCapture log(QEL_LOG_ERR);
  // Check compares the message only for code 4, so the one for an absent upstream is checked here.
  // An array counts as absent too, since it is no object.
  const Qel::QelErrorException error = QelFailure([] { Qel::ParseStatus(R"({"upstream": []})"); });
  EXPECT_EQ(error.Message(), "vossik is not registered");
}

TEST(AgentCoreReplies, EnrollmentInfo) {
  const auto server = [](const std::string& body) {
    // The parser returns an owning pointer, which EnrollmentInfoPtr releases; null means that no
    // enrollment is under way, which is not an error.
    Qel::EnrollmentInfoPtr info(Qel::ParseEnrollmentInfo(body));
    return info ? "server " + std::string(info->server) : std::string("none");
  };
  // An enrollment that is no object counts as none, even the string "x". An object without a
  // string server is an error instead.
  Check<std::string>(
      {
          {"{}", 0, "none", ""},
          {R"({"enrollment": null})", 0, "none", ""},
          {R"({"enrollment": "x"})", 0, "none", ""},
          {R"({"enrollment": {"server": "https://e.test"}})", 0, "server https://e.test", ""},
          {R"({"enrollment": {}})", 4, "", R"(enrollment server field is not a string: '{"enrollment": {}})"},
          {R"({"enrollment": {"server": 1}})", 4, "", ""},
          {"", 4, "", "can't parse the response '': syntax error at line 1 near: "},
      },
      server);
}

TEST(AgentCoreReplies, EnvProxyAndGateway) {
  using Env = Qel::UnitEnv;
  // An empty body and exactly "null" mean defaults, but " null" with a leading space is an error,
  // so that shortcut compares the raw text. Mistyped members leave their fields empty. The 200
  // nested arrays are valid JSON and still refused, which bounds the parser's depth.
  Check<Env>(
      {
          {"null", 0, {}, ""},
          {"", 0, {}, ""},
          {"{}", 0, {}, ""},
          {R"({"workingDirectory": "/w", "libraryDirectory": "/l", "logDirectory": "/g", "tempDirectory": "/t",
               "configDirectory": "/c", "extra": 1})",
           0, Env{"/w", "/l", "/g", "/t", "/c"}, ""},
          {R"({"workingDirectory": 1, "tempDirectory": ["/t"], "logDirectory": null})", 0, {}, ""},
          {"[]", 4, {}, "can't parse json '[]': "},
          {" null", 4, {}, ""},
          {"{\"a\": " + std::string(200, '[') + std::string(200, ']') + "}", 4, {}, ""},
      },
      Qel::ParseEnv);

  using Proxy = Qel::ProxyConfig;
  // Only members inside "proxy" count. A mistyped one leaves its own field empty and keeps the
  // others, so https is empty here while http and noProxy are read.
  Check<Proxy>(
      {
          {"null", 0, {}, ""},
          {"", 0, {}, ""},
          {R"({"proxy": "http://p"})", 0, {}, ""},
          {R"({"proxy": {"http": "h", "https": 5, "noProxy": "n"}})", 0, Proxy{"h", "", "n"}, ""},
          {R"({"http": "top level is not read"})", 0, {}, ""},
          {"{", 4, {}, "can't parse json '{': syntax error at line 1 near: "},
      },
      Qel::ParseProxy);

  using Gateway = Qel::ZmqGateway;
  Check<Gateway>(
      {
          {"null", 0, {}, ""},
          {"", 0, {}, ""},
          {R"({"addresses": [1, "tcp://a", "tcp://b"], "publicKey": "k"})", 0, Gateway{"tcp://a", "k"}, ""},
          {R"({"addresses": [], "publicKey": 5})", 0, {}, ""},
          {R"({"addresses": "tcp://a"})", 0, {}, ""},
          {"[]", 4, {}, "can't parse json '[]': "},
      },
      Qel::ParseZmqGateway);
}

}  // namespace
