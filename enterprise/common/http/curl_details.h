#ifndef ENTERPRISE_COMMON_HTTP_CURL_DETAILS_H
#define ENTERPRISE_COMMON_HTTP_CURL_DETAILS_H

// The per-request pieces of the transport: URL composition with escaped query parameters, the
// request header list, the collectors of the response headers and body, the transfer error, and the
// masking of secrets in what is logged or put into error fields.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/common/non_copyable.h"
#include "enterprise/common/http/shared/curl_shared.h"
#include "enterprise/common/http/transport.h"

namespace Http {
namespace Curl {

// Percent-encodes every byte but the unreserved letters, digits, '-', '.', '_' and '~' (upper-case
// hexadecimal). Throws 0x2470008 "Failed to escape url string" when libcurl gives nothing.
std::string Escape(CURL* handle, const std::string& text);
// `text` escaped as one path segment: as `Escape`, except that "." and ".." (which an escape keeps, and
// which libcurl then removes from the path with the segment before them) throw 0x2470008 too.
std::string EscapePathSegment(const std::string& text);

// Success when `address` (a server address or a whole URL) may be used by the installer's exchanges,
// which are HTTPS only: its scheme is "https" (any case), or it has none, which means https. An empty
// address, or one with another scheme, gives 0x2470009 with a text that says which (and never shows
// the address, whose user part may hold a password). The transfer itself allows nothing but https.
Common::Error CheckHttpsAddress(const std::string& address);

namespace CurlDetails {

// Escaped name, "=", escaped value.
std::string MakeParameter(CURL* handle, const std::pair<std::string, std::string>& parameter);
// Base and path joined by exactly one '/', then the query ("?a=1&b=2" in the map's order).
std::string ComposeUrl(CURL* handle, const std::string& base, const std::string& path,
                       const std::multimap<std::string, std::string>& query);

// One libcurl string list, freed with its last owner.
class CurlHeaders : private Common::NonCopyable {
 public:
  // Appends "name: value".
  void AddHeader(const std::pair<std::string, std::string>& header);
  // One line per entry, in ascending order of name.
  void AddHeaders(const std::map<std::string, std::string>& headers);
  curl_slist* Get() const { return list_.Get(); }

 private:
  CurlShared::HeaderList list_;
};

// libcurl's body and header collectors; the user data is the request's `Http::TransportResult`.
std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* userData);
std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* userData);
// From the first character that is not a blank to before the last that is not a blank, tab or line
// feed (the carriage return of the line end).
std::string TrimHeaderValue(const std::string& value);

// Secrets in log lines and error fields (enterprise/common/http/shared/curl_shared.h).
using CurlShared::MaskSecrets;
using CurlShared::MaskUserInfoPassword;
using CurlShared::RedactText;
using CurlShared::UserInfoPassword;

// Everything one request needs while libcurl works on it. Held by a shared pointer so that an
// executor can keep it after the transport call returns.
struct RequestScope : private Common::NonCopyable {
  std::shared_ptr<void> handle;  // the easy handle, cleaned up with the scope
  Bytes body;
  std::string user;
  std::string password;
  std::shared_ptr<CurlHeaders> headers;
  std::vector<char> errorBuffer;
  std::string url;
  std::int32_t port = 0;
  std::string serverAddress;
  const char* method = "";
  TransportResult result;
  CompletionCallback completionCallback;
  bool readPerformanceMeters = false;
  ProgressCallback progressCallback;
  // The multipart form of an upload; it must outlive the transfer.
  std::shared_ptr<curl_mime> form;
  // Masked in log lines and error fields.
  std::vector<std::string> secrets;
  // The reply's body ran past the cap on replies (CurlShared::MaxReplyBody).
  bool bodyTooLarge = false;

  CURL* Easy() const { return static_cast<CURL*>(handle.get()); }
  // Success for 0; otherwise 0x2470001 "HTTP transfer error" (kind CurlExtendedError: requestType,
  // uri, host, port, curlResult) whose reason is 0x2260000 + the result with libcurl's text (or, for a
  // reply above the cap, a text that names the cap).
  Common::Error MakeError(int curlResult) const;
};

}  // namespace CurlDetails
}  // namespace Curl
}  // namespace Http

#endif
