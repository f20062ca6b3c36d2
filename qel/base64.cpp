#include "qel/base64.h"

#include <cstdint>
#include <stdexcept>

namespace Qel {

namespace {

const char Fill[] = "%3d";
const std::size_t FillLength = 3;

std::uint32_t Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 52);
  if (c == '-') return 62;
  if (c == '_') return 63;
  throw std::runtime_error("Invalid input: not within alphabet");
}

}  // namespace

std::string Base64Encode(const std::string& data) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t triple = (static_cast<std::uint8_t>(data[i]) << 16) |
                                 (static_cast<std::uint8_t>(data[i + 1]) << 8) | static_cast<std::uint8_t>(data[i + 2]);
    out += alphabet[(triple >> 18) & 63];
    out += alphabet[(triple >> 12) & 63];
    out += alphabet[(triple >> 6) & 63];
    out += alphabet[triple & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest == 0) return out;
  std::uint32_t triple = static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[i])) << 16;
  if (rest == 2) triple |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[i + 1])) << 8;
  out += alphabet[(triple >> 18) & 63];
  out += alphabet[(triple >> 12) & 63];
  out += rest == 2 ? alphabet[(triple >> 6) & 63] : '=';
  out += '=';
  return out;
}

std::string FixPadding(const std::string& text) {
  std::string out = text;
  const std::size_t missing = (4 - text.size() % 4) % 4;
  for (std::size_t i = 0; i < missing; ++i) out += Fill;
  return out;
}

std::string Base64UrlDecode(const std::string& text) {
  const std::string padded = FixPadding(text);
  // Fill at the end stands for the characters the text leaves out.
  std::size_t fillCount = 0;
  std::size_t size = padded.size();
  while (size >= FillLength && padded.compare(size - FillLength, FillLength, Fill) == 0) {
    size -= FillLength;
    ++fillCount;
  }
  if (fillCount > 2) throw std::runtime_error("Invalid input: too much fill");
  if ((size + fillCount) % 4 != 0) throw std::runtime_error("Invalid input: incorrect total size");

  std::string out;
  out.reserve(size / 4 * 3 + 2);
  const std::size_t whole = size - size % 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    const std::uint32_t triple = (Sextet(padded[i]) << 18) | (Sextet(padded[i + 1]) << 12) |
                                 (Sextet(padded[i + 2]) << 6) | Sextet(padded[i + 3]);
    out += static_cast<char>((triple >> 16) & 0xFF);
    out += static_cast<char>((triple >> 8) & 0xFF);
    out += static_cast<char>(triple & 0xFF);
  }
  if (fillCount == 0) return out;
  std::uint32_t triple = (Sextet(padded[whole]) << 18) | (Sextet(padded[whole + 1]) << 12);
  out += static_cast<char>((triple >> 16) & 0xFF);
  if (fillCount == 1) {
    triple |= Sextet(padded[whole + 2]) << 6;
    out += static_cast<char>((triple >> 8) & 0xFF);
  }
  return out;
}

}  // namespace Qel
