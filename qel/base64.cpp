#include "qel/base64.h"

#include <cstdint>
#include <stdexcept>

#include "enterprise/common/http/shared/curl_shared.h"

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

std::string Base64Encode(const std::string& data) { return CurlShared::Base64Encode(data); }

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
