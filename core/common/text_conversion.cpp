#include "core/common/text_conversion.h"

#include <unicode/ustring.h>

#include <cstdint>
#include <cstdlib>

namespace Common {

void AppendUtf8(std::string& out, std::uint32_t codePoint) {
  const std::uint32_t c = codePoint;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | ((c >> 18) & 0x07)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool ConvertToUtf8(std::string& out, const char16_t* text, std::size_t length) {
  out.clear();
  if (!text) return true;
  // Without a length the text ends at its NUL; with one, a NUL is a character like any other.
  const bool untilNul = length == UntilNul;
  for (std::size_t i = 0; i < length && !(untilNul && text[i] == 0); ++i) {
    const std::uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + (((u & 0x3FF) << 10) | (text[i + 1] & 0x3FF)));
      ++i;
    } else {
      AppendUtf8(out, u);
    }
  }
  return true;
}

bool ConvertFromUtf8(std::u16string& out, const char* text, std::size_t length) {
  out.clear();
  if (!text) return true;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  bool valid = true;
  const bool untilNul = length == UntilNul;
  std::size_t i = 0;
  // Continuation byte at i + k, within the length (a NUL is never one).
  auto continuation = [&](std::size_t k) { return i + k < length && (s[i + k] & 0xC0) == 0x80; };
  auto isHighSurrogate = [](std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; };
  auto isLowSurrogate = [](std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
  // The unit decoded from the three bytes at position k, when they encode one.
  auto threeByteUnit = [&](std::size_t k) -> std::uint32_t {
    if (k >= length || (s[k] & 0xF0) != 0xE0 || k + 2 >= length || (s[k + 1] & 0xC0) != 0x80 ||
        (s[k + 2] & 0xC0) != 0x80)
      return 0;
    return ((s[k] & 0x0Fu) << 12) | ((s[k + 1] & 0x3Fu) << 6) | (s[k + 2] & 0x3Fu);
  };
  while (i < length && !(untilNul && s[i] == 0)) {
    unsigned b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<char16_t>(b));
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    std::size_t n = 0;
    std::uint32_t minimum = 0;
    if (b >= 0xC0 && b <= 0xDF && continuation(1)) {
      cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
      minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF && continuation(1) && continuation(2)) {
      cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
      minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF7 && continuation(1) && continuation(2) && continuation(3)) {
      cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      n = 4;
      minimum = 0x10000;
    }
    if (n == 0 || cp > 0x10FFFF) {
      // Not a sequence: replace the lead byte alone and go on with the next one.
      out.push_back(u'\uFFFD');
      valid = false;
      ++i;
      continue;
    }
    i += n;
    if (cp < minimum) {
      // An overlong form must not pass as the character it disguises ("C0 AF" for '/').
      out.push_back(u'\uFFFD');
      valid = false;
    } else if (n == 3 && isHighSurrogate(cp) && isLowSurrogate(threeByteUnit(i))) {
      // A pair spelled as two 3-byte sequences is a second spelling of a 4-byte character: neither
      // half is taken, so that they do not join into that character. A lone one passes as it is.
      out.append(2, u'\uFFFD');
      valid = false;
      i += 3;
    } else if (cp > 0xFFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return valid;
}

namespace {
using CaseMapper = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

bool MapCase(std::u16string& text, CaseMapper mapper) {
  UErrorCode status = U_ZERO_ERROR;
  const auto* source = reinterpret_cast<const UChar*>(text.data());
  auto length = static_cast<int32_t>(text.size());
  int32_t needed = mapper(nullptr, 0, source, length, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  std::u16string result(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  mapper(reinterpret_cast<UChar*>(result.data()), needed, source, length, nullptr, &status);
  if (U_FAILURE(status)) return false;
  text.swap(result);
  return true;
}
}  // namespace

bool ConvertToUpperCase(std::u16string& text) { return MapCase(text, u_strToUpper); }
bool ConvertToLowerCase(std::u16string& text) { return MapCase(text, u_strToLower); }

std::u16string GetEnvVariable(const char16_t* name) {
  std::string narrow;
  ConvertToUtf8(narrow, name);
  const char* value = std::getenv(narrow.c_str());
  std::u16string out;
  if (!value || !ConvertFromUtf8(out, value)) out.clear();
  return out;
}

}  // namespace Common
