/*
 * Pins down the number and text helpers, mostly with tables of input and expected result. Strict
 * parsing accepts or refuses a whole text, in narrow and UTF-16 form alike, while the lenient
 * reader takes the leading number and ignores the rest. The writers fill a caller's buffer, which
 * the tests prefill with '#' to see where writing stopped. Pattern formatting and trimming follow,
 * with the inputs that must stay unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/common/format_string.h"
#include "core/common/number_text.h"
#include "core/common/trim.h"

namespace {

// Radix 10 is the automatic mode, in which a 0x prefix or an h suffix makes the number
// hexadecimal. `value` is compared only when `ok` is true; what a refused text leaves in the
// output is not checked.
struct ParseCase {
  const char* text;
  unsigned char radix;
  bool ok;
  unsigned long long value;
};

TEST(TextToNumber, Table) {
  const ParseCase cases[] = {
      {"42", 10, true, 42},
      {"  42  ", 10, true, 42},
      {"1Fh", 10, true, 31},
      {"1FH", 10, true, 31},
      {"0x1F", 10, true, 31},
      {"0X1f", 10, true, 31},
      {"00x10", 10, true, 16},
      {"0x1Fh", 10, false, 0},    // prefix and suffix
      {"4 2", 10, false, 0},
      {"0x", 10, false, 0},        // prefix without digits
      {"1x2", 10, false, 0},       // prefix after a non-zero value
      {"18446744073709551615", 10, true, 18446744073709551615ull},
      {"18446744073709551616", 10, false, 0},  // 2^64
      {"-1", 10, false, 0},
      {"", 10, false, 0},
      {"   ", 10, false, 0},
      {"h", 10, false, 0},         // the first character is never the suffix
      {"12h3", 10, false, 0},      // nothing but blanks after the suffix
      {"1F", 10, false, 0},        // hexadecimal digits need the prefix or the suffix
      {"ff", 16, true, 255},
      {"0xff", 16, false, 0},      // no prefix outside automatic mode
      {"ffh", 16, false, 0},
      {"101", 2, true, 5},
      {"102", 2, false, 0},
      {"zz", 36, true, 35 * 36 + 35},
      {"12 ", 8, true, 10},
  };
  for (const auto& c : cases) {
    unsigned long long value = 0;
    EXPECT_EQ(TextToNumber(value, c.text, c.radix), c.ok) << '"' << c.text << "\" radix " << int(c.radix);
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    // The UTF-16 form reads the same.
    std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
    // A separate variable, so that a result left over from the narrow call cannot pass for this
    // one.
    unsigned long long wideValue = 0;
    EXPECT_EQ(TextToNumber(wideValue, wide.c_str(), c.radix), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(wideValue, c.value) << c.text;
    }
  }
  unsigned long long value = 0;
  EXPECT_FALSE(TextToNumber(value, u"4\u0662", 10));  // a non-ASCII digit is no digit
}

struct WriteCase {
  unsigned value;
  unsigned char flags;
  std::u16string expected;  // the units written, NUL included when asked
};

TEST(NumberWriters, Table) {
  // Both kinds of padding fill up to 10 units, the width of the largest 32-bit value: right
  // alignment puts the blanks before the digits, blank filling after them.
  const WriteCase decimal[] = {
      {42, NumberTextRightAlign | NumberTextTerminate, std::u16string(u"        42") + u'\0'},
      {42, NumberTextTerminate, std::u16string(u"42") + u'\0'},
      {0, NumberTextTerminate, std::u16string(u"0") + u'\0'},
      {4294967295u, NumberTextRightAlign, u"4294967295"},
      {7, NumberTextBlankFill, u"7         "},
  };
  for (const auto& c : decimal) {
    // Ten digits, a NUL and one more unit that has to stay '#'.
    char16_t out[12];
    std::fill(std::begin(out), std::end(out), u'#');
    NumberToText(out, c.value, c.flags);
    // Copied by length, not up to a NUL, because some cases ask for no terminator.
    std::u16string written(out, c.expected.size());
    EXPECT_EQ(written, c.expected) << c.value << " flags " << int(c.flags);
    if (!(c.flags & NumberTextBlankFill)) {
      EXPECT_EQ(out[c.expected.size()], u'#') << "wrote past the number";
    }
  }
  // There are always eight digits, with capital letters even without NumberTextUpperCase; that
  // flag changes only the x of the prefix or the h of the suffix.
  const WriteCase hex[] = {
      {0x1A2B, NumberTextPrefix | NumberTextTerminate, std::u16string(u"0x00001A2B") + u'\0'},
      {0x1A2B, NumberTextSuffix, u"000001A2Bh"},
      {0x1A2B, NumberTextSuffix | NumberTextUpperCase, u"000001A2BH"},
      {0xabcdef01, NumberTextPrefix | NumberTextUpperCase, u"0XABCDEF01"},
      {0xabcdef01, 0, u"ABCDEF01"},
  };
  for (const auto& c : hex) {
    char16_t out[13];
    std::fill(std::begin(out), std::end(out), u'#');
    HexNumberToText(out, c.value, c.flags);
    EXPECT_EQ(std::u16string(out, c.expected.size()), c.expected) << std::hex << c.value;
    EXPECT_EQ(out[c.expected.size()], u'#');
  }
}

TEST(FromString, ReadsLikeTheCLibrary) {
  long long signedValue = 0;
  Core::FromString("-17abc", signedValue);
  EXPECT_EQ(signedValue, -17);
  unsigned value = 0;
  // The middle argument is the length of the text, not a radix. 4294967297 is 2^32 + 1, which
  // leaves 1.
  Core::FromString("4294967297", 10, value);  // cut to 32 bits
  EXPECT_EQ(value, 1u);
  // Only the first 3 characters are read, so "12345" gives 123.
  Core::FromString("12345", 3, value);
  EXPECT_EQ(value, 123u);
  std::string longText(70, '0');
  longText[62] = '7';
  longText[63] = '9';  // beyond the 63 characters read
  Core::FromString(longText.c_str(), longText.size(), value);
  EXPECT_EQ(value, 7u);
  // Start 5 skips "size=", and length 4 stops before the semicolon.
  Core::Detail::ReadNumber(u"size=2048;", 5, 4, value);
  EXPECT_EQ(value, 2048u);
  // The start lies beyond the text. `value` still holds 2048 here, so the 0 shows that the output
  // is written even when nothing can be read.
  Core::Detail::ReadNumber(u"abc", 7, 2, value);
  EXPECT_EQ(value, 0u);
}

struct FormatCase {
  std::u16string pattern;
  std::vector<std::u16string> args;
  std::u16string expected;
};

TEST(FormatString, Table) {
  // A missing index ends all replacing, so valid placeholders after it stay as written. Braces
  // around something that is no number are plain text and end nothing: "{x} {0}" still becomes
  // "{x} a".
  const FormatCase cases[] = {
      {u"{0} of {1}", {u"3", u"5"}, u"3 of 5"},
      {u"{1}{0}", {u"a"}, u"{1}{0}"},              // stops at the first missing index
      {u"{0} {2} {0}", {u"a", u"b"}, u"a {2} {0}"},  // later valid ones stay too
      {u"{x} {0}", {u"a"}, u"{x} a"},
      {u"{0", {u"a"}, u"{0"},
      {u"{01}{0}", {u"a", u"b"}, u"ba"},           // leading zeros
      {u"{0}", {u"{0}"}, u"{0}"},                  // inserted text is not expanded
      {u"{0}{0}", {u"ab"}, u"abab"},
      {u"{{0}}", {u"x"}, u"{x}"},
      {u"{99999999999999999999999}", {u"x"}, u"{99999999999999999999999}"},
      {u"", {}, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(Core::Detail::FormatString(c.pattern, c.args), c.expected) << c.args.size();
}

TEST(FormatString, ConvertsArgumentsToThePatternType) {
  // The pattern's character type decides the result's: narrow arguments are read as UTF-8 for a
  // UTF-16 pattern, and UTF-16 ones become UTF-8 for a narrow pattern.
  EXPECT_EQ(Core::FormatString(u"{0}/{1}", "caf\xC3\xA9", u"x"), u"caf\u00E9/x");
  EXPECT_EQ(Core::FormatString("{0}/{1}", u"\u00E9", std::string("y")), "\xC3\xA9/y");
  // A null C string is inserted as an empty text.
  const char* none = nullptr;
  EXPECT_EQ(Core::FormatString(u"[{0}]", none), u"[]");
}

TEST(Trim, RemovesCLocaleWhiteSpaceOnly) {
  EXPECT_EQ(Common::Trim(" \tvalue\r\n"), "value");
  EXPECT_EQ(Common::Trim(" \v\f "), "");
  // 0xA0 is a no-break space in Latin-1 but not white space in the C locale. Trimming it could
  // also cut a UTF-8 character apart, since 0xA0 occurs there as a trailing byte.
  EXPECT_EQ(Common::Trim("\xA0x\xA0"), "\xA0x\xA0");
  EXPECT_EQ(Common::Trim("a b"), "a b");
}

}  // namespace
