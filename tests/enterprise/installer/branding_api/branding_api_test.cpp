// The branding-settings client against the registration server's service on port 443 of the test's
// own network namespace.

#include "enterprise/installer/branding_api/branding_api.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "enterprise/common/http/http_errors.h"
#include "tests/rigs/connect_proxy.h"
#include "tests/rigs/service_rig.h"
#include "tests/support/error_chain.h"

namespace {

using EnterpriseInstaller::BrandingApi;
using TestSupport::ThrownChain;

constexpr char Prefix[] = "/api/presentation/v1/branding-settings/";

// Creating the client sends the request and reads the reply, so a failure shows there and the
// getters only return what was kept. The tests therefore look for errors around the creation
// alone.
class BrandingApiTest : public TestRigs::ServiceRigTest {
 protected:
  // The default proxy record has no host, so the tests that don't pass one go straight to the
  // service.
  std::unique_ptr<BrandingApi> Create(const std::string& brandId, const Network::HttpProxySettings& proxy = {}) {
    return EnterpriseInstaller::CreateBrandingApi(Server(), CaPath(), proxy, brandId);
  }
  // The error chain of creating the client for `brandId`, its text in `text`.
  std::string Failure(const std::string& brandId, std::string* text = nullptr) {
    Common::Error error;
    // The chain lists the error codes in hexadecimal, outermost first, so "2F10008" alone means an
    // error without a reason below it. The client is dropped at once, since only the error matters
    // here.
    const std::string chain = ThrownChain([&] { (void)Create(brandId); }, &error);
    if (text) *text = Common::ToUtf8(error.GetText());
    return chain;
  }
};

std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }
// Hexadecimal lets a failed comparison of binary logo bytes be read in the test's output.
std::string Hex(const std::vector<unsigned char>& bytes) { return TestSupport::ToHex(Text(bytes)); }

TEST_F(BrandingApiTest, KeepsTheFourValuesOfTheReply) {
  const std::unique_ptr<BrandingApi> api = Create("acme");
  EXPECT_EQ(Common::ToUtf8(api->GetProductName()), "Acme Shield");
  EXPECT_EQ(api->GetMainBrandColor(), 0xFFE20074u);
  EXPECT_EQ(Hex(api->GetLogoData()), "89504e470d0a1a0a");  // the PNG signature
  EXPECT_EQ(Common::ToUtf8(api->GetWebHelpUrl()), "https://help.acme.example/docs");
  // Copies: changing one changes nothing kept.
  std::vector<unsigned char> logo = api->GetLogoData();
  logo.clear();
  EXPECT_EQ(api->GetLogoData().size(), 8u);

  const std::vector<TestRigs::RigRequest> requests = rig_->Requests();
  // The getters have all been called by now, so a count of one shows that they ask the server
  // nothing.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, std::string(Prefix) + "acme");
  EXPECT_EQ(requests[0].body, "");
  // A GET without a body names no content type, and the client has no credentials to send.
  EXPECT_EQ(requests[0].Header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].Header("Authorization"), std::nullopt);
}

TEST_F(BrandingApiTest, BrandIdIsOnePercentEncodedSegment) {
  const std::unique_ptr<BrandingApi> api = Create("a/b c?d=1&\xC3\xA9\xE2\x9C\x93");
  // The slash and the question mark would otherwise end the segment or start a query. The two
  // non-ASCII characters go byte by byte as UTF-8: C3 A9 and E2 9C 93.
  EXPECT_EQ(Paths(), std::vector<std::string>{std::string(Prefix) + "a%2Fb%20c%3Fd%3D1%26%C3%A9%E2%9C%93"});
  EXPECT_EQ(api->GetProductName(), u"S\u00e9curit\u00e9 \u2713 \U0001F6E1");
  EXPECT_EQ(api->GetMainBrandColor(), 0xFF243143u);
  // Five bytes don't fill a whole number of three-byte groups, so the Base64 text ends in one
  // padding sign: 8 symbols for 5 bytes.
  EXPECT_EQ(Text(api->GetLogoData()), "ABCDE");
  EXPECT_EQ(api->GetWebHelpUrl(), u"https://help.example/\u00e9");
}

// "." and ".." are no segment libcurl keeps (it removes them with the one before): such an id is refused
// before any request; dots inside an id stay as they are.
TEST_F(BrandingApiTest, DotSegmentsAreRefused) {
  std::string text;
  for (const char* id : {".", ".."}) {
    EXPECT_EQ(Failure(id, &text), "2470008") << id;
    EXPECT_EQ(text, "Failed to escape url string");
  }
  // This must stand before the request for "...", which does reach the server and would fill the
  // list.
  EXPECT_TRUE(Paths().empty());
  // Three dots are an ordinary name, so the id is sent and the error is the one for an unexpected
  // HTTP status.
  EXPECT_EQ(Failure("..."), "2F10008");
  EXPECT_EQ(Paths(), std::vector<std::string>{std::string(Prefix) + "..."});
}

