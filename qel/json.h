#ifndef QEL_JSON_H
#define QEL_JSON_H

// Reading the JSON messages of the agent core and the identity service.

#include <picojson.h>

#include <string>

namespace Qel {
namespace Json {

// Parses the text (nesting up to 100 levels). False with the parser's message ("syntax error at line
// N near: " and the rest of that line) when it does not parse; a number beyond the range of a double
// is a failure too, not an exception. Text after the first value is not looked at.
bool Parse(const std::string& text, picojson::value& out, std::string& error);

// The reply body as a JSON object. Otherwise logs `what` + body + "': " + the parser's message (empty
// when the body parsed as another value) at error level and throws QelErrorException code 4 with
// `message` (empty: the code's text).
picojson::object ParseReplyObject(const std::string& body, const char* what = "can't parse json '",
                                  const std::string& message = "");

// A member of an object; JSON null when absent.
const picojson::value& Member(const picojson::object& object, const std::string& key);

// The member when it is a string, else empty.
std::string StringOrEmpty(const picojson::object& object, const std::string& key);

}  // namespace Json
}  // namespace Qel

#endif
