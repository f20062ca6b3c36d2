#ifndef ENTERPRISE_COMMON_HTTP_SHARED_CURL_SHARED_H
#define ENTERPRISE_COMMON_HTTP_SHARED_CURL_SHARED_H

// What the two libcurl clients of the tree share: the installer's HTTPS transport and remote file
// (`Http::Curl`, `EnterpriseInstaller::WebFile`) and the registration client (`Qel::Curl`).

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace CurlShared {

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

// How a masked header value is shown in a trace.
enum class MaskedValue {
  Length,   // "Authorization: 26"
  Omitted,  // "Authorization"
};

// A trace block (one or more lines, line ends kept) in which the value of every Authorization,
// Proxy-Authorization, Cookie and Set-Cookie header (names in any case) is masked: in header lines
// ("Name: value") and in the header echoes that libcurl writes into its information lines while it
// builds an HTTP/2 or HTTP/3 request ("h2h3 [authorization: Bearer ...]", "[HTTP/2] [1] [cookie: ...]").
// The name stays; the value is shown as `shown` says. Everything else is unchanged.
std::string MaskSecretHeaders(const std::string& block, MaskedValue shown);

}  // namespace CurlShared

#endif
