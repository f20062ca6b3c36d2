/*
 * Encodes through the shared curl helper, and decodes base64url by completing the text with fill,
 * stripping and counting that fill again, checking count, length and alphabet, and only then
 * running the table decoder on the rest.
 */
#include "qel/base64.h"

#include <stdexcept>

#include "core/include/common/registry/base64.h"
#include "enterprise/common/http/shared/curl_shared.h"

namespace Qel {

namespace {

const char Fill[] = "%3d";
const std::size_t FillLength = 3;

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
  // Five characters get three fills and stop here, because a last group of one character holds no
  // whole byte.
  if (fillCount > 2) throw std::runtime_error("Invalid input: too much fill");
  if ((size + fillCount) % 4 != 0) throw std::runtime_error("Invalid input: incorrect total size");

  for (std::size_t i = 0; i < size; ++i) {
    if (Base64::UrlAlphabetEntry(padded[i]) >= Base64::DecodeInvalid)  // blanks and '=' too
      throw std::runtime_error("Invalid input: not within alphabet");
  }
  // Room for the whole groups plus a last one of three characters: 7 gives 7 / 4 * 3 + 2 = 5
  // bytes.
  std::string out(size / 4 * 3 + 2, '\0');
  auto* first = reinterpret_cast<unsigned char*>(&out[0]);
  // Lenient: the last group, two or three characters, comes without its padding.
  const unsigned char* last =
      Base64::_Decode(first, padded.data(), padded.data() + size, Base64::_UrlSafeDecodeTable, false);
  out.resize(static_cast<std::size_t>(last - first));
  return out;
}

}  // namespace Qel
