#ifndef CORE_COMMON_OUTSIDE_TEXT_H
#define CORE_COMMON_OUTSIDE_TEXT_H

// Text from outside (a server's reply, the image, the environment, the command line, a tool's
// output, an error's fields) as it may enter a log or console line: nothing in it can end the line,
// start one of its own or drive a terminal, and names in any script stay readable.
//
// The writers of lines (the install log, the console, the system log, the registration library's log)
// escape every text they are handed; only a text marked `OwnText` is written as it is. So a new call
// site is safe without a thought, and the mark is where a reader checks a text's parts.
//
// Header only: the system log of platform/, below the core runtime, escapes with the same function.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Common {

namespace Detail {

// The length of the valid UTF-8 sequence at `at` and its code point, or 0 when the byte there does
// not start one (overlong forms, surrogates and values above U+10FFFF are not UTF-8).
inline std::size_t Utf8Sequence(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  std::uint32_t lowest;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Appends the escaped form of the character (or the lone byte) at `at` of `text` to `out` and returns
// how many bytes of `text` it took. See EscapeOutsideText.
inline std::size_t EscapeOutsideUnit(std::string_view text, std::size_t at, std::string& out) {
  char code[8];
  std::uint32_t point = 0;
  const std::size_t length = Utf8Sequence(text, at, point);
  if (length == 0) {
    std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(text[at]));
    out += code;
    return 1;
  }
  if (point == '\n') {
    out += "\\n";
  } else if (point == '\r') {
    out += "\\r";
  } else if (point == '\t') {
    out += "\\t";
  } else if (point < 0x20 || point == 0x7F) {
    std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(point));
    out += code;
  } else if ((point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029) {
    std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(point));
    out += code;
  } else {
    out.append(text, at, length);
  }
  return length;
}

}  // namespace Detail

// `text` read as UTF-8: U+0000-U+001F and U+007F as "\n", "\r", "\t" or "\xNN"; U+0080-U+009F,
// U+2028 and U+2029 as "\uNNNN"; each byte that is not part of a valid UTF-8 sequence as "\xNN";
// every other character as it is. The result holds nothing it would change again, so a text escaped
// twice reads as one escaped once.
//
// With a `limit`, the longest such form of a beginning of `text` that takes at most `limit` bytes:
// it never ends inside a character or an escape.
inline std::string EscapeOutsideText(std::string_view text, std::size_t limit = std::string::npos) {
  std::string out;
  out.reserve(std::min(text.size(), limit));
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t before = out.size();
    at += Detail::EscapeOutsideUnit(text, at, out);
    if (out.size() > limit) {
      out.resize(before);
      break;
    }
  }
  return out;
}

// A whole line from outside for a writer that takes lines: escaped, but for the line feed that ends
// it.
inline std::string EscapeOutsideLine(std::string_view line) {
  const bool ended = !line.empty() && line.back() == '\n';
  std::string out = EscapeOutsideText(ended ? line.substr(0, line.size() - 1) : line);
  if (ended) out += '\n';
  return out;
}

// The program's own text, which a line writer takes as it is, line breaks included. Made explicitly,
// never by conversion: only for texts whose outside parts were escaped where they were built.
class OwnText {
 public:
  explicit OwnText(std::string text) : text_(std::move(text)) {}
  explicit OwnText(const char* text) : text_(text ? text : "(null)") {}
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

namespace Detail {

// One argument of a line format, as the format reads it: own texts as they are, outside texts as
// they came (escaped as the line takes them, so that a precision never ends inside an escape), numbers
// widened so that any length modifier in the format reads them correctly.
struct LineArgument {
  enum class Kind { Text, OutsideText, Signed, Unsigned, Floating, LongFloating, Pointer } kind = Kind::Text;
  std::string text;
  long long whole = 0;
  unsigned long long natural = 0;
  long double floating = 0;  // a double's value when Floating
  const void* pointer = nullptr;
};

template <typename T>
LineArgument MakeLineArgument(const T& value) {
  using Type = std::remove_cv_t<T>;  // arrays stay arrays: a literal is never null
  LineArgument argument;
  if constexpr (std::is_same_v<Type, OwnText>) {
    argument.text = value.Text();
  } else if constexpr (std::is_same_v<Type, const char*> || std::is_same_v<Type, char*>) {
    if (value) argument.kind = LineArgument::Kind::OutsideText;
    argument.text = value ? value : "(null)";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    argument.kind = LineArgument::Kind::OutsideText, argument.text = std::string_view(value);
  } else if constexpr (std::is_integral_v<Type> && std::is_signed_v<Type>) {
    argument.kind = LineArgument::Kind::Signed, argument.whole = value;
  } else if constexpr (std::is_integral_v<Type> || std::is_enum_v<Type>) {
    argument.kind = LineArgument::Kind::Unsigned, argument.natural = static_cast<unsigned long long>(value);
  } else if constexpr (std::is_same_v<Type, long double>) {
    argument.kind = LineArgument::Kind::LongFloating, argument.floating = value;
  } else if constexpr (std::is_floating_point_v<Type>) {
    argument.kind = LineArgument::Kind::Floating, argument.floating = static_cast<double>(value);
  } else {
    static_assert(std::is_pointer_v<Type>, "a line takes texts, numbers and pointers");
    argument.kind = LineArgument::Kind::Pointer, argument.pointer = value;
  }
  return argument;
}

std::string FormatLine(const char* format, const LineArgument* arguments, std::size_t count);

}  // namespace Detail

// A printf format (the program's own text) with its arguments: every text argument escaped as
// outside text unless it is an `OwnText`. Each conversion reads the next argument as what it is, so a
// conversion of the wrong kind or a missing argument shows "(?)" instead of reading anything else.
template <typename... Args>
std::string FormatLine(const char* format, const Args&... args) {
  const Detail::LineArgument arguments[] = {Detail::MakeLineArgument(args)..., Detail::LineArgument{}};
  return Detail::FormatLine(format, arguments, sizeof...(Args));
}

}  // namespace Common

#endif
