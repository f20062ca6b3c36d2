#ifndef CORE_COMMON_FORMAT_STRING_H
#define CORE_COMMON_FORMAT_STRING_H

#include <string>
#include <vector>

#include "core/common/text_conversion.h"

namespace Core {
namespace Detail {

// Replaces "{N}" with argument N in one left-to-right pass; inserted text is not scanned again. The
// pass stops at the first index that has no argument, leaving the rest of the pattern as it is.
std::u16string FormatString(const std::u16string& pattern, const std::vector<std::u16string>& args);
std::string FormatString(const std::string& pattern, const std::vector<std::string>& args);

inline void AppendArgument(std::vector<std::u16string>& out, const char16_t* text) {
  out.emplace_back(text ? text : u"");
}
inline void AppendArgument(std::vector<std::u16string>& out, const std::u16string& text) { out.push_back(text); }
inline void AppendArgument(std::vector<std::u16string>& out, const char* text) {
  out.emplace_back();
  if (text) Common::ConvertFromUtf8(out.back(), text);
}
inline void AppendArgument(std::vector<std::u16string>& out, const std::string& text) {
  out.emplace_back();
  Common::ConvertFromUtf8(out.back(), text.data(), text.size());
}
inline void AppendArgument(std::vector<std::string>& out, const char* text) { out.emplace_back(text ? text : ""); }
inline void AppendArgument(std::vector<std::string>& out, const std::string& text) { out.push_back(text); }
inline void AppendArgument(std::vector<std::string>& out, const char16_t* text) {
  out.emplace_back();
  if (text) Common::ConvertToUtf8(out.back(), text);
}
inline void AppendArgument(std::vector<std::string>& out, const std::u16string& text) {
  out.emplace_back();
  Common::ConvertToUtf8(out.back(), text.data(), text.size());
}

template <class String, class... Args>
String Format(const String& pattern, const Args&... args) {
  std::vector<String> converted;
  converted.reserve(sizeof...(Args));
  (AppendArgument(converted, args), ...);
  return FormatString(pattern, converted);
}

}  // namespace Detail

// Fills "{0}", "{1}", ... of a message pattern with texts (narrow or UTF-16, converted to the
// pattern's type).
template <class... Args>
std::u16string FormatString(const char16_t* pattern, const Args&... args) {
  return Detail::Format(std::u16string(pattern ? pattern : u""), args...);
}
template <class... Args>
std::u16string FormatString(const std::u16string& pattern, const Args&... args) {
  return Detail::Format(pattern, args...);
}
template <class... Args>
std::string FormatString(const char* pattern, const Args&... args) {
  return Detail::Format(std::string(pattern ? pattern : ""), args...);
}
template <class... Args>
std::string FormatString(const std::string& pattern, const Args&... args) {
  return Detail::Format(pattern, args...);
}

}  // namespace Core

#endif
