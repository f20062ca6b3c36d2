#ifndef CORE_COMMON_TEXT_CONVERSION_H
#define CORE_COMMON_TEXT_CONVERSION_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {

// A length that means "up to the terminating NUL". With any other length the text is exactly that
// long, and a NUL inside it is converted like every other character.
constexpr std::size_t UntilNul = static_cast<std::size_t>(-1);

// One code point as UTF-8 (one to four bytes; a surrogate as three, as a lone one is written below).
void AppendUtf8(std::string& out, std::uint32_t codePoint);

// UTF-16 to UTF-8. Lone surrogates are written as three bytes each; never fails.
bool ConvertToUtf8(std::string& out, const char16_t* text, std::size_t length = UntilNul);
// UTF-8 to UTF-16; false when the input was not valid UTF-8 (bad bytes become U+FFFD). A lone
// surrogate written as three bytes passes as that unit; a pair written so is refused.
bool ConvertFromUtf8(std::u16string& out, const char* text, std::size_t length = UntilNul);

inline std::string ToUtf8(const std::u16string& text) {
  std::string out;
  ConvertToUtf8(out, text.data(), text.size());
  return out;
}
inline std::u16string FromUtf8(const std::string& text) {
  std::u16string out;
  ConvertFromUtf8(out, text.data(), text.size());
  return out;
}

// Full case mapping for the default locale; false (text unchanged) when it fails.
bool ConvertToUpperCase(std::u16string& text);
bool ConvertToLowerCase(std::u16string& text);

// The variable's value; empty when unset or not valid UTF-8.
std::u16string GetEnvVariable(const char16_t* name);

}  // namespace Common

#endif