TEST_F(BrandingApiTest, TextsOfOtherKindsAndEmptyLogo) {
  std::unique_ptr<BrandingApi> api = Create("empty-logo");
  // A value that is no JSON string but has a plain text form is kept as that text; arrays and
  // objects are refused in the test below.
  EXPECT_EQ(api->GetProductName(), u"42");
  EXPECT_EQ(api->GetMainBrandColor(), 0xFF00204Du);
  EXPECT_TRUE(api->GetLogoData().empty());
  EXPECT_EQ(api->GetWebHelpUrl(), u"");
  api = Create("logo-spaced-padding");
  // One byte takes two symbols and two padding signs, and white space among the padding doesn't
  // stop the decoding.
  EXPECT_EQ(Text(api->GetLogoData()), "A");
  EXPECT_EQ(api->GetWebHelpUrl(), u"true");
  EXPECT_EQ(api->GetMainBrandColor(), 0xFFFADB1Fu);
}

TEST_F(BrandingApiTest, RepliesOfAnotherFormAreRefused) {
  // The chain is compared whole, so an error that gained or lost a reason would fail its row. The
  // text is null where the message comes from the JSON parser, and it is then not compared.
  struct Case {
    const char* brandId;
    const char* chain;
    const char* text;
  } cases[] = {
      {"unknown-brand", "2F10008", "Failed to receive branding information from server. Http status: '404'."},
      {"status-500", "2F10008", "Failed to receive branding information from server. Http status: '500'."},
      {"status-302", "2F10008", "Failed to receive branding information from server. Http status: '302'."},
      {"status-204", "2F10009", "Received empty response from server."},
      {"empty-200", "2F10009", "Received empty response from server."},
      {"malformed", "AC0004", nullptr},
      {"html", "AC0004", nullptr},
      {"root-array", "2F10004", "Unexpected JSON format."},
      {"info-missing", "2F10004", "Unexpected JSON format."},
      {"info-array", "2F10004", "Unexpected JSON format."},
      {"info-null", "2F10004", "Unexpected JSON format."},
      {"scheme-number", "2F1000B", "Color scheme '5' is not found."},
      {"scheme-case", "2F1000B", "Color scheme 'Pinky' is not found."},
      // The server's text shows escaped, inside the line.
      {"scheme-forged", "2F1000B", "Color scheme 'Pink\\n2026-01-01 00:00:00 FORGED\\u2028x' is not found."},
      {"scheme-missing", "2F10005", "Option 'color_scheme' is not found."},
      {"scheme-object", "2F10006", "Option 'color_scheme' should contain string value."},
      {"help-missing", "2F10005", "Option 'help_url' is not found."},
      {"help-array", "2F10006", "Option 'help_url' should contain string value."},
      {"settings-missing", "2F10004", "Unexpected JSON format."},
      {"settings-empty", "2F10004", "Unexpected JSON format."},
      {"settings-two", "2F10004", "Unexpected JSON format."},
      {"settings-object", "2F10004", "Unexpected JSON format."},
      {"element-null", "2F10004", "Unexpected JSON format."},
      {"element-string", "2F10004", "Unexpected JSON format."},
      {"element-without-data", "2F10004", "Unexpected JSON format."},
      {"data-null", "2F10005", "Option 'agent_name' is not found."},
      {"data-array", "2F10004", "Unexpected JSON format."},
      {"name-missing", "2F10005", "Option 'agent_name' is not found."},
      {"name-array", "2F10006", "Option 'agent_name' should contain string value."},
      {"logo-missing", "2F10005", "Option 'logo' is not found."},
      {"logo-unpadded", "2F1000A", "Base64 encoded logo data has invalid format."},
      {"logo-lone-symbol", "2F1000A", "Base64 encoded logo data has invalid format."},
      {"logo-padding-after-group", "2F1000A", "Base64 encoded logo data has invalid format."},
      {"logo-after-padding", "2F1000A", "Base64 encoded logo data has invalid format."},
      {"logo-url-alphabet", "2F1000A", "Base64 encoded logo data has invalid format."},
      {"logo-non-ascii", "2F1000A", "Base64 encoded logo data has invalid format."},
  };
  // Each row creates a client of its own, so one refused reply has no effect on the next.
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(Failure(c.brandId, &text), c.chain) << c.brandId;
    if (c.text) {
      EXPECT_EQ(text, c.text) << c.brandId;
    }
  }
  // One request for each row: every reply was really fetched, and no failure made the client ask
  // again.
  EXPECT_EQ(rig_->Requests().size(), std::size(cases));
}

