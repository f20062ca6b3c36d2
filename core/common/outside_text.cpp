#include "core/common/outside_text.h"

#include <algorithm>
#include <cstring>

namespace Common {

namespace Detail {

namespace {

using Kind = LineArgument::Kind;

bool IsInteger(const LineArgument& argument) { return argument.kind == Kind::Signed || argument.kind == Kind::Unsigned; }

// The specs handed to snprintf below are built from a parsed conversion and the argument's kind,
// which is checked against it, so the compiler's check of a literal format is not needed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// One conversion with its own flags, width and precision and the argument widened as the conversion
// reads it; `fits` false when the argument is of another kind.
std::string Converted(const std::string& flags, char conversion, const LineArgument& argument, bool& fits) {
  char buffer[512];
  std::string spec = "%" + flags;
  int length = -1;
  fits = true;
  switch (conversion) {
    case 's': {
      if (argument.kind != Kind::Text) break;
      // Width and precision count bytes, as printf does.
      const int size = std::snprintf(nullptr, 0, (spec + "s").c_str(), argument.text.c_str());
      if (size < 0) return std::string();
      std::string text(static_cast<std::size_t>(size) + 1, '\0');
      std::snprintf(text.data(), text.size(), (spec + "s").c_str(), argument.text.c_str());
      text.pop_back();
      return text;
    }
    case 'd':
    case 'i':
      if (!IsInteger(argument)) break;
      length = std::snprintf(buffer, sizeof buffer, (spec + "ll" + conversion).c_str(),
                             argument.kind == Kind::Signed ? argument.whole : static_cast<long long>(argument.natural));
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (!IsInteger(argument)) break;
      length = std::snprintf(buffer, sizeof buffer, (spec + "ll" + conversion).c_str(),
                             argument.kind == Kind::Unsigned ? argument.natural
                                                             : static_cast<unsigned long long>(argument.whole));
      break;
    case 'c':
      if (!IsInteger(argument)) break;
      length = std::snprintf(buffer, sizeof buffer, (spec + "c").c_str(),
                             static_cast<int>(argument.kind == Kind::Signed ? argument.whole : argument.natural));
      break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (argument.kind != Kind::Floating) break;
      length = std::snprintf(buffer, sizeof buffer, (spec + conversion).c_str(), argument.floating);
      break;
    case 'p':
      if (argument.kind != Kind::Pointer) break;
      length = std::snprintf(buffer, sizeof buffer, (spec + "p").c_str(), argument.pointer);
      break;
    default:
      break;
  }
  if (length < 0) {
    fits = false;
    return std::string();
  }
  return std::string(buffer, std::min(static_cast<std::size_t>(length), sizeof buffer - 1));
}

#pragma GCC diagnostic pop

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
    // Flags, width and precision as given ('*' from an integer argument); length modifiers dropped,
    // since every argument arrives widened.
    ++at;
    std::string flags;
    bool bad = false;
    while (*at && std::strchr("-+ #0", *at)) flags += *at++;
    for (int part = 0; part < 2; ++part) {
      if (part == 1) {
        if (*at != '.') break;
        flags += *at++;
      }
      if (*at == '*') {
        ++at;
        const LineArgument* star = take();
        if (!star || !IsInteger(*star)) {
          bad = true;
        } else {
          flags += std::to_string(star->kind == Kind::Signed ? star->whole : static_cast<long long>(star->natural));
        }
      } else {
        while (*at >= '0' && *at <= '9') flags += *at++;
      }
    }
    while (*at && std::strchr("hlLqjzt", *at)) ++at;
    if (!*at) {
      line += "(?)";
      break;
    }
    const char conversion = *at++;
    const LineArgument* argument = take();
    bool fits = false;
    const std::string piece = bad || !argument ? std::string() : Converted(flags, conversion, *argument, fits);
    line += fits ? piece : "(?)";
  }
  return line;
}

}  // namespace Detail

}  // namespace Common
