/*
 * Reads JSON with JsonCpp and reports failures as a Common::Error made at the caller's line.
 * ParseJson gives the value tree, TextMember takes one text out of an object, and MessageError
 * builds the error for a member that cannot be used.
 */
#include "inst_supp/common/json_text.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>

#include "core/common/outside_text.h"
#include "core/common/text_conversion.h"
#include "inst_supp/common/string_format.h"

namespace InstSupp {

Json::Value ParseJson(const std::string& text, const Common::LineTag& where) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  builder["allowComments"] = true;
  // newCharReader hands over a reader that its caller must delete.
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string messages;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &root, &messages);
  } catch (const Json::Exception& error) {
    // The nesting limit is reported by throwing, not through the messages.
    messages = error.what();
  }
  if (!parsed) {
    std::u16string wide;
    (void)Common::ConvertFromUtf8(wide, messages.data(), messages.size());  // invalid bytes become U+FFFD
    throw Common::Error(where, JsonParseErrorCode, wide.c_str());
  }
  return root;
}

Common::Error MessageError(const Common::LineTag& where, unsigned code, TextFromMessageFile text,
                           const std::string& argument) {
  // The argument may be a server's text, and the error text may reach a log line.
  return Common::Error(where, code,
                       FormatString(GetTextFromMessageFile(text), Common::EscapeOutsideText(argument)).c_str());
}

std::string TextMember(const Json::Value& object, const std::string& name, const TextMemberErrors& errors,
                       const Common::LineTag& where) {
  // `find` tells a missing member from one that holds null. JsonCpp accepts only an object or null
  // as the value searched, so `object` must be one of these.
  const Json::Value* member = object.find(name.data(), name.data() + name.size());
  if (!member) throw MessageError(where, errors.missingCode, errors.missingText, name);
  // asString would throw JsonCpp's own exception for an array or object, so these are refused
  // first with the service's error.
  if (member->isArray() || member->isObject())
    throw MessageError(where, errors.notTextCode, errors.notTextText, name);
  return member->asString();
}

}  // namespace InstSupp
