/*
 * Turns an error chain into indented multi-line text in which every line after the first starts
 * with a bar. FormatErrorMessage walks the chain from the head through its reasons and has
 * FormatErrorDetails render each entry: heading with code and message, optional trace level and
 * channel, location, then the fields named by the entry's field list. Labels are looked up on each
 * call, so the output follows the message table current at that moment. The functions keep no
 * state of their own and build their results in local strings.
 */
#include "core/common/error_message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/common/message_texts.h"
#include "core/common/messages/core_texts.h"
#include "core/common/text_conversion.h"

namespace Common {

namespace {

const char16_t LEFT_ALIGN[] = u"\n| ";
const char16_t SUBERROR_SEPARATOR[] = u"\n|";
const char16_t VALUE_SEPARATOR[] = u": ";
const char16_t SPACE[] = u" ";
const char16_t COLON_W[] = u":";

// Labels come from the current table; without one they are left empty rather than failing.
std::u16string Text(const TextFromMessageFile& id) {
  const char16_t* text = GetTextFromMessageFile(id);
  return text ? std::u16string(text) : std::u16string();
}

// Narrow texts of the code itself (numbers, paths, names) widen byte by byte.
void AppendNarrow(std::u16string& out, const char* text) {
  // Reading through unsigned char avoids sign extension: byte 0xE9 becomes U+00E9, not U+FFE9.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    out.push_back(static_cast<char16_t>(*p));
}

__attribute__((format(printf, 2, 3))) void AppendNumber(std::u16string& out, const char* format, ...) {
  // Enough for the formats used here: "%llu" needs at most 20 digits plus the NUL, "0x%llx" 18
  // characters plus the NUL. Longer output would be cut off by vsnprintf.
  char buffer[32];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  AppendNarrow(out, buffer);
}

// "\n| label: "
void AppendLabel(std::u16string& out, const TextFromMessageFile& label) {
  out += LEFT_ALIGN;
  out += Text(label);
  out += VALUE_SEPARATOR;
}

}  // namespace

std::u16string AdaptMultiLineText(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // Only the line feed is replaced, so "a\nb" becomes "a\n| b"; a carriage return is copied
    // unchanged.
    if (c == u'\n')
      out += LEFT_ALIGN;
    else
      out.push_back(c);
  }
  return out;
}

std::u16string GetEventLevelInfo(unsigned char level) {
  std::u16string out;
  AppendLabel(out, TEXT_COMMON_EVENT_MESSAGE_LEVEL);
  switch (level) {
    case 1:
      out += Text(TEXT_COMMON_EVENT_MESSAGE_LEVEL_DEBUG);
      break;
    case 2:
      out += Text(TEXT_COMMON_EVENT_MESSAGE_LEVEL_INFORMATION);
      break;
    case 3:
      out += Text(TEXT_COMMON_EVENT_MESSAGE_LEVEL_WARNING);
      break;
    case 4:
      out += Text(TEXT_COMMON_EVENT_MESSAGE_LEVEL_ERROR);
      break;
    case 5:
      out += Text(TEXT_COMMON_EVENT_MESSAGE_LEVEL_CRITICAL_ERROR);
      break;
    default:
      // Levels outside 1 to 5 have no label and appear as decimal numbers, for example 0 or 7.
      AppendNumber(out, "%llu", static_cast<unsigned long long>(level));
      break;
  }
  return out;
}

std::u16string GetEventChannelInfo(const char* channel) {
  std::u16string out;
  AppendLabel(out, TEXT_COMMON_EVENT_MESSAGE_CHANNEL);
  if (channel) AppendNarrow(out, channel);
  return out;
}

std::u16string FormatErrorField(const std::string& name, const Error& error) {
  std::u16string out = LEFT_ALIGN;
  AppendNarrow(out, name.c_str());
  out += VALUE_SEPARATOR;
  std::u16string value;
  // The order matters: the text getters signal "not this type" with null, while GetNumber has no
  // such signal and therefore comes last. An empty text is not null, so it still prints as an
  // empty value.
  if (const char16_t* wide = error.GetWString(name.c_str())) {
    value = wide;
  } else if (const char* narrow = error.GetAString(name.c_str())) {
    ConvertFromUtf8(value, narrow);
  } else {
    AppendNumber(value, "0x%llx", static_cast<unsigned long long>(error.GetNumber(name.c_str())));
  }
  out += AdaptMultiLineText(value);
  return out;
}

std::u16string FormatErrorDetails(const Error& error, bool top, unsigned char level, const char* channel) {
  std::u16string out;
  if (top) {
    out += Text(TEXT_COMMON_ERROR_MESSAGE_ERROR);
  } else {
    out += LEFT_ALIGN;
    out += Text(TEXT_COMMON_ERROR_MESSAGE_SUBERROR);
  }
  out += SPACE;
  AppendNumber(out, "0x%llx", static_cast<unsigned long long>(error.GetCode()));

  std::u16string text;
  error.GetText(text);
  if (!text.empty()) {
    out += VALUE_SEPARATOR;
    out += AdaptMultiLineText(text);
  }

  if (level != 255) out += GetEventLevelInfo(level);
  if (channel && *channel) out += GetEventChannelInfo(channel);

  const LineTag& location = error.GetLocation();
  AppendLabel(out, TEXT_COMMON_ERROR_MESSAGE_LINEINFO);
  AppendNumber(out, "0x%llx", static_cast<unsigned long long>(location.tag));
  if (location.file) {
    AppendLabel(out, TEXT_COMMON_ERROR_MESSAGE_FILEINFO);
    AppendNarrow(out, location.file);
    out += COLON_W;
    AppendNumber(out, "%llu", static_cast<unsigned long long>(location.line));
  }
  if (location.function) {
    AppendLabel(out, TEXT_COMMON_ERROR_MESSAGE_CODEINFO);
    AppendNarrow(out, location.function);
  }

  // Splits the list in place: "path,$module" yields "path", then "$module", and the missing comma
  // after the last name ends the loop.
  if (const char* list = error.GetFieldList()) {
    // An empty name (a list with no fields at all) would only add a line without meaning.
    for (const char* name = list;;) {
      const char* comma = std::strchr(name, ',');
      std::string field = comma ? std::string(name, comma) : std::string(name);
      if (!field.empty()) out += FormatErrorField(field, error);
      if (!comma) break;
      name = comma + 1;
    }
  }
  return out;
}

std::u16string FormatErrorMessage(const Error& error) {
  if (error.IsSuccess()) return Text(TEXT_COMMON_ERROR_MESSAGE_SUCCESS);
  std::u16string out = FormatErrorDetails(error, true, 255, nullptr);
  // Each step holds its own reference to the entry, and GetReason takes one on the next entry
  // before the assignment releases the current one. The walk ends at a null reason or at an entry
  // with code 0.
  for (Error reason = error.GetReason(); reason.IsError(); reason = reason.GetReason()) {
    // The details of a reason begin with their own line break, so this separator leaves a line
    // holding just "|" between entries.
    out += SUBERROR_SEPARATOR;
    out += FormatErrorDetails(reason, false, 255, nullptr);
  }
  return out;
}

}  // namespace Common