TEST_F(BrandingApiTest, ErrorsTellTheReaderAndThePlace) {
  Common::Error error;
  ASSERT_EQ(ThrownChain([&] { (void)Create("malformed"); }, &error), "AC0004");
  // The parser's message gives the place in the reply, which tells a maintainer where the JSON
  // broke.
  EXPECT_NE(Common::ToUtf8(error.GetText()).find("Line 1, Column"), std::string::npos) << Common::ToUtf8(error.GetText());
  ASSERT_EQ(ThrownChain([&] { (void)Create("help-missing"); }, &error), "2F10005");
  // The location names the function that raised the error, so renaming GetStringOption, or the
  // BrandingApiImpl checked below, means changing this test as well.
  EXPECT_STREQ(error.GetLocation().function, "GetStringOption");
  ASSERT_EQ(ThrownChain([&] { (void)Create("status-500"); }, &error), "2F10008");
  EXPECT_STREQ(error.GetLocation().function, "BrandingApiImpl");
}

TEST_F(BrandingApiTest, TheServerIsAlwaysVerified) {
  // The reason's code is the base of the libcurl results plus the result itself, here the one for
  // a certificate that failed its check.
  const std::uint64_t failedVerification = Http::Errors::CurlResultModule + CURLE_PEER_FAILED_VERIFICATION;
  // With no CA bundle the system's authorities apply, and none of them signed the rig.
  Common::Error error;
  // Only the first seven characters, the outermost code, are compared, because the chain goes on
  // with the code of the reason. That one is checked on its own below.
  EXPECT_EQ(ThrownChain([&] { (void)EnterpriseInstaller::CreateBrandingApi(Server(), "", {}, "acme"); }, &error)
                .substr(0, 7),
            "2470001");
  EXPECT_EQ(error.GetReason().GetCode(), failedVerification);
  // A certificate of the right authority for other names: the host name is checked.
  const TestRigs::HttpsRig other(ExtraRig("127.0.0.3"));
  // The CA is the right one this time, so the chain of the certificate is good and only the name
  // can fail.
  EXPECT_EQ(ThrownChain([] { (void)EnterpriseInstaller::CreateBrandingApi("https://127.0.0.3", CaPath(), {}, "acme"); },
                        &error)
                .substr(0, 7),
            "2470001");
  EXPECT_EQ(error.GetReason().GetCode(), failedVerification);
  // The handshake fails before HTTP begins, so neither server has seen even the path with the
  // brand id.
  EXPECT_TRUE(rig_->Requests().empty());
  EXPECT_TRUE(other.Requests().empty());
}

TEST_F(BrandingApiTest, GoesThroughTheProxyWhenItHasAHost) {
  // Loopback names never go through a proxy: the service stands on a second loopback address.
  const TestRigs::HttpsRig service(ExtraRig("127.0.0.2"));
  TestRigs::ConnectProxy proxy("alice", "pr0xy");
  Network::HttpProxySettings settings;
  settings.host = "127.0.0.1";
  settings.port = static_cast<std::uint16_t>(proxy.Port());
  settings.login = "alice";
  settings.password = "pr0xy";
  // The settings are captured by reference, so clearing the host further down changes what the
  // second call passes.
  auto create = [&] { return EnterpriseInstaller::CreateBrandingApi("https://127.0.0.2", CaPath(), settings, "acme"); };
  EXPECT_EQ(Common::ToUtf8(create()->GetProductName()), "Acme Shield");
  const std::vector<TestRigs::ConnectProxy::Request> tunnels = proxy.Requests();
  ASSERT_EQ(tunnels.size(), 1u);
  // The address has no port, so the tunnel must be opened to 443, the default of https.
  EXPECT_EQ(tunnels[0].target, "127.0.0.2:443");
  EXPECT_EQ(tunnels[0].login, "alice");
  EXPECT_EQ(tunnels[0].password, "pr0xy");
  // A record without a host is no proxy, whatever else it holds.
  settings.host.clear();
  EXPECT_EQ(Common::ToUtf8(create()->GetProductName()), "Acme Shield");
  // The proxy's count stays at one while the service has two requests, so the second client went
  // there directly.
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(service.Requests().size(), 2u);
}

}  // namespace
