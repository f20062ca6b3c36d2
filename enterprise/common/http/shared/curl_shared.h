#ifndef ENTERPRISE_COMMON_HTTP_SHARED_CURL_SHARED_H
#define ENTERPRISE_COMMON_HTTP_SHARED_CURL_SHARED_H

// What the two libcurl clients of the tree share: the installer's HTTPS transport and remote file
// (`Http::Curl`, `EnterpriseInstaller::WebFile`) and the registration client (`Qel::Curl`). Each client
// keeps its own rule for which option settings it checks; both use the setters here.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace CurlShared {

// libcurl's process-wide set-up, once, before the first handle or share; any thread.
void EnsureGlobalInit();
// A new easy handle after the set-up, as ResetEasyHandle leaves it; null when libcurl cannot make one.
CURL* NewEasyHandle();
// Every option back to libcurl's default but CURLOPT_NOSIGNAL, which every handle of ours sets.
void ResetEasyHandle(CURL* handle);

// A failed libcurl call: its name, ": " and libcurl's text of the code; for a reply refused at the cap
// (announced past it, or `replyTooLarge`: the body receiver refused it), the text that names the cap.
class Exception : public std::exception {
 public:
  Exception(CURLcode code, std::string callName, bool replyTooLarge = false);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Sets an option whose refusal changes nothing that matters: the transfer goes on with libcurl's
// default.
template <typename T>
void SetOption(CURL* handle, CURLoption option, T value) {
  (void)curl_easy_setopt(handle, option, value);
}
// Sets an option that must take: a refusal throws Exception(code, callName).
template <typename T>
void SetCheckedOption(CURL* handle, CURLoption option, T value, const char* callName) {
  const CURLcode code = curl_easy_setopt(handle, option, value);
  if (code != CURLE_OK) throw Exception(code, callName);
}

// One libcurl header list, freed with its owner.
class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  // Appends one line; false (the list unchanged) when libcurl cannot copy it.
  bool Append(const std::string& line);
  curl_slist* Get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// libcurl's percent-encoding (`curl_easy_escape`): every byte but the unreserved letters, digits, '-',
// '.', '_' and '~' as '%' and two upper-case hexadecimal digits. Throws std::bad_alloc when libcurl
// gives nothing (it fails only for want of memory).
std::string Escape(const std::string& text);

// Standard Base64 (RFC 4648 alphabet, '=' padding), OpenSSL's encoder.
std::string Base64Encode(const std::string& data);

// libcurl's callbacks may not throw. The one rule for an exception out of a callback's body: the
// transfer ends, as the callback's own failure value makes it (0 from a data callback, 1 from a
// progress callback); `threw`, when given, records that it happened. Trace callbacks drop the line.
template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body, bool* threw = nullptr) noexcept {
  try {
    return body();
  } catch (...) {
    if (threw) *threw = true;
    return failure;
  }
}
template <typename Body>
std::size_t GuardedData(Body&& body, bool* threw = nullptr) noexcept {
  return Guarded<std::size_t>(0, body, threw);
}
template <typename Body>
int GuardedProgress(Body&& body, bool* threw = nullptr) noexcept {
  return Guarded<int>(1, body, threw);
}
template <typename Body>
int GuardedTrace(Body&& body) noexcept {
  return Guarded<int>(0, [&body] {
    body();
    return 0;
  });
}

// Replies of the registration server's services and of the agent core are small (a branding reply
// with its logo well below 1 MiB): a larger one is refused rather than held in memory.
constexpr std::size_t MaxReplyBody = 8u << 20;
// Redirects followed in one transfer at most.
constexpr long MaxRedirects = 10;
// The text of a transfer that ended because its reply was larger than MaxReplyBody.
std::string ReplyTooLargeText();

// A "Retry-After" of `seconds` (libcurl's CURLINFO_RETRY_AFTER) in milliseconds, clamped so that no
// server's number overflows.
std::int64_t RetryAfterMilliseconds(curl_off_t seconds);

// Secrets in texts (secret_mask.cpp). A text of libcurl's (its error buffer, a trace line) or of ours
// that quotes a URL or a proxy enters a trace, a log line or an error text only through `MaskSecrets`.
// Every span to hide is found on the text as it came and their union is replaced once, in time linear
// in the text: one secret never breaks the mask meant for another. A secret of one or two bytes is
// hidden only where a credential stands (a secret header's value, a user part's password), never
// looked for elsewhere: masked wherever it stands it would spell itself out.

// How a masked header value is shown.
enum class MaskedValue {
  Length,   // "Authorization: 26"
  Omitted,  // "Authorization"
};

// `text` with every secret of three bytes or more, as it stands and percent-encoded (hex digits in
// upper or lower case), and a shorter one where it is the password of a word read as a proxy text,
// shown as "***".
std::string RedactText(const std::string& text, const std::vector<std::string>& secrets);
// The password of a URL's user part ("scheme://user:password@host"), empty when there is none.
std::string UserInfoPassword(const std::string& url);
// The URL, or a text holding URLs (an argument, a message), with the password of every user part
// written as "***": a user part ("login:password@host") at the text's start, after a blank or a quote,
// and after a scheme's ':' and its slashes, up to the first '/', '?', '#', blank or '"'; the rest
// unchanged.
std::string MaskUserInfoPassword(const std::string& url);
// The one masking step: every secret that the client handed to libcurl (`RedactText`), every user
// part's password (`MaskUserInfoPassword`), and the value of every Authorization,
// Proxy-Authorization, Cookie and Set-Cookie header (names in any case), in header lines ("Name:
// value", line ends kept) and in the header echoes that libcurl writes into its information lines
// while it builds an HTTP/2 or HTTP/3 request ("h2h3 [authorization: Bearer ...]", "[HTTP/2] [1]
// [cookie: ...]"): the name stays, the value is shown as `shown` says.
std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets,
                        MaskedValue shown = MaskedValue::Length);

}  // namespace CurlShared

#endif
