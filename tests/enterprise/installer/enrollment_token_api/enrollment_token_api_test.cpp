// The enrollment-token client against the registration server's service on port 443 of the test's
// own network namespace; the token never shows in a log line or an error.

#include "enterprise/installer/enrollment_token_api/enrollment_token_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/error_message.h"
#include "core/common/text_conversion.h"
#include "tests/enterprise/common/http/helpers/curl_log.h"
#include "tests/rigs/service_rig.h"
#include "tests/support/error_chain.h"

namespace {

using EnterpriseInstaller::EnrollmentTokenApi;
using TestSupport::ThrownChain;

constexpr char Prefix[] = "/api/agent_manager/v2/enrollment_tokens/";

// Creating the client performs the request, as in the other service clients tested this way, and
// the tests compare one string for each token, whether it led to a tenant or to an error.
class EnrollmentTokenApiTest : public TestRigs::ServiceRigTest {
 protected:
  std::unique_ptr<EnrollmentTokenApi> Create(const std::string& token, const std::string& server = Server()) {
    return EnterpriseInstaller::CreateEnrollmentTokenApi(server, CaPath(), {}, token);
  }
  // "uuid|name", or the error chain (its text in `text`).
  std::string Tenant(const std::string& token, std::string* text = nullptr, const std::string& server = Server()) {
    std::string tenant;
    Common::Error error;
    // Creation and both getters run inside the same call, so an error from any of them is
    // reported, and the tenant is filled in only when all three succeed.
    const std::string chain = ThrownChain(
        [&] {
          const std::unique_ptr<EnrollmentTokenApi> api = Create(token, server);
          tenant = Common::ToUtf8(api->GetTenantUUID()) + "|" + Common::ToUtf8(api->GetTenantName());
        },
        &error);
    if (text) *text = Common::ToUtf8(error.GetText());
    // "none" means that nothing was thrown. A chain of codes has no "|", so it can't be taken for
    // a tenant.
    return chain == "none" ? tenant : chain;
  }
};

TEST_F(EnrollmentTokenApiTest, RepliesGiveTheTenantOrTheirError) {
  // A null name gives an empty text ("u-3|") while an absent one is an error, and numbers become
  // their text ("17|2.5"). Where the text is null it is not compared.
  struct Case {
    const char* token;
    const char* expected;
    const char* text;
  } cases[] = {
      {"tok-good", "4b1e8f3a-2c55-4e0f-9d61-0c7a5e2b9f10|Acme Corp", nullptr},
      {"tok-null-name", "u-3|", nullptr},
      {"tok-number-name", "17|2.5", nullptr},
      {"unknown-token", "31A0001",
       "Failed to receive enrollment token information from server. Http status: '404'."},
      {"tok-500", "31A0001", "Failed to receive enrollment token information from server. Http status: '500'."},
      {"tok-204", "31A0002", "Received empty response from server."},
      {"tok-empty-200", "31A0002", "Received empty response from server."},
      {"tok-malformed", "AC0004", nullptr},
      {"tok-array", "31A0003", "Unexpected JSON format."},
      {"tok-string", "31A0003", "Unexpected JSON format."},
      {"tok-no-name", "31A0004", "Option 'tenant_name' is not found."},
      {"tok-no-uuid", "31A0004", "Option 'tenant_uuid' is not found."},
      {"tok-name-object", "31A0005", "Option 'tenant_name' should contain string value."},
      {"tok-uuid-array", "31A0005", "Option 'tenant_uuid' should contain string value."},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(Tenant(c.token, &text), c.expected) << c.token;
    if (c.text) {
      EXPECT_EQ(text, c.text) << c.token;
    }
  }
  const std::vector<TestRigs::RigRequest> requests = rig_->Requests();
  // One request for each row, so a failed reply is not asked for again. The list keeps the order
  // of the rows, which makes entry 0 the one for "tok-good".
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, std::string(Prefix) + "tok-good");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(EnrollmentTokenApiTest, TokenIsOnePercentEncodedSegment) {
  EXPECT_EQ(Tenant("a/b?c=d&e f#g%\xC3\xA9\xE2\x9C\x93"), "u-2|T\xC3\xA9nant \xE2\x9C\x93");
  // The percent sign in the token becomes %25, so the server decodes it back to the same token. An
  // unescaped "#" would have cut off the rest as a fragment.
  EXPECT_EQ(Paths(), std::vector<std::string>{std::string(Prefix) + "a%2Fb%3Fc%3Dd%26e%20f%23g%25%C3%A9%E2%9C%93"});
}

// HTTPS only: an empty address or one with another scheme is refused before anything is sent (a
// plain-HTTP listener on port 443 hears nothing); an address without a scheme means https.
TEST_F(EnrollmentTokenApiTest, OnlyHttpsAddressesAreAsked) {
  TestRigs::HttpsRig::Options plain = ExtraRig("127.0.0.2");
  plain.httpsPort = 0;
  // The plain listener takes the very port an https client uses, so a request sent without TLS
  // would be recorded there.
  plain.httpPort = 443;
  const TestRigs::HttpsRig listener(plain);
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.2", "The server address is not an HTTPS address"},
      {"HTTP://127.0.0.2:443", "The server address is not an HTTPS address"},
      {"ftp://127.0.0.2", "The server address is not an HTTPS address"},
      {"file:///etc/passwd", "The server address is not an HTTPS address"},
      {"", "The server address is empty"},
  };
  for (const auto& [server, reason] : cases) {
    std::string text;
    EXPECT_EQ(Tenant("tok-good", &text, server), "2470009") << server;
    EXPECT_EQ(text, reason) << server;
  }
  // No scheme: https, which the plain listener cannot speak.
  EXPECT_EQ(Tenant("tok-good", nullptr, "127.0.0.2").substr(0, 7), "2470001");
  // The message is built only when the check fails, and then the list has an element for front()
  // to return.
  EXPECT_TRUE(listener.Requests().empty()) << listener.Requests().front().path;
  EXPECT_EQ(Tenant("tok-good", nullptr, "127.0.0.1"), "4b1e8f3a-2c55-4e0f-9d61-0c7a5e2b9f10|Acme Corp");
  EXPECT_EQ(Tenant("tok-good", nullptr, "HTTPS://127.0.0.1"), "4b1e8f3a-2c55-4e0f-9d61-0c7a5e2b9f10|Acme Corp");
}

