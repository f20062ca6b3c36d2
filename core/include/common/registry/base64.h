#ifndef CORE_INCLUDE_COMMON_REGISTRY_BASE64_H
#define CORE_INCLUDE_COMMON_REGISTRY_BASE64_H

// Base64 (RFC 4648) over any character type, with the standard and URL-safe decode tables.

#include <cstddef>

namespace Base64 {

// The 64 characters of the standard alphabet.
extern const char _EncodeTable[64];

// Decode tables, indexed by a character below 128: 0-63 a digit's value, and these marks.
constexpr unsigned char DecodeInvalid = 64;
constexpr unsigned char DecodeSpace = 65;    // TAB, LF, CR and SPACE: skipped anywhere
constexpr unsigned char DecodePadding = 66;  // '='
extern const unsigned char _DecodeTable[128];
// '-' and '_' for 62 and 63 ('+' and '/' invalid), and '.' as 0.
extern const unsigned char _UrlSafeDecodeTable[128];

// A character's entry in the base64url alphabet of RFC 4648 section 5: the URL-safe table's, except
// that '.' is invalid (the table reads it as 0) and so is every character from 128 on.
inline unsigned char UrlAlphabetEntry(char c) {
  const auto code = static_cast<unsigned char>(c);
  return c == '.' || code > 127 ? DecodeInvalid : _UrlSafeDecodeTable[code];
}

// Writes 4 characters per started group of 3 bytes (fewer without padding); returns the position
// after the last character.
template <class Char>
Char* _Encode(Char* out, const unsigned char* first, const unsigned char* end, const char* table, bool pad) {
  while (end - first >= 3) {
    const unsigned x = first[0], y = first[1], z = first[2];
    *out++ = static_cast<Char>(table[x >> 2]);
    *out++ = static_cast<Char>(table[((x & 3) << 4) | (y >> 4)]);
    *out++ = static_cast<Char>(table[((y & 15) << 2) | (z >> 6)]);
    *out++ = static_cast<Char>(table[z & 63]);
    first += 3;
  }
  if (end - first == 2) {
    const unsigned x = first[0], y = first[1];
    *out++ = static_cast<Char>(table[x >> 2]);
    *out++ = static_cast<Char>(table[((x & 3) << 4) | (y >> 4)]);
    *out++ = static_cast<Char>(table[(y & 15) << 2]);
    if (pad) *out++ = static_cast<Char>('=');
  } else if (end - first == 1) {
    const unsigned x = first[0];
    *out++ = static_cast<Char>(table[x >> 2]);
    *out++ = static_cast<Char>(table[(x & 3) << 4]);
    if (pad) {
      *out++ = static_cast<Char>('=');
      *out++ = static_cast<Char>('=');
    }
  }
  return out;
}

// Writes at most 3 bytes per started group of 4 characters; returns the position after the last
// byte, or null when the text is not valid. Strict mode wants complete groups with their padding;
// lenient mode also takes a final group without it.
template <class Char>
unsigned char* _Decode(unsigned char* out, const Char* first, const Char* end, const unsigned char* table,
                       bool strict) {
  unsigned long group = 0;
  int count = 0;
  bool padded = false;
  const Char* p = first;
  auto entry = [table](Char c) -> unsigned char {
    const auto code = static_cast<unsigned long>(c);
    return code > 127 ? DecodeInvalid : table[code];
  };
  for (; p != end; ++p) {
    const unsigned char v = entry(*p);
    if (v == DecodeSpace) continue;
    if (v == DecodePadding) {
      padded = true;
      ++p;
      break;
    }
    if (v >= DecodeInvalid) return nullptr;
    group = (group << 6) | v;
    if (++count == 4) {
      *out++ = static_cast<unsigned char>(group >> 16);
      *out++ = static_cast<unsigned char>(group >> 8);
      *out++ = static_cast<unsigned char>(group);
      group = 0;
      count = 0;
    }
  }
  if (!padded) {
    if (count == 0) return out;
    if (strict) return nullptr;
  }
  if (count == 3) {
    group <<= 6;
    *out++ = static_cast<unsigned char>(group >> 16);
    *out++ = static_cast<unsigned char>(group >> 8);
  } else if (count == 2) {
    group <<= 12;
    *out++ = static_cast<unsigned char>(group >> 16);
    if (strict) {
      // The second '=' of a one-byte group, white space allowed before it.
      while (p != end && entry(*p) == DecodeSpace) ++p;
      if (p == end || entry(*p) != DecodePadding) return nullptr;
      ++p;
    }
  } else {
    return nullptr;
  }
  for (; p != end; ++p) {
    if (entry(*p) != DecodeSpace) return nullptr;
  }
  return out;
}

}  // namespace Base64

#endif
