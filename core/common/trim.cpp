/*
 * Trims by moving two indexes inward and copying what lies between them.
 */
#include "core/common/trim.h"

namespace Common {

namespace {
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  // For all-blank text the indexes meet, giving an empty string.
  return text.substr(begin, end - begin);
}

}  // namespace Common
