/*
 * Wraps picojson for reading replies: Parse reports failure through its result and a message,
 * ParseReplyObject turns it into an exception, and the lookups treat an absent member as null.
 */
#include "qel/json.h"

#include <stdexcept>

#include "qel/error.h"
#include "qel/log.h"

namespace Qel {
namespace Json {

bool Parse(const std::string& text, picojson::value& out, std::string& error) {
  error.clear();
  try {
    error = picojson::parse(out, text);
  } catch (const std::overflow_error&) {
    // The parser refuses to hold an infinite number by throwing.
    error = "number out of range";
  }
  // picojson returns an empty message on success, so the message alone decides the result.
  return error.empty();
}

picojson::object ParseReplyObject(const std::string& body, const char* what, const std::string& message) {
  picojson::value value;
  std::string error;
  if (!Parse(body, value, error) || !value.is<picojson::object>()) {
    // The parser's message quotes the reply too.
    Log(QEL_LOG_ERR, what, body, "': ", error);
    throw QelErrorException(QEL_ERROR_BAD_RESPONSE, message);
  }
  return value.get<picojson::object>();
}

const picojson::value& Member(const picojson::object& object, const std::string& key) {
  // Static because a reference to it is returned. A found member is a reference into the object
  // and must not outlive it.
  static const picojson::value null;
  const auto found = object.find(key);
  return found == object.end() ? null : found->second;
}

// An absent member, a number and an empty string all give the same result, so callers cannot tell
// them apart.
std::string StringOrEmpty(const picojson::object& object, const std::string& key) {
  const picojson::value& value = Member(object, key);
  return value.is<std::string>() ? value.get<std::string>() : std::string();
}

}  // namespace Json
}  // namespace Qel
