#ifndef CORE_COMMON_NUMBER_TEXT_H
#define CORE_COMMON_NUMBER_TEXT_H

#include <cstddef>
#include <string>

// Flags of the number writers.
constexpr unsigned char NumberTextRightAlign = 1;   // NumberToText: ten positions, blanks before
constexpr unsigned char NumberTextBlankFill = 2;    // NumberToText: ten blanks first, digits over them
constexpr unsigned char NumberTextTerminate = 4;    // a NUL after the last character
constexpr unsigned char NumberTextUpperCase = 0x10; // "X" and "H" instead of "x" and "h"
constexpr unsigned char NumberTextPrefix = 0x20;    // "0x" before the digits
constexpr unsigned char NumberTextSuffix = 0x40;    // "0" before and "h" after the digits

// Decimal digits of `value`; the caller gives room for 11 units.
void NumberToText(char16_t* out, unsigned value, unsigned char flags);
// Eight upper-case hexadecimal digits with the prefix or suffix the flags ask; room for 12 units.
void HexNumberToText(char16_t* out, unsigned value, unsigned char flags);

// Reads an unsigned number. Radix 10 means automatic: decimal, or hexadecimal with a "0x" prefix or
// an "h" suffix. Blanks may surround the number; false on anything else or on 64-bit overflow.
bool TextToNumber(unsigned long long& out, const char16_t* text, unsigned char radix);
bool TextToNumber(unsigned long long& out, const char* text, unsigned char radix);

namespace Core {

void FromString(const char* text, long long& out);
// At most the first 63 characters (and at most `length`), in base 10, cut to 32 bits.
void FromString(const char* text, unsigned long length, unsigned& out);

namespace Detail {
void ReadNumber(const std::u16string& text, std::size_t position, std::size_t length, unsigned& out);
}  // namespace Detail

}  // namespace Core

#endif
