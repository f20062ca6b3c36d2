#ifndef QEL_REQUEST_H
#define QEL_REQUEST_H

// The HTTP request and response records of the library.

#include <cstdint>
#include <string>
#include <vector>

#include "qel/qel.h"
#include "qel/settings.h"

// An HTTP request: header lines are complete ("Name: value").
struct qel_http_request {
  // Downloaded total and now, uploaded total and now, the abort flag (starts at 0) and the user data.
  using ProgressCallback = void (*)(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal, std::int64_t ulNow,
                                    std::uint8_t* abort, void* userData);

  std::string method;
  std::string path;
  std::vector<std::string> headers;
  std::string body;
  std::string user;
  std::string password;
  Qel::RetryPolicy retryPolicy;
  std::int64_t timeoutMs = 0;  // 0 or less: the settings' timeout
  ProgressCallback progressCallback = nullptr;
  void* progressUserData = nullptr;
  bool useUnixSocket = false;
};

namespace Qel {

using QelRequest = qel_http_request;

// The outcome of one HTTP exchange, whatever its status.
struct QelResponse {
  QelResponse() = default;
  QelResponse(const std::string& method, const std::string& url, unsigned status, std::string body,
              std::vector<std::string> headers, std::int64_t retryAfterMs)
      : status(status),
        request(method + " " + url),
        body(std::move(body)),
        headers(std::move(headers)),
        retryAfterMs(retryAfterMs) {}

  std::uint32_t status = 0;
  std::string request;  // method, a blank, the URL
  std::string body;
  std::vector<std::string> headers;  // every header line received, without its line end
  std::int64_t retryAfterMs = 0;

  // Throws QelErrorException(*this) unless the status is from 200 to 299.
  void ThrowIfFailed() const;
};

extern const char AuthHeaderPrefix[];    // "Authorization:"
extern const char ExpectHeaderPrefix[];  // "Expect:"

// True when no header line begins with "Authorization:" (case-sensitive); null as no header lines.
bool AuthHeaderIsNotSet(const qel_http_request_t* request);
// The same for "Expect:".
bool ExpectHeaderIsNotSet(const qel_http_request_t* request);

// Appends "name: value" (a null value as empty); a line of the same name stays. Error 1 for a null
// request or name.
qel_error_t* HttpRequestSetHeader(qel_http_request_t* request, const char* name, const char* value);

// Throws QelErrorException(QEL_ERROR_INVALID_ARGUMENT) when a header line holds CR, LF or NUL: such a
// value would end its line and start headers of its own. Checked before anything is sent.
void CheckHeaderLines(const std::vector<std::string>& lines);

}  // namespace Qel

#endif
