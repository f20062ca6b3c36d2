#ifndef CORE_COMMON_JOIN_H
#define CORE_COMMON_JOIN_H

#include <string>

namespace Common {

// The strings of [first, last) with `separator` between them; empty for an empty range.
template <class Iterator>
std::string Join(Iterator first, Iterator last, char separator) {
  std::string joined;
  for (Iterator it = first; it != last; ++it) {
    if (it != first) joined += separator;
    joined += *it;
  }
  return joined;
}

}  // namespace Common

#endif
