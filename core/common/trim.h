#ifndef CORE_COMMON_TRIM_H
#define CORE_COMMON_TRIM_H

#include <string>

namespace Common {

// Without leading and trailing C-locale white space; bytes from 0x80 up are never removed.
std::string Trim(const std::string& text);

}  // namespace Common

#endif
