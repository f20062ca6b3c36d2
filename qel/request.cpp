/*
 * Appends header lines to a request, looks for a header by the beginning of its line, and refuses
 * lines that hold a line break or NUL. Appending does no such check; that is a separate step
 * through CheckHeaderLines.
 */
#include "qel/request.h"

#include <cstring>

#include "qel/error.h"

namespace Qel {

const char AuthHeaderPrefix[] = "Authorization:";
const char ExpectHeaderPrefix[] = "Expect:";

namespace {

bool NoHeaderStartsWith(const qel_http_request_t* request, const char* prefix) {
  if (!request) return true;
  const std::size_t length = std::strlen(prefix);
  for (const std::string& line : request->headers) {
    // A line shorter than the prefix compares unequal rather than failing.
    if (line.compare(0, length, prefix) == 0) return false;
  }
  return true;
}

}  // namespace

bool AuthHeaderIsNotSet(const qel_http_request_t* request) { return NoHeaderStartsWith(request, AuthHeaderPrefix); }

bool ExpectHeaderIsNotSet(const qel_http_request_t* request) { return NoHeaderStartsWith(request, ExpectHeaderPrefix); }

qel_error_t* HttpRequestSetHeader(qel_http_request_t* request, const char* name, const char* value) {
  if (!request || !name) return MakeSimpleError(QEL_ERROR_NULL_POINTER);
  request->headers.push_back(std::string(name) + ": " + (value ? value : ""));
  return nullptr;
}

void CheckHeaderLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // The explicit length 3 keeps the NUL in the set; the bare literal would end before it.
    if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      throw QelErrorException(QEL_ERROR_INVALID_ARGUMENT, "a header value holds CR, LF or NUL");
  }
}

}  // namespace Qel
