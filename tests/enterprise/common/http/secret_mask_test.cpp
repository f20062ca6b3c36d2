// The masker of traces and error texts: spans found on the text as it came, their union replaced once;
// legitimate texts that look like the attack stay whole; the linear finders agree with plain
// reference scans on random hostile texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "enterprise/common/http/curl_handle.h"
#include "enterprise/common/http/shared/curl_shared.h"
#include "tests/enterprise/common/http/helpers/curl_log.h"
#include "tests/support/test_support.h"

namespace {

using CurlShared::MaskedValue;
using CurlShared::MaskSecrets;

// The Basic credentials of "alice" and `password`, as the secrets list of a client holds them.
std::string Basic(const std::string& password) { return CurlShared::Base64Encode("alice:" + password); }

// One secret never breaks the mask meant for another: a short password inside a header's name or its
// Basic value, a password ':' or '@' inside a URL's user part, a secret inside a longer one.
TEST(SecretMask, OneSecretNeverBreaksAnothersMask) {
  const std::tuple<std::string, std::vector<std::string>, std::string> cases[] = {
      {"Proxy-Authorization: Basic " + Basic("x"), {"x", Basic("x")}, "Proxy-Authorization: 18"},
      {"Proxy-Authorization: Basic " + Basic("t"), {"t", Basic("t")}, "Proxy-Authorization: 18"},
      {"h2h3 [proxy-authorization: Basic " + Basic("x") + "]", {"x", Basic("x")}, "h2h3 [proxy-authorization: 18]"},
      {"POST https://srv:ZqURLpw@127.0.0.2:9/idp/token",
       {":", Basic(":")},
       "POST https://srv:***@127.0.0.2:9/idp/token"},
      {"POST https://srv:ZqURLpw@127.0.0.2:9/idp/token",
       {"@", Basic("@")},
       "POST https://srv:***@127.0.0.2:9/idp/token"},
      {"GET /tokens/tok-good-ZqPX?t=tok-good", {"tok-good", "tok-good-ZqPX"}, "GET /tokens/***?t=***"},
      {"GET /tokens/tok-good-ZqPX?t=tok-good", {"tok-good-ZqPX", "tok-good"}, "GET /tokens/***?t=***"},
      {"the Basic form " + Basic("Q") + " echoed", {"Q", Basic("Q")}, "the Basic form *** echoed"},
      {"x abcdef y", {"abcd", "cdef"}, "x *** y"},                        // overlapping secrets: one mask
      {"x p%40ss-long y", {"p@ss", "p@ss-long"}, "x *** y"},              // the encoded forms alike
      {"Authorization: Bearer tok-9f2c", {"ization: Bea"}, "Author***"},  // a secret across the name
      {"Cookie: a=tok-9f2c\r\n", {"tok-9f2c"}, "Cookie: 10\r\n"},         // inside the value: the value's form
      // A short secret hides where a credential stands, nowhere else.
      {"* Connected to proxy (127.0.0.1) port 3128\nhttps://u:x@h/x",
       {"x"},
       "* Connected to proxy (127.0.0.1) port 3128\nhttps://u:***@h/x"},
      {"Unsupported proxy syntax in 'alice:x@127.0.0.1:3128:80'",
       {"x", Basic("x")},
       "Unsupported proxy syntax in 'alice:***@127.0.0.1:3128:80'"},
      {"Uses proxy env variable https_proxy == 'alice:t@proxy.test:3128'",
       {"t"},
       "Uses proxy env variable https_proxy == 'alice:***@proxy.test:3128'"},
      // Quoted proxy texts whose short password holds what ends a URL's authority.
      {"Unsupported proxy syntax in 'alice://@proxy.test:3128'",
       {"//"},
       "Unsupported proxy syntax in 'alice:***@proxy.test:3128'"},
      {"Unsupported proxy syntax in 'http://@proxy.test:3128'",
       {"//"},
       "Unsupported proxy syntax in 'http:***@proxy.test:3128'"},
      {"Uses proxy env variable https_proxy == 'https://alice:/@proxy.test'",
       {"/"},
       "Uses proxy env variable https_proxy == 'https://alice:***@proxy.test'"},
      {"Unsupported proxy syntax in 'alice:?@p' and 'bob:#@q'",
       {"?", "#"},
       "Unsupported proxy syntax in 'alice:***@p' and 'bob:***@q'"},
      {"Proxy-Connection: Keep-Alive\r\nHost: h:443\r\n",
       {"x", "t", ":", "@", "//"},
       "Proxy-Connection: Keep-Alive\r\nHost: h:443\r\n"},
  };
  for (const auto& [text, secrets, shown] : cases) EXPECT_EQ(MaskSecrets(text, secrets), shown) << text;
}

// A secret in each form a client or a server writes it: as it stands, percent-encoded with upper- or
// lower-case hex digits; the same characters in other places stay.
TEST(SecretMask, EveryFormOfASecret) {
  const std::tuple<std::string, std::vector<std::string>, std::string> cases[] = {
      {"GET /t/p/s:s?a=p%2Fs%3As&b=p%2fs%3as", {"p/s:s"}, "GET /t/***?a=***&b=***"},
      {"Location: https://h/?t=tok%2bA%3d%3d", {"tok+A=="}, "Location: https://h/?t=***"},
      {"Location: https://h/?t=tok%2BA%3D%3D", {"tok+A=="}, "Location: https://h/?t=***"},
      {"the query p%2Fs, the path p/s/ and p%2fs", {"p/s"}, "the query ***, the path ***/ and ***"},
      {"%2f and %2F and p%2F stay", {"p/s"}, "%2f and %2F and p%2F stay"},
      {"caf\xc3\xa9 caf%C3%A9 caf%c3%a9", {"caf\xc3\xa9"}, "*** *** ***"},
  };
  for (const auto& [text, secrets, shown] : cases) EXPECT_EQ(MaskSecrets(text, secrets), shown) << text;
}

// Secret headers as a server may write them: blanks before the colon.
TEST(SecretMask, BlanksBeforeTheColon) {
  const std::pair<std::string, std::string> cases[] = {
      {"Set-Cookie : sid=Zq7\r\nset-cookie\t: sid=Zq8\r\n", "Set-Cookie : 7\r\nset-cookie\t: 7\r\n"},
      {"h2h3 [authorization : Bearer Zq9]", "h2h3 [authorization : 10]"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(MaskSecrets(text, {}), shown) << text;
}

// The process's locale for one scope; `locale` is made by localedef into a folder of its own. Empty
// `error` when it is in force.
class ScopedTurkishLocale {
 public:
  ScopedTurkishLocale() : previous_(std::setlocale(LC_ALL, nullptr)) {
    const std::string command = "localedef -c -i tr_TR -f UTF-8 " + TestSupport::ShellQuote(folder_ / "tr_TR.UTF-8") +
                                " >/dev/null 2>&1";
    (void)std::system(command.c_str());  // warnings give a non-zero status; whether it loads decides
    TestSupport::ScopedVariable path("LOCPATH", folder_.path());
    if (!std::setlocale(LC_ALL, "tr_TR.UTF-8"))
      error = "localedef could not make tr_TR.UTF-8 (is the locales package's source there?)";
    else if (std::towupper(L'i') != L'\u0130')
      error = "the locale made has no Turkish case rules";
  }
  ~ScopedTurkishLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  ScopedTurkishLocale(const ScopedTurkishLocale&) = delete;
  ScopedTurkishLocale& operator=(const ScopedTurkishLocale&) = delete;

  std::string error;

 private:
  TestSupport::TempDir folder_;
  std::string previous_;
};

// The windowed installer runs in the user's locale. In a Turkish one 'I' is no capital 'i': header
// names still match as ASCII, so a server's "SET-COOKIE" or an echoed "AUTHORIZATION" shows by its
// length only. (The AddressSanitizer build's own string functions fold ASCII anyway.)
TEST(SecretMask, HeaderNamesMatchInATurkishLocale) {
  ScopedTurkishLocale turkish;
  if (!turkish.error.empty()) GTEST_SKIP() << turkish.error;
  const std::pair<std::string, std::string> cases[] = {
      {"SET-COOKIE: sid=ZqCookie1\r\n", "SET-COOKIE: 13\r\n"},
      {"AUTHORIZATION: Basic ZqAuth1\r\n", "AUTHORIZATION: 13\r\n"},
      {"PROXY-AUTHORIZATION: Basic ZqProxy1\r\n", "PROXY-AUTHORIZATION: 14\r\n"},
      {"COOKIE: sid=ZqCookie2", "COOKIE: 13"},
      {"h2h3 [AUTHORIZATION: Bearer ZqBearer1]", "h2h3 [AUTHORIZATION: 16]"},
      {"Set-Cookie: sid=ZqCookie3", "Set-Cookie: 13"},
      // Names that are not secret headers' stay whole, also in capitals.
      {"WWW-AUTHENTICATE: Basic realm=\"KEEP\"", "WWW-AUTHENTICATE: Basic realm=\"KEEP\""},
      {"X-AUTHORIZATION-ID: KEEP", "X-AUTHORIZATION-ID: KEEP"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(MaskSecrets(text, {}, MaskedValue::Length), shown) << text;
}

// Texts that look like the attack but hold no secret stay whole.
TEST(SecretMask, LegitimateTextsStayWhole) {
  const std::vector<std::string> secrets = {"x", "t", ":", "@", "//", "Zq-absent-secret"};
  const char* const texts[] = {
      "https://h/a@b",
      "https://user@host/",
      "https://user:@host/",
      "host:80/",
      "host:80",
      "::/",
      ":/:/:/",
      "a:/b:/c@d",
      "http://[::1]:8080/x",
      "[fe80::1%eth0]:443",
      "https://[2001:db8::1]/p?q=a:b@c#f:g@h",
      "ftp://h:21/a:b@c",
      "ssh://git@example.com:22/x",
      "/Volumes/a:b@c/x",
      "From: bob@example.com",
      "Error: write to admin@example.com at 10:30",
      "{\"user\":\"bob@example.com\",\"at\":\"10:30\"}",
      "Date: Tue, 15 Nov 1994 08:12:31 GMT",
      "X-Authorization: kept",
      "Proxy-Authorization-Info: kept",
      "Authorizations: kept",
      "Authorization header missing: kept",
      "Cookie \tjar: kept",
      "h2h3 [:path: /authorization: x]",
      "* Connected to proxy.example (127.0.0.1) port 3128 (#0)",
      "Proxy-Connection: Keep-Alive",
      "CONNECT 127.0.0.2:9 HTTP/1.1",
      "it's 'quoted' and \"double\" text",
      "",
  };
  for (const char* text : texts) {
    EXPECT_EQ(MaskSecrets(text, secrets), text);
    EXPECT_EQ(MaskSecrets(text, secrets, MaskedValue::Omitted), text);
    EXPECT_EQ(CurlShared::MaskUserInfoPassword(text), text);
    EXPECT_EQ(CurlShared::RedactText(text, secrets), text);
  }
}

// The service requests' trace (channel "curl") masks the same way: a secret inside a longer one.
TEST(SecretMask, ServiceTraceMasksNestedSecrets) {
  HttpTest::CurlLogCapture log;
  std::vector<std::string> secrets = {"tok-good", "tok-good-ZqPX"};
  std::string block = "GET /api/tokens/tok-good-ZqPX HTTP/1.1\r\nAuthorization: Bearer tok-good\r\n\r\n";
  EXPECT_EQ(Http::Curl::DebugTraceCallback(nullptr, CURLINFO_HEADER_OUT, &block[0], block.size(), &secrets), 0);
  EXPECT_EQ(log.All(), "=> Send header: GET /api/tokens/*** HTTP/1.1\r\nAuthorization\n");
}

// The masker keeps nothing between calls: threads masking the same texts at once get what one gets.
TEST(SecretMask, ThreadsMaskAtOnce) {
  const std::string text =
      "Proxy-Authorization: Basic " + Basic("x") + "\nPOST https://srv:ZqURLpw@h/t/tok-good-ZqPX\n";
  const std::vector<std::string> secrets = {"x", Basic("x"), "tok-good", "tok-good-ZqPX"};
  const std::string alone = MaskSecrets(text, secrets);
  ASSERT_EQ(alone, "Proxy-Authorization: 18\nPOST https://srv:***@h/t/***\n");
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (std::string& result : results)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) result += MaskSecrets(text, secrets) == alone ? "" : "differs ";
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, "");
}

// Plain references: the union of every span that a plain scan from every possible start finds.

std::string ReplaceCovered(const std::string& text, const std::vector<bool>& covered) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (!covered[i]) {
      out += text[i++];
      continue;
    }
    while (i < text.size() && covered[i]) ++i;
    out += "***";
  }
  return out;
}

std::string ReferenceRedact(const std::string& text, const std::vector<std::string>& secrets) {
  std::vector<bool> covered(text.size(), false);
  for (const std::string& secret : secrets) {
    if (secret.size() < 3) continue;
    std::string lower = CurlShared::Escape(secret);
    for (std::size_t at = lower.find('%'); at != std::string::npos; at = lower.find('%', at + 1)) {
      lower[at + 1] = static_cast<char>(std::tolower(lower[at + 1]));
      lower[at + 2] = static_cast<char>(std::tolower(lower[at + 2]));
    }
    for (const std::string& form : {secret, CurlShared::Escape(secret), lower})
      for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1))
        std::fill(covered.begin() + at, covered.begin() + at + form.size(), true);
  }
  return ReplaceCovered(text, covered);
}

