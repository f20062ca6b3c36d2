/*
 * Converts between numbers and text in both directions. The writers fill a caller's buffer without
 * checking its size, while both `TextToNumber` overloads run one strict template that rejects
 * malformed text. The `FromString` functions are lenient: they read leading digits through the C
 * library and report no failure, and `ReadNumber` narrows a slice of UTF-16 text to feed one of
 * them.
 */
#include "core/common/number_text.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

void NumberToText(char16_t* out, unsigned value, unsigned char flags) {
  char16_t digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  // With blank fill alone the digits start at the left, and a terminator lands right after them:
  // 42 gives "42", NUL, then seven blanks.
  if (flags & NumberTextBlankFill) {
    for (int i = 0; i < 10; ++i) out[i] = u' ';
  }
  int position = 0;
  if (flags & NumberTextRightAlign) {
    for (; position < 10 - count; ++position) out[position] = u' ';
  }
  while (count > 0) out[position++] = digits[--count];
  if (flags & NumberTextTerminate) out[position] = 0;
}

void HexNumberToText(char16_t* out, unsigned value, unsigned char flags) {
  static const char16_t hex[] = u"0123456789ABCDEF";
  bool upper = (flags & NumberTextUpperCase) != 0;
  int position = 0;
  // Prefix and suffix share this one zero. With both, 0x1F becomes "0x0000001Fh", which with its
  // NUL takes the full 12 units.
  if (flags & (NumberTextPrefix | NumberTextSuffix)) out[position++] = u'0';
  if (flags & NumberTextPrefix) out[position++] = upper ? u'X' : u'x';
  for (int shift = 28; shift >= 0; shift -= 4) out[position++] = hex[(value >> shift) & 0xF];
  if (flags & NumberTextSuffix) out[position++] = upper ? u'H' : u'h';
  if (flags & NumberTextTerminate) out[position] = 0;
}

namespace {

template <class Char>
bool IsBlank(Char c) {
  return c == ' ' || c == '\t';
}

template <class Char>
bool ReadNumberText(unsigned long long& out, const Char* text, unsigned radix) {
  if (!text) return false;
  const bool automatic = radix == 10;
  // The suffix must be found before the digits are read, since the radix applies from the first
  // one: "10h" gives 16.
  if (automatic) {
    if (text[0] == 0) return false;
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    std::size_t last = length;
    while (last > 0 && IsBlank(text[last - 1])) --last;
    // The first character never counts as the suffix.
    if (last > 1 && (text[last - 1] == 'h' || text[last - 1] == 'H')) radix = 16;
  }
  const Char* p = text;
  while (IsBlank(*p)) ++p;
  // From here on a failed read can leave a partial value in `out`, so only the result tells
  // whether it counts.
  out = 0;
  unsigned digits = 0;
  bool ended = false;
  bool prefix = false;
  bool suffix = false;
  for (;; ++p) {
    const auto c = static_cast<std::make_unsigned_t<Char>>(*p);
    if (c == 0) return digits > 0;
    if (IsBlank(*p)) {
      ended = true;
      continue;
    }
    if (ended || suffix || c < '0') return false;
    if (automatic) {
      // Only zeros may precede the "x". Resetting the digit count makes a bare "0x" fail.
      if ((c == 'x' || c == 'X') && digits > 0 && out == 0 && !prefix) {
        prefix = true;
        radix = 16;
        digits = 0;
        continue;
      }
      if ((c == 'h' || c == 'H') && !prefix) {
        suffix = true;
        continue;
      }
    }
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'Z')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'z')
      digit = c - 'a' + 10;
    else
      return false;
    if (digit >= radix) return false;
    // Tests before multiplying, so nothing wraps: in decimal, 1844674407370955161 may take a 5 but
    // not a 6. The digit check above has already turned away radix 0, which would divide by zero
    // here.
    if (out > (~0ull - digit) / radix) return false;
    out = out * radix + digit;
    ++digits;
  }
}

}  // namespace

bool TextToNumber(unsigned long long& out, const char16_t* text, unsigned char radix) {
  return ReadNumberText(out, text, radix);
}

bool TextToNumber(unsigned long long& out, const char* text, unsigned char radix) {
  return ReadNumberText(out, text, radix);
}

namespace Core {

void FromString(const char* text, long long& out) { out = std::strtoll(text, nullptr, 10); }

void FromString(const char* text, unsigned long length, unsigned& out) {
  char buffer[64];
  std::size_t n = 0;
  // Copying lets the text lack a NUL within `length`.
  while (n < 63 && n < length && text[n] != 0) {
    buffer[n] = text[n];
    ++n;
  }
  buffer[n] = 0;
  out = static_cast<unsigned>(std::strtoull(buffer, nullptr, 10));
}

namespace Detail {

void ReadNumber(const std::u16string& text, std::size_t position, std::size_t length, unsigned& out) {
  std::string narrow;
  if (position < text.size()) {
    // Compares with the remaining size because `position + length` could wrap for a huge length.
    std::size_t end = length < text.size() - position ? position + length : text.size();
    for (std::size_t i = position; i < end; ++i) narrow.push_back(static_cast<char>(text[i] & 0xFF));
  }
  FromString(narrow.c_str(), narrow.size(), out);
}

}  // namespace Detail

}  // namespace Core
