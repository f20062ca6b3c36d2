// The per-request pieces: URL composition and escaping (checked against Python's urllib), the header
// and body collectors, secret masking and the transfer error.

#include "enterprise/common/http/curl_details.h"

#include <gtest/gtest.h>

#include <tuple>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "enterprise/common/http/curl_handle.h"
#include "enterprise/common/http/http_errors.h"
#include "tests/support/test_support.h"

namespace Http {
namespace Curl {
namespace {

using CurlDetails::ComposeUrl;

class EasyHandle : public testing::Test {
 protected:
  Handle handle;
  CURL* easy = handle.Get();
};

TEST_F(EasyHandle, ComposesBasePathAndQuery) {
  struct Case {
    std::string base, path;
    std::multimap<std::string, std::string> query;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"https://srv/", "/api/x", {}, "https://srv/api/x"},
      {"https://srv", "api/x", {}, "https://srv/api/x"},
      {"https://srv/", "api/x", {}, "https://srv/api/x"},
      {"https://srv", "/api/x", {}, "https://srv/api/x"},
      {"https://srv", "", {}, "https://srv"},
      {"", "/api/x", {}, "/api/x"},
      {"https://srv", "p", {{"b", "2"}, {"a", "1"}}, "https://srv/p?a=1&b=2"},
      {"https://srv", "p", {{"v", "x y&z"}}, "https://srv/p?v=x%20y%26z"},
      {"https://srv", "p", {{"k", "2"}, {"k", "1"}}, "https://srv/p?k=2&k=1"},  // equal names keep their order
      {"https://srv", "p", {{"a/b", "c=d"}}, "https://srv/p?a%2Fb=c%3Dd"},
      // The path is taken as ready text.
      {"https://srv", "a b/%2F", {}, "https://srv/a b/%2F"},
  };
  for (const Case& c : cases) EXPECT_EQ(ComposeUrl(easy, c.base, c.path, c.query), c.url) << c.base << " + " << c.path;
}

// Every byte value escaped alone, and all of them in one text, as Python's quote(b, safe='') does.
TEST_F(EasyHandle, EscapesEveryByteAsPythonQuotes) {
  const std::string script =
      "import sys, urllib.parse\n"
      "for b in range(256): print(urllib.parse.quote(bytes([b]), safe=''))\n"
      "print(urllib.parse.quote(bytes(range(256)), safe=''))\n";
  const std::string out =
      TestSupport::RunCommand(TestSupport::Python() + " -c " + TestSupport::ShellQuote(script));
  std::istringstream lines(out);
  std::string expected;
  for (int b = 0; b < 256; ++b) {
    ASSERT_TRUE(std::getline(lines, expected));
    EXPECT_EQ(Escape(easy, std::string(1, static_cast<char>(b))), expected) << "byte " << b;
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  ASSERT_TRUE(std::getline(lines, expected));
  EXPECT_EQ(Escape(easy, all), expected);
  EXPECT_EQ(CurlDetails::MakeParameter(easy, {all, "~-._"}), expected + "=~-._");
  EXPECT_EQ(Escape(easy, ""), "");
}

TEST(HeaderCollector, TrimsAndJoinsValues) {
  struct Case {
    std::vector<std::string> lines;
    std::map<std::string, std::string> headers;
  };
  const std::vector<Case> cases = {
      {{"HTTP/1.1 200 OK\r\n", "Content-Type: application/json\r\n", "\r\n"}, {{"Content-Type", "application/json"}}},
      {{"X-A:  v  \r\n"}, {{"X-A", "v  "}}},           // leading blanks go, trailing ones stay
      {{"X-A: v\n"}, {{"X-A", ""}}},                   // a bare line feed: the last character goes
      {{"X-A:\r\n"}, {{"X-A", ""}}},
      {{"X-A:    \r\n"}, {{"X-A", ""}}},
      {{"X-A: \t\n"}, {{"X-A", "\t\n"}}},              // nothing but blanks, tabs and line feeds
      {{"Set-Cookie: a=1\r\n", "Set-Cookie: b=2\r\n"}, {{"Set-Cookie", "a=1;b=2;"}}},
      {{"set-cookie: a=1\r\n"}, {{"set-cookie", "a=1"}}},  // the separator only for the exact name
      {{"X-A: p\r\n", "X-A: q\r\n"}, {{"X-A", "pq"}}},
      {{" Name : x\r\n"}, {{" Name ", "x"}}},           // the name stays as it is
      {{"a: b: c\r\n"}, {{"a", "b: c"}}},
  };
  for (const Case& c : cases) {
    TransportResult result;
    for (std::string line : c.lines)
      EXPECT_EQ(CurlDetails::HeaderCallback(line.data(), 1, line.size(), &result), line.size());
    EXPECT_EQ(result.headers, c.headers) << c.lines[0];
  }
  TransportResult result;
  std::string chunk = "abc";
  EXPECT_EQ(CurlDetails::WriteCallback(chunk.data(), 1, 3, &result), 3u);
  EXPECT_EQ(CurlDetails::WriteCallback(chunk.data(), 3, 1, &result), 3u);
  EXPECT_EQ(std::string(result.body.begin(), result.body.end()), "abcabc");
}

TEST(SecretMasking, MasksSecretsPlainAndEscaped) {
  EXPECT_EQ(CurlDetails::RedactText("GET /tokens/t%2Fk?x=t/k", {"t/k"}), "GET /tokens/***?x=***");
  EXPECT_EQ(CurlDetails::RedactText("a secret secret", {"secret", ""}), "a *** ***");
  EXPECT_EQ(CurlDetails::RedactText("nothing", {}), "nothing");
  EXPECT_EQ(CurlDetails::UserInfoPassword("https://user:p%40ss:w@host:8443/a@b"), "p%40ss:w");
  EXPECT_EQ(CurlDetails::UserInfoPassword("https://user@host/"), "");
  EXPECT_EQ(CurlDetails::UserInfoPassword("https://host/a:b@c"), "");
  EXPECT_EQ(CurlDetails::UserInfoPassword("host:80"), "");
  const std::pair<const char*, const char*> masked[] = {
      {"https://user:p%40ss:w@host:8443/a@b", "https://user:***@host:8443/a@b"},
      {"HTTP://127.0.0.1:80@evil.example/", "HTTP://127.0.0.1:***@evil.example/"},
      {"user:pw@host/x?u=http://a", "user:***@host/x?u=http://a"},
      {"https://user@host/", "https://user@host/"},
      {"https://user:@host/", "https://user:@host/"},
      {"https://host/a:b@c", "https://host/a:b@c"},
      {"/Volumes/a:b@c/x", "/Volumes/a:b@c/x"},
      {"", ""},
      // Every URL of a text, wherever it stands.
      {"--branding-logo-path=/x?https://u:PW@h", "--branding-logo-path=/x?https://u:***@h"},
      {"https://dl:PW@h/?x=https://a:b@c", "https://dl:***@h/?x=https://a:***@c"},
      {"user:pw@host/x?u=http://a:b@c#https://d:e@f", "user:***@host/x?u=http://a:***@c#https://d:***@f"},
      {"('x https://a:p@ss@h/ and ftp://c:d@e')", "('x https://a:***@h/ and ftp://c:***@e')"},
      {"/a?u=https://h/p:q@r&v=https://s:@t", "/a?u=https://h/p:q@r&v=https://s:@t"},
  };
  for (const auto& [url, shown] : masked) EXPECT_EQ(CurlDetails::MaskUserInfoPassword(url), shown) << url;
}

// The one masking step: the secrets a client handed to libcurl over the whole text (one may hold a
// line break; a proxy's user part has no scheme for the URL masker), then every URL's password line
// by line.
TEST(SecretMasking, SecretsThenUrlsLineByLine) {
  const std::tuple<const char*, std::vector<std::string>, const char*> cases[] = {
      {"Unsupported proxy syntax in 'alice:Zq@ss@127.0.0.1:3128'", {"Zq@ss"}, "Unsupported proxy syntax in 'alice:***@127.0.0.1:3128'"},
      {"* Unsupported proxy syntax in 'http://alice:PW@[::1:3128'", {}, "* Unsupported proxy syntax in 'http://alice:***@[::1:3128'"},
      {"a p\r\nw b\nc", {"p\r\nw"}, "a *** b\nc"},
      {"x%40y and x@y", {"x@y"}, "*** and ***"},
      {"* Trying h\nalice:PW@proxy:3128\nhttps://u:PW@h/\n", {}, "* Trying h\nalice:***@proxy:3128\nhttps://u:***@h/\n"},
  };
  for (const auto& [text, secrets, shown] : cases) EXPECT_EQ(CurlDetails::MaskSecrets(text, secrets), shown) << text;
}

// The error for a libcurl result, its fields and the server text of its reason.
TEST(TransferError, NamesServerMethodAndResult) {
  struct Case {
    std::string address;
    int port;
    std::string server;
  };
  const std::vector<Case> cases = {
      {"https://srv", 443, "https://srv"},
      {"https://srv", 8443, "https://srv:8443"},
      {"http://srv", 80, "http://srv"},
      {"http://srv", 443, "http://srv:443"},
      {"https://srv", 80, "https://srv:80"},
  };
  for (const Case& c : cases) {
    CurlDetails::RequestScope scope;
    scope.serverAddress = c.address;
    scope.port = c.port;
    scope.url = c.address + "/api/tokens/9f2c-t0k3n?x=1";
    scope.method = "GET";
    scope.secrets = {"9f2c-t0k3n"};
    scope.errorBuffer.assign(CURL_ERROR_SIZE, 0);
    const std::string detail = "Failed to connect";
    std::copy(detail.begin(), detail.end(), scope.errorBuffer.begin());
    EXPECT_TRUE(scope.MakeError(CURLE_OK).IsSuccess());
    const Common::Error error = scope.MakeError(CURLE_COULDNT_CONNECT);
    EXPECT_EQ(error.GetCode(), Errors::TransferError);
    EXPECT_EQ(Common::ToUtf8(error.GetText()), "HTTP transfer error");
    EXPECT_STREQ(error.GetAString("requestType"), "GET");
    EXPECT_STREQ(error.GetAString("uri"), (c.address + "/api/tokens/***?x=1").c_str());
    EXPECT_STREQ(error.GetAString("host"), c.address.c_str());
    EXPECT_EQ(error.GetNumber("port"), static_cast<std::uint64_t>(c.port));
    EXPECT_EQ(error.GetNumber("curlResult"), 7u);
    EXPECT_STREQ(error.GetFieldList(), "requestType,uri,host,port,curlResult,$module");
    const Common::Error reason = error.GetReason();
    EXPECT_EQ(reason.GetCode(), 0x2260007u);
    EXPECT_EQ(Common::ToUtf8(reason.GetText()), "The network communication with server " + c.server +
                                                    " has failed with the following error: Failed to connect");
  }
  CurlDetails::RequestScope empty;  // no error buffer yet: an empty detail
  empty.serverAddress = "https://srv";
  empty.port = 443;
  EXPECT_EQ(Common::ToUtf8(empty.MakeError(CURLE_COULDNT_RESOLVE_HOST).GetReason().GetText()),
            "The network communication with server https://srv has failed with the following error: ");
}

// The download's and the service requests' trace: credential and cookie headers by their names only.
TEST(DebugTrace, SentHeadersKeepNamesOfCredentialLines) {
  const auto withoutValues = [](const std::string& block) {
    return CurlDetails::MaskSecrets(block, {}, CurlShared::MaskedValue::Omitted);
  };
  const std::string block =
      "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer tok\r\nproxy-authorization: Basic dTpw\r\n"
      "X-Authorization: keep\r\n\r\n";
  EXPECT_EQ(withoutValues(block),
            "GET / HTTP/1.1\r\nHost: h\r\nAuthorization\r\nproxy-authorization\r\nX-Authorization: keep\r\n\r\n");
  EXPECT_EQ(withoutValues("CONNECT h:1 HTTP/1.1\nProxy-Authorization: Basic x"),
            "CONNECT h:1 HTTP/1.1\nProxy-Authorization");
  // Cookies, and libcurl's HTTP/2 header echoes in its information text.
  EXPECT_EQ(withoutValues("Cookie: a=1\r\nSet-Cookie: b=2\r\n"), "Cookie\r\nSet-Cookie\r\n");
  EXPECT_EQ(withoutValues("h2h3 [authorization: Bearer tok]\nh2h3 [cookie: a=1]\nh2h3 [:path: /]\n"),
            "h2h3 [authorization]\nh2h3 [cookie]\nh2h3 [:path: /]\n");
}

}  // namespace
}  // namespace Curl
}  // namespace Http

namespace {

// libcurl takes the user part of these spellings (one or three slashes after
// the scheme, as `curl -v "http:/u:PW@127.0.0.1:1/"` shows); the argument list must not show the
// password of any of them.
TEST(MaskUserInfoPassword, SpellingsLibcurlAcceptsAreMasked) {
  for (const char* text : {"https:/dl:Pw0rdSL1@127.0.0.1:9/files/", "https:///dl:Pw0rdSL1@127.0.0.1:9/files/",
                           "--download-base-url=HTTPS:/dl:Pw0rdSL1@h/", "--x=/p?u=http:/a:Pw0rdSL1@c"}) {
    const std::string masked = Http::Curl::CurlDetails::MaskUserInfoPassword(text);
    EXPECT_EQ(masked.find("Pw0rdSL1"), std::string::npos) << text << " -> " << masked;
  }
}

}  // namespace
