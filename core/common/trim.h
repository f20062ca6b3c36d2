#ifndef CORE_COMMON_TRIM_H
#define CORE_COMMON_TRIM_H

#include <string>

namespace Common {

extern const std::u16string SpaceString;
extern const std::u16string TabAndSpaceString;
extern const std::u16string NewLineString;
extern const std::string SpaceStdString;
extern const std::string TabAndSpaceStdString;
extern const std::string NewLineStdString;

// Without leading and trailing C-locale white space; bytes from 0x80 up are never removed.
std::string Trim(const std::string& text);

}  // namespace Common

#endif
