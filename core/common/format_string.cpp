/*
 * Both overloads share one template that edits a copy of the pattern in place, behind a scan
 * position that only moves forward. Braces that do not enclose plain decimal digits stay as
 * literal text.
 */
#include "core/common/format_string.h"

#include <limits>

namespace Core {
namespace Detail {

namespace {

template <class String>
String FormatPass(const String& pattern, const std::vector<String>& args) {
  String text = pattern;
  std::size_t scan = 0;
  for (;;) {
    std::size_t open = text.find('{', scan);
    if (open == String::npos) break;
    std::size_t p = open + 1;
    if (p >= text.size() || text[p] < '0' || text[p] > '9') {
      scan = open + 1;
      continue;
    }
    std::size_t index = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
      const std::size_t digit = static_cast<std::size_t>(text[p] - '0');
      // Saturates: an index too large to hold is as missing as any other.
      index = index > (std::numeric_limits<std::size_t>::max() - digit) / 10 ? std::numeric_limits<std::size_t>::max()
                                                                           : index * 10 + digit;
    }
    if (p >= text.size() || text[p] != '}') {
      // Resumes at the unit that broke the number, not after it, because that unit may itself open
      // a placeholder: in "{1{0}" the "{0}" is still filled.
      scan = p;
      continue;
    }
    if (index >= args.size()) break;
    text.replace(open, p + 1 - open, args[index]);
    // Stepping over the inserted text keeps an argument such as "{0}" from being expanded again
    // without end.
    scan = open + args[index].size();
  }
  return text;
}

}  // namespace

std::u16string FormatString(const std::u16string& pattern, const std::vector<std::u16string>& args) {
  return FormatPass(pattern, args);
}

std::string FormatString(const std::string& pattern, const std::vector<std::string>& args) {
  return FormatPass(pattern, args);
}

}  // namespace Detail
}  // namespace Core
