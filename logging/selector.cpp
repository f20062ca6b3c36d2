// std::regex lives in this file alone: with the sanitizer builds' optimisation its headers give
// false "may be used uninitialized" warnings.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "logging/selector.h"

#include <locale>
#include <mutex>
#include <regex>

namespace Logging {

bool ForEachMatch(const char* pattern, const std::vector<const char*>& names,
                  const std::function<void(std::size_t)>& matched, std::string& error) {
  // The locale's ctype facet caches narrowed characters as std::regex asks for them, writing from
  // every thread that compiles or matches; filled once here, it is only read.
  static std::once_flag filled;
  std::call_once(filled, [] {
    char from[256];
    char to[256];
    for (int i = 0; i < 256; ++i) from[i] = static_cast<char>(i);
    std::use_facet<std::ctype<char>>(std::locale()).narrow(from, from + sizeof from, '\0', to);
  });
  try {
    const std::regex compiled(pattern);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (std::regex_match(names[i], compiled)) matched(i);
    }
    return true;
  } catch (const std::regex_error& failure) {
    error = failure.what() && *failure.what() ? failure.what() : "?";
    return false;
  }
}

}  // namespace Logging
