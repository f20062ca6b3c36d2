#include "enterprise/common/http/shared/curl_shared.h"

#include <strings.h>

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

namespace {

const char* const SecretHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};

// The length of the secret header name that `text` begins with, followed by ':'; 0 when none.
std::size_t SecretNameAt(const std::string& text, std::size_t at) {
  for (const char* name : SecretHeaders) {
    const std::size_t length = std::char_traits<char>::length(name);
    if (text.size() > at + length && text[at + length] == ':' && strncasecmp(text.c_str() + at, name, length) == 0)
      return length;
  }
  return 0;
}

// `line` (without its line end) with the value that starts after the ':' at `colon` and ends before
// `end` masked.
void MaskValue(std::string& line, std::size_t colon, std::size_t end, MaskedValue shown) {
  const std::size_t begin = line.find_first_not_of(" \t", colon + 1);
  const std::size_t length = begin == std::string::npos || begin >= end ? 0 : end - begin;
  const std::string replacement = shown == MaskedValue::Length ? ": " + std::to_string(length) : std::string();
  line.replace(colon, end - colon, replacement);
}

std::string MaskLine(std::string line, MaskedValue shown) {
  // A header line.
  if (const std::size_t name = SecretNameAt(line, 0)) {
    MaskValue(line, name, line.size(), shown);
    return line;
  }
  // Header echoes "[name: value]": the value runs to the line's last ']', since it may hold one itself.
  for (std::size_t open = line.find('['); open != std::string::npos; open = line.find('[', open + 1)) {
    const std::size_t name = SecretNameAt(line, open + 1);
    if (!name) continue;
    const std::size_t colon = open + 1 + name;
    const std::size_t close = line.rfind(']');
    MaskValue(line, colon, close != std::string::npos && close > colon ? close : line.size(), shown);
  }
  return line;
}

}  // namespace

std::string ReplyTooLargeText() { return "The reply is larger than " + std::to_string(MaxReplyBody) + " bytes"; }

std::int64_t RetryAfterMilliseconds(curl_off_t seconds) {
  constexpr curl_off_t Largest = std::numeric_limits<std::int64_t>::max() / 1000;
  return seconds <= 0 ? 0 : static_cast<std::int64_t>(std::min(seconds, Largest)) * 1000;
}

std::string MaskSecretHeaders(const std::string& block, MaskedValue shown) {
  std::string out;
  out.reserve(block.size());
  for (std::size_t start = 0; start < block.size();) {
    std::size_t end = block.find('\n', start);
    end = end == std::string::npos ? block.size() : end + 1;
    std::size_t textEnd = end;
    while (textEnd > start && (block[textEnd - 1] == '\n' || block[textEnd - 1] == '\r')) --textEnd;
    out += MaskLine(block.substr(start, textEnd - start), shown);
    out.append(block, textEnd, end - textEnd);
    start = end;
  }
  return out;
}

namespace {

constexpr char Mask[] = "***";

void ReplaceAll(std::string& text, const std::string& what) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + sizeof Mask - 1))
    text.replace(at, what.size(), Mask);
}

}  // namespace

std::string RedactText(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    ReplaceAll(text, secret);
    ReplaceAll(text, Escape(secret));
  }
  return text;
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

std::string MaskUserInfoPassword(const std::string& url) {
  // The text's own user part, then that of every URL inside it (an option's value, a query's URL).
  std::vector<std::pair<std::size_t, std::size_t>> spans = {UserInfoPasswordSpan(url)};
  // libcurl reads a scheme's authority after one slash or three as well ("https:/u:PW@h").
  for (std::size_t scheme = url.find(":/"); scheme != std::string::npos; scheme = url.find(":/", scheme + 2)) {
    const std::size_t authority = url.find_first_not_of('/', scheme + 1);
    if (authority != std::string::npos) spans.push_back(AuthorityPasswordSpan(url, authority));
  }
  // Authorities do not overlap (each ends before the next "://"): replace from the end.
  std::sort(spans.begin(), spans.end());
  spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
  std::string masked = url;
  for (auto span = spans.rbegin(); span != spans.rend(); ++span)
    if (span->second > 0) masked.replace(span->first, span->second, Mask);
  return masked;
}

std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets) {
  // The secrets first, over the whole text: one may hold a line break, and the URL masker does not
  // know a user part without a scheme in front ("login:password@host", a proxy's form).
  const std::string redacted = RedactText(text, secrets);
  std::string masked;
  masked.reserve(redacted.size());
  for (std::size_t start = 0; start < redacted.size();) {
    std::size_t end = redacted.find('\n', start);
    end = end == std::string::npos ? redacted.size() : end + 1;
    masked += MaskUserInfoPassword(redacted.substr(start, end - start));
    start = end;
  }
  return masked;
}

}  // namespace CurlShared
