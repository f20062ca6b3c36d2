#include "core/common/outside_text.h"

#include <cstdint>
#include <cstdio>

namespace Common {

namespace {

// The length of the valid UTF-8 sequence at `at` and its code point, or 0 when the byte there does
// not start one (overlong forms, surrogates and values above U+10FFFF are not UTF-8).
std::size_t Sequence(std::string_view text, std::size_t at, std::uint32_t& code) {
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

}  // namespace

std::string EscapeOutsideText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char code[8];
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t point = 0;
    const std::size_t length = Sequence(text, at, point);
    if (length == 0) {
      std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(text[at]));
      out += code;
      ++at;
      continue;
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
    at += length;
  }
  return out;
}

}  // namespace Common
