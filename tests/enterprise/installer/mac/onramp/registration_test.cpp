#include "enterprise/installer/mac/onramp/registration.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/common/text_conversion.h"
#include "tests/support/test_support.h"

namespace {

using Strings = std::vector<std::string>;

constexpr char Self[] = "test_enterprise_installer_mac_onramp";
constexpr char Token[] = "tok-s3cr3t/+=";

TEST(GetErrorTextFromOutput, FindsTheTextOfTheJsonAfterTheFirstSemicolon) {
  struct Case {
    const char* output;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"no separator {\"debug\":{\"msg\":\"m\"}}", ""},
      {"error;", ""},
      {"error;not json", ""},
      {"error;[{\"debug\":{\"msg\":\"m\"}}]", ""},
      {"error;{\"debug\":{\"msg\":\"plain\"}}", "plain"},
      // The first ';' splits; later ones belong to the JSON text.
      {"a;{\"debug\":{\"msg\":\"x;y\"}}", "x;y"},
      {"a;b;{\"debug\":{\"msg\":\"m\"}}", ""},
      // The deepest "text" through "suberror".
      {"e;{\"origin\":{\"text\":\"1\",\"suberror\":{\"text\":\"2\",\"suberror\":{\"text\":\"3\",\"suberror\":null}}},"
       "\"debug\":{\"msg\":\"m\"}}",
       "3"},
      // An empty deepest text falls back to the description, then to the debug message.
      {"e;{\"origin\":{\"text\":\"1\",\"suberror\":{\"text\":\"\"}},"
       "\"context\":{\"response\":{\"json\":{\"error_description\":\"described\"}}},\"debug\":{\"msg\":\"m\"}}",
       "described"},
      {"e;{\"origin\":\"a string\",\"context\":{\"response\":{\"json\":{}}},\"debug\":{\"msg\":\"m\"}}", "m"},
      {"e;{\"origin\":null,\"context\":{\"response\":\"x\"},\"debug\":{\"msg\":\"m\"}}", "m"},
      // Numbers and booleans read as their JSON text; null, arrays and objects as nothing.
      {"e;{\"origin\":{\"text\":42}}", "42"},
      {"e;{\"origin\":{\"text\":true}}", "true"},
      {"e;{\"debug\":{\"msg\":[1]}}", ""},
      {"e;{\"debug\":\"msg\"}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(Onramp::GetErrorTextFromOutput(c.output), c.text);
  }
}

TEST(GetRegistrationErrorText, FixedTextsForAnExpiredOrUsedUpTokenElseTheOutputs) {
  const std::string json = "failed;{\"debug\":{\"msg\":\"server said no\"}}";
  struct Case {
    int code;
    std::string output;
    const char* text;
  };
  const Case cases[] = {
      {7, json, "Installation link has expired. Contact your administrator to get a new installation link."},
      {8, json,
       "Installation link has reached its usage limit. Contact your administrator to get a new installation link."},
      {1, json, "server said no"},
      {-1, "", ""},
      {127, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Common::ToUtf8(Onramp::GetRegistrationErrorText({c.code, c.output})), c.text);
  }
}

// The registration tool's stand-in: answers attempt N with the N-th of `codes` (the last one from then
// on), printing "attempt N" and its arguments.
class RegistrationTool : public testing::Test {
 protected:
  std::string Tool(const std::string& codes) {
    const std::string tool = dir_.path() + "/RegisterAgent";
    TestSupport::WriteFile(tool,
                           "#!/bin/sh\n"
                           "n=$(cat '" + dir_.path() + "/count' 2>/dev/null || echo 0)\n"
                           "echo $((n + 1)) > '" + dir_.path() + "/count'\n"
                           "set -- " + codes + " -- \"$@\"\n"
                           "code=$1; i=0\n"
                           "while [ \"$1\" != -- ]; do [ $i -le $n ] && code=$1; i=$((i + 1)); shift; done\n"
                           "shift\n"
                           "echo \"attempt $n\"; echo \"args $*\" >&2; exit $code\n");
    chmod(tool.c_str(), 0755);
    return tool;
  }

  struct Outcome {
    Onramp::RegistrationResult result;
    std::vector<unsigned> sleeps;
    Strings log;
  };

  Outcome Run(const std::string& tool, const std::string& address = "https://reg.example") {
    Outcome run;
    testing::internal::CaptureStderr();
    run.result = Onramp::Detail::RunRegistrationWithEnrollmentToken(tool, address, Token,
                                                                     [&](unsigned s) { run.sleeps.push_back(s); });
    run.log = TestSupport::LogEntries(testing::internal::GetCapturedStderr(), Self).value_or(Strings{"(no log)"});
    return run;
  }

