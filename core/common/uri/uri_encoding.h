#ifndef CORE_COMMON_URI_URI_ENCODING_H
#define CORE_COMMON_URI_URI_ENCODING_H

#include <string>

// Percent-encoding of URI components and the character classes behind it.
//
// Letters, digits and ! $ ' ( ) * , - . _ | ~ always stand unencoded; controls, the space, bytes from
// 0x7F up and " # < > [ ] ^ ` { } never do. The flags admit further characters:
namespace UriImpl {

constexpr unsigned AllowSlash = 0x001;      // '/' and '\'
constexpr unsigned AllowQuestion = 0x002;   // '?'
constexpr unsigned AllowColon = 0x004;      // ':'
constexpr unsigned AllowAmpersand = 0x008;  // '&'
constexpr unsigned AllowEquals = 0x010;     // '='
constexpr unsigned AllowPlus = 0x020;       // '+'
constexpr unsigned AllowAt = 0x040;         // '@'
constexpr unsigned AllowPercent = 0x080;    // '%'
constexpr unsigned AllowSemicolon = 0x100;  // ';'

// Whether byte c may stand unencoded under the flags.
bool IsAllowedInUri(char c, unsigned flags);
bool IsSlash(char16_t c);

// The value of a hexadecimal digit; throws 0x260005 for any other byte.
unsigned StringToHexDigit(char c);

// UTF-8 bytes as UTF-16, a NUL (from "%00") included; throws 0x260003 when they are not valid UTF-8.
std::u16string ToString(const std::string& bytes);
// The UTF-8 form of the whole text, a NUL included.
std::string ToIdentifier(const std::u16string& text);

}  // namespace UriImpl

namespace Common {

// Every byte the flags do not admit becomes '%' and two lower-case hexadecimal digits.
std::string EncodeSymbols(const std::string& text, unsigned flags);
// The same on the UTF-8 form of the whole text (a NUL becomes "%00").
std::u16string EncodeSymbols(const std::u16string& text, unsigned flags);

// Replaces each '%' followed by two hexadecimal digits with the byte they give, in one pass; '+'
// stays, and a '%' with fewer than two bytes after it is kept as it is. Throws 0x260006 (reason
// 0x260005) on a '%' followed by anything else. The result may hold any byte.
std::string DecodeSymbols(const std::string& text);

}  // namespace Common

#endif
