#include "enterprise/common/http/shared/curl_shared.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

namespace CurlShared {

void EnsureGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });  // a failure shows at curl_easy_init
}

CURL* NewEasyHandle() {
  EnsureGlobalInit();
  CURL* handle = curl_easy_init();
  if (handle) ResetEasyHandle(handle);
  return handle;
}

void ResetEasyHandle(CURL* handle) {
  curl_easy_reset(handle);
  // Threads: no SIGALRM for name-resolution timeouts; SIGPIPE is ignored by the program's set-up.
  (void)curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
}

Exception::Exception(CURLcode code, std::string callName, bool replyTooLarge)
    : text_(std::move(callName) + ": " +
            // A write error is the cap only where the receiver said so: a callback may fail otherwise.
            (replyTooLarge || code == CURLE_FILESIZE_EXCEEDED ? ReplyTooLargeText()
                                                              : std::string(curl_easy_strerror(code)))) {}

bool HeaderList::Append(const std::string& line) {
  curl_slist* longer = curl_slist_append(list_, line.c_str());
  if (!longer) return false;
  list_ = longer;
  return true;
}

std::string Escape(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (!escaped) throw std::bad_alloc();
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

std::string Base64Encode(const std::string& data) {
  std::string encoded(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]),
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  encoded.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return encoded;
}

std::string ReplyTooLargeText() { return "The reply is larger than " + std::to_string(MaxReplyBody) + " bytes"; }

std::int64_t RetryAfterMilliseconds(curl_off_t seconds) {
  constexpr curl_off_t Largest = std::numeric_limits<std::int64_t>::max() / 1000;
  return seconds <= 0 ? 0 : static_cast<std::int64_t>(std::min(seconds, Largest)) * 1000;
}

namespace {

// Where the password in the authority that starts at `start` lies ("user:password@host", up to the
// first '/', '?' or '#'): its first byte and length; length 0 when there is none.
std::pair<std::size_t, std::size_t> AuthorityPasswordSpan(const std::string& text, std::size_t start) {
  const std::size_t authorityEnd = std::min(text.find_first_of("/?#", start), text.size());
  if (authorityEnd == start) return {0, 0};
  const std::size_t at = text.rfind('@', authorityEnd - 1);
  if (at == std::string::npos || at < start) return {0, 0};
  const std::size_t colon = text.find(':', start);
  if (colon >= at) return {0, 0};
  return {colon + 1, at - colon - 1};
}

// Where the password of a URL's user part lies ("scheme://user:password@host", the scheme optional):
// its first byte and length; length 0 when there is none.
std::pair<std::size_t, std::size_t> UserInfoPasswordSpan(const std::string& url) {
  std::size_t start = url.find("://");
  // A "://" after the authority (in the path or the query) is no scheme's.
  start = start == std::string::npos || url.find_first_of("/?#@") < start ? 0 : start + 3;
  return AuthorityPasswordSpan(url, start);
}

}  // namespace

std::string UserInfoPassword(const std::string& url) {
  const auto [first, length] = UserInfoPasswordSpan(url);
  return url.substr(first, length);
}

}  // namespace CurlShared
