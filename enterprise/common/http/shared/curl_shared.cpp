#include "enterprise/common/http/shared/curl_shared.h"

#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <limits>

namespace CurlShared {

namespace {

const char* const SecretHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};

// The length of the secret header name that `text` begins with, followed by ':'; 0 when none.
std::size_t SecretNameAt(const std::string& text, std::size_t at) {
  for (const char* name : SecretHeaders) {
    const std::size_t length = std::char_traits<char>::length(name);
    if (text.size() > at + length && text[at + length] == ':' && strncasecmp(text.c_str() + at, name, length) == 0)
      return length;
  }
  return 0;
}

// `line` (without its line end) with the value that starts after the ':' at `colon` and ends before
// `end` masked.
void MaskValue(std::string& line, std::size_t colon, std::size_t end, MaskedValue shown) {
  const std::size_t begin = line.find_first_not_of(" \t", colon + 1);
  const std::size_t length = begin == std::string::npos || begin >= end ? 0 : end - begin;
  const std::string replacement = shown == MaskedValue::Length ? ": " + std::to_string(length) : std::string();
  line.replace(colon, end - colon, replacement);
}

std::string MaskLine(std::string line, MaskedValue shown) {
  // A header line.
  if (const std::size_t name = SecretNameAt(line, 0)) {
    MaskValue(line, name, line.size(), shown);
    return line;
  }
  // Header echoes "[name: value]": the value runs to the line's last ']', since it may hold one itself.
  for (std::size_t open = line.find('['); open != std::string::npos; open = line.find('[', open + 1)) {
    const std::size_t name = SecretNameAt(line, open + 1);
    if (!name) continue;
    const std::size_t colon = open + 1 + name;
    const std::size_t close = line.rfind(']');
    MaskValue(line, colon, close != std::string::npos && close > colon ? close : line.size(), shown);
  }
  return line;
}

}  // namespace

std::string ReplyTooLargeText() {
  return "The reply is larger than " + std::to_string(MaxReplyBody) + " bytes";
}

std::int64_t RetryAfterMilliseconds(curl_off_t seconds) {
  constexpr curl_off_t Largest = std::numeric_limits<std::int64_t>::max() / 1000;
  return seconds <= 0 ? 0 : static_cast<std::int64_t>(std::min(seconds, Largest)) * 1000;
}

std::string MaskSecretHeaders(const std::string& block, MaskedValue shown) {
  std::string out;
  out.reserve(block.size());
  for (std::size_t start = 0; start < block.size();) {
    std::size_t end = block.find('\n', start);
    end = end == std::string::npos ? block.size() : end + 1;
    std::size_t textEnd = end;
    while (textEnd > start && (block[textEnd - 1] == '\n' || block[textEnd - 1] == '\r')) --textEnd;
    out += MaskLine(block.substr(start, textEnd - start), shown);
    out.append(block, textEnd, end - textEnd);
    start = end;
  }
  return out;
}

}  // namespace CurlShared
