#ifndef TESTS_LOGGING_HELPERS_SHAPE_H
#define TESTS_LOGGING_HELPERS_SHAPE_H

#include <cstddef>
#include <string>

namespace LoggingTest {

// True when `text` has the shape: in `shape`, '9' stands for one digit, '+' for '+' or '-', and every
// other character for itself.
inline bool HasShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (shape[i] == '9') {
      if (c < '0' || c > '9') return false;
    } else if (shape[i] == '+') {
      if (c != '+' && c != '-') return false;
    } else if (c != shape[i]) {
      return false;
    }
  }
  return true;
}

// "2024-05-01T10:20:30:123+02:00 " and "2024-05-01 10:20:30:123 ".
constexpr const char* ZonedTimestamp = "9999-99-99T99:99:99:999+99:99 ";
constexpr const char* LocalTimestamp = "9999-99-99 99:99:99:999 ";

// The text without its colour sequences (ESC '[', digits and ';', 'm').
inline std::string WithoutColours(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
      if (end < text.size() && text[end] == 'm') {
        i = end + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace LoggingTest

#endif
