#include "core/common/outside_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/common/text_conversion.h"

namespace Common {

namespace Detail {

namespace {

using Kind = LineArgument::Kind;

// Widths and precisions beyond this are taken as this: a line is no place for a megabyte of blanks.
constexpr long long LargestField = 4096;

bool IsInteger(const LineArgument& argument) { return argument.kind == Kind::Signed || argument.kind == Kind::Unsigned; }

long long AsSigned(const LineArgument& argument) {
  return argument.kind == Kind::Signed ? argument.whole : static_cast<long long>(argument.natural);
}

unsigned long long AsUnsigned(const LineArgument& argument) {
  return argument.kind == Kind::Unsigned ? argument.natural : static_cast<unsigned long long>(argument.whole);
}

// A conversion's parts as the format gives them.
struct Field {
  std::string flags;       // of "-+ #0"
  long long width = -1;    // none when negative
  long long precision = -1;
  std::string length;      // "hh", "h", "l", "ll", "j", "z", "t", "L", "q" or empty
};

// The conversion handed to snprintf: flags, width and precision as parsed (bounded), then `conversion`.
std::string Spec(const Field& field, const char* conversion) {
  std::string spec = "%" + field.flags;
  if (field.width >= 0) spec += std::to_string(std::min(field.width, LargestField));
  if (field.precision >= 0) spec += "." + std::to_string(std::min(field.precision, LargestField));
  return spec + conversion;
}

// The specs handed to snprintf below are built from a parsed conversion and the argument's kind,
// which is checked against it, so the compiler's check of a literal format is not needed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

template <typename T>
std::string Printed(const std::string& spec, T value) {
  const int size = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (size < 0) return std::string();
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), spec.c_str(), value);
  text.pop_back();
  return text;
}

#pragma GCC diagnostic pop

// `text` padded to the field's width with blanks, on the left unless the field has '-'.
std::string Padded(std::string text, const Field& field) {
  const auto width = static_cast<std::size_t>(std::min(field.width, LargestField));
  if (field.width < 0 || text.size() >= width) return text;
  const std::string blanks(width - text.size(), ' ');
  return field.flags.find('-') != std::string::npos ? text + blanks : blanks + text;
}

// An integer as the length modifier says the conversion reads it, as printf would have been handed it.
long long SignedAs(const std::string& length, long long value) {
  if (length == "hh") return static_cast<signed char>(value);
  if (length == "h") return static_cast<short>(value);
  if (length.empty()) return static_cast<int>(value);
  if (length == "l" || length == "z" || length == "t") return static_cast<long>(value);
  return value;
}

unsigned long long UnsignedAs(const std::string& length, unsigned long long value) {
  if (length == "hh") return static_cast<unsigned char>(value);
  if (length == "h") return static_cast<unsigned short>(value);
  if (length.empty()) return static_cast<unsigned>(value);
  if (length == "l" || length == "z" || length == "t") return static_cast<unsigned long>(value);
  return value;
}

// The UTF-8 form of a code point (a wide character), or the lone byte for a narrow one.
std::string CharacterText(const std::string& length, unsigned long long value) {
  if (length != "l") return std::string(1, static_cast<char>(value));
  std::string text;
  AppendUtf8(text, static_cast<std::uint32_t>(value));
  return text;
}

// One conversion of its argument; `fits` false when the argument is of another kind.
std::string Converted(const Field& field, char conversion, const LineArgument& argument, bool& fits) {
  fits = true;
  switch (conversion) {
    case 's': {
      // The precision counts bytes of the line, as printf's does, but never ends inside a character
      // or an escape.
      const std::size_t limit = field.precision >= 0 ? static_cast<std::size_t>(field.precision) : std::string::npos;
      if (argument.kind == Kind::OutsideText) return Padded(EscapeOutsideText(argument.text, limit), field);
      if (argument.kind != Kind::Text) break;
      std::string text = argument.text;
      if (limit < text.size()) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
      }
      return Padded(std::move(text), field);
    }
    case 'c':
      // A character from outside like any text: escaped.
      if (!IsInteger(argument)) break;
      return Padded(EscapeOutsideText(CharacterText(field.length, AsUnsigned(argument))), field);
    case 'd':
    case 'i':
      if (!IsInteger(argument)) break;
      return Printed(Spec(field, conversion == 'd' ? "lld" : "lli"), SignedAs(field.length, AsSigned(argument)));
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      if (!IsInteger(argument)) break;
      const char spec[] = {'l', 'l', conversion, '\0'};
      return Printed(Spec(field, spec), UnsignedAs(field.length, AsUnsigned(argument)));
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
      // A double as a double: "%a" of the two differs.
      if (argument.kind == Kind::Floating) {
        const char spec[] = {conversion, '\0'};
        return Printed(Spec(field, spec), static_cast<double>(argument.floating));
      }
      if (argument.kind != Kind::LongFloating) break;
      const char spec[] = {'L', conversion, '\0'};
      return Printed(Spec(field, spec), argument.floating);
    }
    case 'p':
      if (argument.kind != Kind::Pointer) break;
      return Printed(Spec(field, "p"), argument.pointer);
    default:
      break;
  }
  fits = false;
  return std::string();
}

// Whether the conversion reads an argument. "%n" does, though nothing is written through it.
bool TakesArgument(char conversion) { return std::strchr("scdiuxXofFeEgGaApn", conversion) != nullptr; }

}  // namespace

std::string FormatLine(const char* format, const LineArgument* arguments, std::size_t count) {
  std::string line;
  std::size_t next = 0;
  const auto take = [&]() -> const LineArgument* { return next < count ? &arguments[next++] : nullptr; };
  for (const char* at = format; *at;) {
    if (*at != '%') {
      line += *at++;
      continue;
    }
    if (at[1] == '%') {
      line += '%';
      at += 2;
      continue;
    }
    // Flags, width and precision as given ('*' from an integer argument: a negative width means '-',
    // a negative precision none).
    ++at;
    Field field;
    bool bad = false;
    while (*at && std::strchr("-+ #0", *at)) field.flags += *at++;
    for (int part = 0; part < 2; ++part) {
      if (part == 1) {
        if (*at != '.') break;
        ++at;
      }
      bool given = false;
      long long number = 0;
      if (*at == '*') {
        ++at;
        given = true;
        const LineArgument* star = take();
        if (!star || !IsInteger(*star)) {
          bad = true;
        } else {
          number = std::max(std::min(AsSigned(*star), LargestField), -LargestField);
        }
      } else {
        for (; *at >= '0' && *at <= '9'; ++at) {
          given = true;
          number = std::min(number * 10 + (*at - '0'), LargestField);
        }
      }
      if (part == 0) {
        if (!given) continue;
        if (number < 0) field.flags += '-';
        field.width = number < 0 ? -number : number;
      } else {
        field.precision = !given ? 0 : number < 0 ? -1 : number;  // "%.s" is precision 0
      }
    }
    while (*at && std::strchr("hlLqjzt", *at)) field.length += *at++;
    if (field.length == "L" || field.length == "q") field.length = "ll";
    if (!*at) {
      line += "(?)";
      break;
    }
    const char conversion = *at++;
    const LineArgument* argument = TakesArgument(conversion) ? take() : nullptr;
    bool fits = false;
    const std::string piece = bad || !argument ? std::string() : Converted(field, conversion, *argument, fits);
    line += fits ? piece : "(?)";
  }
  return line;
}

}  // namespace Detail

}  // namespace Common
