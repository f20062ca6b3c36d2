#ifndef CORE_COMMON_ERROR_MESSAGE_H
#define CORE_COMMON_ERROR_MESSAGE_H

#include <string>

#include "core/common/error.h"

namespace Common {

// The whole chain as one multi-line text for logs and message boxes: the error's heading, location
// and fields, then each reason in the same form. Labels follow the interface language.
std::u16string FormatErrorMessage(const Error& error);

// One entry (the error's head). A level of 255 adds no trace-level line; a null or empty channel no
// channel line.
std::u16string FormatErrorDetails(const Error& error, bool top, unsigned char level, const char* channel);

// "\n| " + name + ": " + the field's value (UTF-16, else narrow as UTF-8, else the number in hex).
std::u16string FormatErrorField(const std::string& name, const Error& error);

// Keeps continuation lines of a text inside the block: every line feed becomes "\n| ".
std::u16string AdaptMultiLineText(const std::u16string& text);

std::u16string GetEventLevelInfo(unsigned char level);
std::u16string GetEventChannelInfo(const char* channel);

}  // namespace Common

#endif