  TestSupport::TempDir dir_;
};

TEST_F(RegistrationTool, RetriesTwoAndFiveTenSecondsApartUpToFifteenAttempts) {
  struct Case {
    const char* codes;
    int exitCode;
    unsigned attempts;
  };
  const Case cases[] = {
      {"0", 0, 1}, {"5 5 5 0", 0, 4}, {"2", 2, 15}, {"5 2 7", 7, 3}, {"1", 1, 1}, {"8", 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes);
    std::remove((dir_.path() + "/count").c_str());
    const Outcome run = Run(Tool(c.codes));
    EXPECT_EQ(run.result.exitCode, c.exitCode);
    EXPECT_EQ(run.sleeps, std::vector<unsigned>(c.attempts - 1, 10u));
    // Only the last attempt's output, standard error merged, the token hidden even there.
    const std::string last = std::to_string(c.attempts - 1);
    EXPECT_EQ(run.result.output, "attempt " + last + "\nargs -o register -s kvr -t cloud -a https://reg.example "
                                 "--enrollment-token ****** --raw\n");
    EXPECT_TRUE(std::find(run.log.begin(), run.log.end(),
                          "RunRegistrationWithEnrollmentToken: attempt " + last + " finished with code " +
                              std::to_string(c.exitCode) + "\n") != run.log.end());
  }
}

TEST_F(RegistrationTool, TheLogShowsTheAttemptsButNeverTheToken) {
  const Outcome run = Run(Tool("5 0"));
  EXPECT_EQ(run.log, (Strings{"RunRegistrationWithEnrollmentToken: called with URL <https://reg.example>\n",
                              "Executing command <" + dir_.path() + "/RegisterAgent> (args hidden)\n",
                              "register_agent[0]: attempt 0\n",
                              "register_agent[0]: args -o register -s kvr -t cloud -a https://reg.example "
                              "--enrollment-token ****** --raw\n",
                              "ExecuteWithOutput: process exited with code 5\n",
                              "RunRegistrationWithEnrollmentToken: attempt 0 finished with code 5\n",
                              "RunRegistrationWithEnrollmentToken: retry 1 after 10s sleep\n",
                              "Executing command <" + dir_.path() + "/RegisterAgent> (args hidden)\n",
                              "register_agent[1]: attempt 1\n",
                              "register_agent[1]: args -o register -s kvr -t cloud -a https://reg.example "
                              "--enrollment-token ****** --raw\n",
                              "ExecuteWithOutput: process exited with code 0\n",
                              "RunRegistrationWithEnrollmentToken: attempt 1 finished with code 0\n"}));
}

// The password of the address's user part shows in no log line and no output, also when the tool
// echoes its arguments.
TEST_F(RegistrationTool, TheLogNeverShowsThePasswordOfTheAddress) {
  const Outcome run = Run(Tool("0"), "https://user:S3cretPw@reg.example");
  EXPECT_EQ(run.log.at(0), "RunRegistrationWithEnrollmentToken: called with URL <https://user:***@reg.example>\n");
  EXPECT_EQ(run.result.output, "attempt 0\nargs -o register -s kvr -t cloud -a https://user:***@reg.example "
                               "--enrollment-token ****** --raw\n");
  for (const std::string& line : run.log) EXPECT_EQ(line.find("S3cretPw"), std::string::npos) << line;
}

TEST_F(RegistrationTool, AMissingToolIsNotRetried) {
  const Outcome run = Run(dir_.path() + "/missing");
  EXPECT_TRUE(run.result.exitCode == 127 || run.result.exitCode == -1) << run.result.exitCode;
  EXPECT_TRUE(run.sleeps.empty());
  EXPECT_EQ(run.result.output, "");
}

TEST(EnrollmentStatusUrl, TokenAndAgentIdArePercentEncoded) {
  EXPECT_EQ(Onramp::Detail::EnrollmentStatusUrl("https://reg.example/base", "a b/c?d=e&f~g.h-i_j", "id+1\xC3\xA9"),
            "https://reg.example/base/ui/approve_reg?enrollment_token=a%20b%2Fc%3Fd%3De%26f~g.h-i_j"
            "&agent_id=id%2B1%C3%A9");
}

// Only an https address without user information opens the page: the browser would otherwise go
// elsewhere than the address seems to say, or over plain HTTP.
TEST(EnrollmentStatusUrl, OnlyHttpsAddressesWithoutUserInformationAreOpened) {
  const std::string notHttps = "the registration address is not an https address";
  const std::string userInfo = "the registration address carries user information";
  const std::pair<const char*, std::string> cases[] = {
      {"https://reg.example", ""},
      {"HTTPS://reg.example:8443/base", ""},
      {"https://reg.example/a@b", ""},
      {"HTTP://reg.example", notHttps},
      {"http://127.0.0.1", notHttps},
      {"HTTP://127.0.0.1:80@evil.example", notHttps},
      {"https://127.0.0.1:80@evil.example", userInfo},
      {"https://user:pw@reg.example/", userInfo},
      {"https://evil.example\\@reg.example", userInfo},
      {"https://", "the registration address has no host"},
      {"file:///etc/passwd", notHttps},
      {"javascript:alert(1)", notHttps},
      {"reg.example", notHttps},
      {"", notHttps},
      {"ftp://reg.example", notHttps},
      {"xhttps://reg.example", notHttps},
  };
  for (const auto& [address, refusal] : cases) EXPECT_EQ(Onramp::Detail::ApprovalPageRefusal(address), refusal) << address;
}

}  // namespace
