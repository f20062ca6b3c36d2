#ifndef INST_SUPP_COMMON_JSON_TEXT_H
#define INST_SUPP_COMMON_JSON_TEXT_H

// JSON replies and stored JSON texts of the installer services, read with JsonCpp.

#include <json/value.h>

#include <string>

#include "core/common/error.h"
#include "core/common/line_tag.h"
#include "core/common/message_texts.h"

namespace InstSupp {

// The JSON error of the installer services: the text is the reader's own messages.
constexpr unsigned JsonParseErrorCode = 0xAC0004;

// Parses a whole JSON text (comments allowed and kept, nothing after the value checked), nesting
// bounded so that no input can exhaust the stack. Throws 0xAC0004, made at `where`, whose text is the
// reader's formatted messages.
Json::Value ParseJson(const std::string& text, const Common::LineTag& where);

// How a service's reply names the errors of a required text member: the code and message-table
// pattern ({0} the member's name) of a missing member, and of one that holds an array or object.
struct TextMemberErrors {
  unsigned missingCode;
  TextFromMessageFile missingText;
  unsigned notTextCode;
  TextFromMessageFile notTextText;
};

// The member's text as JsonCpp gives it (a null as the empty text, a number in decimal, a boolean as
// "true" or "false"); throws the error of `errors`, made at `where`, when it is missing or holds an
// array or object.
std::string TextMember(const Json::Value& object, const std::string& name, const TextMemberErrors& errors,
                       const Common::LineTag& where);

// The error of `code` with the message-table text of `text`, its {0} filled with `argument`.
Common::Error MessageError(const Common::LineTag& where, unsigned code, TextFromMessageFile text,
                           const std::string& argument);

}  // namespace InstSupp

#endif
