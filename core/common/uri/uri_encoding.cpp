/*
 * Percent-encodes and decodes URI text one byte at a time. The wide overload goes through UTF-8
 * and back, so a character outside ASCII becomes one escape per UTF-8 byte. Callers choose through
 * flags which delimiters stay readable, and decoding reports a bad escape as an error about the
 * whole string with the offending symbol as its reason.
 */
#include "core/common/uri/uri_encoding.h"

#include "core/common/message_texts.h"
#include "core/common/messages/core_texts.h"
#include "core/common/text_conversion.h"
#include "core/common/uri/uri_errors.h"

namespace UriImpl {

// Letters, digits and the first group of marks pass whatever the flags are. Bytes from 0x80 up,
// spaces, '#' and control characters reach the default and are always escaped.
bool IsAllowedInUri(char c, unsigned flags) {
  const auto b = static_cast<unsigned char>(c);
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return true;
  switch (b) {
    case '!': case '$': case '\'': case '(': case ')': case '*':
    case ',': case '-': case '.': case '_': case '|': case '~':
      return true;
    // The backslash shares the slash flag, so Windows paths keep their separators.
    case '/': case '\\': return (flags & AllowSlash) != 0;
    case '?': return (flags & AllowQuestion) != 0;
    case ':': return (flags & AllowColon) != 0;
    case '&': return (flags & AllowAmpersand) != 0;
    case '=': return (flags & AllowEquals) != 0;
    case '+': return (flags & AllowPlus) != 0;
    case '@': return (flags & AllowAt) != 0;
    case '%': return (flags & AllowPercent) != 0;
    case ';': return (flags & AllowSemicolon) != 0;
    default: return false;
  }
}

bool IsSlash(char16_t c) { return c == u'/' || c == u'\\'; }

// Takes both cases, although encoding writes lower case only. Any other character throws, which
// `DecodeSymbols` catches and wraps.
unsigned StringToHexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  const char16_t symbol[] = {static_cast<char16_t>(static_cast<unsigned char>(c)), 0};
  throw IncorrectUriSymbolError(COMMON_LINE_TAG, IncorrectSymbolCode, GetTextFromMessageFile(TEXT_URI_INCORRECT_SYMBOL),
                                symbol);
}

std::u16string ToString(const std::string& bytes) {
  std::u16string out;
  if (!Common::ConvertFromUtf8(out, bytes.data(), bytes.size())) {
    throw StringConvertError(COMMON_LINE_TAG, StringConvertErrorCode,
                             GetTextFromMessageFile(TEXT_URI_CANNOT_CONVERT_STRING), bytes.c_str());
  }
  return out;
}

std::string ToIdentifier(const std::u16string& text) {
  std::string out;
  Common::ConvertToUtf8(out, text.data(), text.size());
  return out;
}

}  // namespace UriImpl

namespace Common {

std::string EncodeSymbols(const std::string& text, unsigned flags) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (UriImpl::IsAllowedInUri(c, flags)) {
      out.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      // The high half of the byte comes first: 0xC3 gives "%c3".
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 0xF]);
    }
  }
  return out;
}

std::u16string EncodeSymbols(const std::u16string& text, unsigned flags) {
  return UriImpl::ToString(EncodeSymbols(UriImpl::ToIdentifier(text), flags));
}

std::string DecodeSymbols(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  try {
    for (std::size_t i = 0; i < n;) {
      // An escape needs two characters after the '%'. A shorter tail is copied as it stands, so
      // "100%" and "%4" come back unchanged, while "%zz" throws.
      if (text[i] == '%' && i + 2 < n) {
        const unsigned high = UriImpl::StringToHexDigit(text[i + 1]);
        const unsigned low = UriImpl::StringToHexDigit(text[i + 2]);
        // For "%2f" this is 2 * 16 + 15 = 47, the slash. The result is raw bytes, not checked as
        // UTF-8.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 3;
      } else {
        out.push_back(text[i]);
        ++i;
      }
    }
  } catch (const Common::Error& reason) {
    Common::Error error = UriImpl::DecodeStringError(COMMON_LINE_TAG, UriImpl::DecodeStringErrorCode,
                                                     GetTextFromMessageFile(TEXT_URI_INCORRECT_STRING), text.c_str());
    error.SetReason(reason);
    throw error;
  }
  return out;
}

}  // namespace Common