// A token "." or ".." is no segment libcurl keeps: refused before any request.
TEST_F(EnrollmentTokenApiTest, DotSegmentsAreRefused) {
  std::string text;
  for (const char* token : {".", ".."}) {
    EXPECT_EQ(Tenant(token, &text), "2470008") << token;
    EXPECT_EQ(text, "Failed to escape url string");
  }
  // The list has to be checked before ".a." is sent, which is an ordinary segment and reaches the
  // server.
  EXPECT_TRUE(Paths().empty());
  EXPECT_EQ(Tenant(".a."), "31A0001");
  EXPECT_EQ(Paths(), std::vector<std::string>{std::string(Prefix) + ".a."});
}

TEST_F(EnrollmentTokenApiTest, TokenShowsInNoLogLineAndNoError) {
  // The slash, the space and the accented letter make the raw and the escaped forms differ, so a
  // leak of either can be told apart.
  const std::string token = "s3cr3t/T0k en\xC3\xA9";
  const std::string escaped = "s3cr3t%2FT0k%20en%C3%A9";
  // The capture covers both requests below, the one that is answered and the one that fails.
  HttpTest::CurlLogCapture log;
  std::string text;
  EXPECT_EQ(Tenant(token, &text), "31A0001");

  // A transfer that fails: the error's fields and rendering hold the mask instead.
  rig_.reset();
  Common::Error error;
  EXPECT_EQ(ThrownChain([&] { (void)Create(token); }, &error).substr(0, 7), "2470001");
  const std::string uri = error.GetAString("uri");
  EXPECT_NE(uri.find(std::string(Prefix) + "***"), std::string::npos) << uri;
  const std::string rendered = Common::ToUtf8(Common::FormatErrorMessage(error));

  const std::string logged = log.All();
  // The mask must be found first: an empty log would pass every check for absence.
  EXPECT_NE(logged.find("***"), std::string::npos) << "no request was logged:\n" << logged;
  // The third string is the start of both forms, so it also catches a token that was cut short or
  // only partly masked.
  for (const std::string& secret : {token, escaped, std::string("s3cr3t")}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " logged:\n" << logged;
    EXPECT_EQ(uri.find(secret), std::string::npos) << secret;
    EXPECT_EQ(rendered.find(secret), std::string::npos) << secret << " in:\n" << rendered;
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