// Every start of a user part as the masker documents it, each read on its own.
std::string ReferenceUserInfo(const std::string& text) {
  std::vector<bool> covered(text.size(), false);
  const std::string ends = "/?#\" \t\n\r\v\f";
  std::vector<std::size_t> starts = {0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::string(" \t\n\r\v\f'\"").find(text[i]) != std::string::npos) starts.push_back(i + 1);
    if (text.compare(i, 2, ":/") == 0) starts.push_back(text.find_first_not_of('/', i + 1));
  }
  for (std::size_t start : starts) {
    if (start >= text.size()) continue;
    const std::size_t end = std::min(text.find_first_of(ends, start), text.size());
    const std::string authority = text.substr(start, end - start);
    const std::size_t at = authority.rfind('@'), colon = authority.find(':');
    if (at == std::string::npos || colon == std::string::npos || colon >= at) continue;
    std::fill(covered.begin() + start + colon + 1, covered.begin() + start + at, true);
  }
  return ReplaceCovered(text, covered);
}

TEST(SecretMask, AgreesWithPlainScansOnRandomHostileTexts) {
  const char* const pieces[] = {":/",  "/",   ":",        "@",    "'", "\"", " ",        "\n", "a",      "b",     "ab",
                                "aab", "%40", "https://", "u:p@", "?", "#",  "[cookie:", "]",  "%3a%2f", "%3A%2F"};
  const std::vector<std::string> secrets = {"aab", "abab", "a@b", "b:/"};
  std::mt19937 random(20261218);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) text += pieces[random() % (sizeof pieces / sizeof *pieces)];
    ASSERT_EQ(CurlShared::RedactText(text, secrets), ReferenceRedact(text, secrets)) << text;
    ASSERT_EQ(CurlShared::MaskUserInfoPassword(text), ReferenceUserInfo(text)) << text;
    std::vector<std::string> withShort = secrets;
    withShort.insert(withShort.end(), {"/", "//", "@", "a"});
    const std::string masked = MaskSecrets(text, withShort);
    for (const std::string& secret : secrets) ASSERT_EQ(masked.find(secret), std::string::npos) << text;
  }
}

}  // namespace
