/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions, first against Python's
 * codecs on generated cases and then against tables of malformed and borderline input. Decoding
 * reports bad input through its return value but still delivers text with U+FFFD in place of the
 * bad bytes, so the tests check both results. Surrogates without a partner count as valid both
 * ways, which lets any UTF-16 text survive a round trip. Case mapping and the reading of
 * environment variables follow at the end.
 */
#include "core/common/text_conversion.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "tests/support/test_support.h"

using namespace TestSupport;

namespace {

// Joins byte pairs with the low byte first, so 3D D8 becomes D83D. The casts to unsigned char keep
// bytes from 80 up from being sign-extended into the high half. An odd last byte is ignored.
std::u16string Utf16FromLeBytes(const std::string& bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        static_cast<unsigned char>(bytes[i + 1]) << 8));
  return out;
}

// The script writes "-" for an empty text, because reading with >> would skip an empty column and
// shift the ones after it.
std::string Field(const std::string& hex) { return hex == "-" ? std::string() : FromHex(hex); }

TEST(TextConversion, AgreesWithPythonCodecs) {
  int status = 0;
  std::string cases = RunCommand(TestSupport::Python() + " " + ShellQuote(SourcePath("tests/core/common/utf_cases.py")), &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(cases);
  std::string kind, a, b;
  int encoded = 0, decoded = 0;
  while (lines >> kind >> a >> b) {
    // An E line holds UTF-16 and the UTF-8 expected from it; any other line holds UTF-8 and the
    // UTF-16 expected from it.
    if (kind == "E") {
      std::u16string input = Utf16FromLeBytes(Field(a));
      std::string out;
      EXPECT_TRUE(Common::ConvertToUtf8(out, input.data(), input.size()));
      EXPECT_EQ(ToHex(out), ToHex(Field(b))) << "UTF-16 " << a;
      // Lone surrogates included, what the encoder writes decodes back to the same units.
      std::u16string back;
      EXPECT_TRUE(Common::ConvertFromUtf8(back, out.data(), out.size())) << "UTF-16 " << a;
      EXPECT_EQ(back, input) << "UTF-16 " << a;
      ++encoded;
    } else {
      std::string input = Field(a);
      std::u16string out;
      EXPECT_TRUE(Common::ConvertFromUtf8(out, input.data(), input.size())) << a;
      EXPECT_EQ(out, Utf16FromLeBytes(Field(b))) << "UTF-8 " << a;
      ++decoded;
    }
  }
  // The loop ends quietly at the first incomplete line, so the totals prove that no cases were
  // lost.
  EXPECT_EQ(encoded, 500);
  EXPECT_EQ(decoded, 500);
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string expected;
  // The expected return value. The expected text applies even when this is false.
  bool valid;
};

TEST(TextConversion, DecodesBadInputAsReplacement) {
  // The number of U+FFFD depends on the fault. An overlong form gives one for the whole sequence,
  // a cut or too large one gives one for each byte, and an encoded surrogate pair gives one for
  // each of its three-byte halves. A byte that merely fails to continue a sequence is kept, as the
  // "(" after C3 shows.
  const DecodeCase cases[] = {
      {"overlong NUL", "\xC0\x80", u"\uFFFD", false},
      {"overlong slash", "a\xC0\xAF" "b", u"a\uFFFDb", false},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", u"\uFFFD", false},
      {"byte FF", "\xFF", u"\uFFFD", false},
      {"lone continuation", "\x80x", u"\uFFFDx", false},
      {"cut sequence", "\xE2\x82", u"\uFFFD\uFFFD", false},
      {"wrong continuation", "\xC3(", u"\uFFFD(", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"e acute", "\xC3\xA9", u"\u00E9", true},
      {"encoded surrogate passes", "\xED\xA0\x80", std::u16string(1, char16_t(0xD800)), true},
      // Lone surrogates in either order pass, as the encoder writes them; a pair spelled as two
      // 3-byte sequences would be a second spelling of U+10000 and does not join.
      {"low then high surrogate", "\xED\xB0\x80\xED\xA0\x80", {char16_t(0xDC00), char16_t(0xD800)}, true},
      {"encoded surrogate pair", "\xED\xA0\x80\xED\xB0\x80", u"\uFFFD\uFFFD", false},
      {"encoded pair of U+1F600", "x\xED\xA0\xBD\xED\xB8\x80y", u"x\uFFFD\uFFFDy", false},
      {"high surrogate then a cut sequence", "\xED\xA0\x80\xED\xB0", {char16_t(0xD800), u'\uFFFD', u'\uFFFD'},
       false},
      {"NUL inside the length", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
      {"NULs around a pair", std::string("\0\xF0\x9F\x98\x80\0", 6), std::u16string(u"\0\U0001F600\0", 4), true},
      {"four bytes to a pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"empty", "", u"", true},
  };
  for (const auto& c : cases) {
    std::u16string out;
    EXPECT_EQ(Common::ConvertFromUtf8(out, c.bytes.data(), c.bytes.size()), c.valid) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(TextConversion, TheLengthOrElseTheNulEndsTheText) {
  std::u16string out;
  EXPECT_TRUE(Common::ConvertFromUtf8(out, "abcdef", 3));
  EXPECT_EQ(out, u"abc");
  // With a length a NUL is a character like any other; without one it ends the text.
  EXPECT_TRUE(Common::ConvertFromUtf8(out, "ab\0cd", 5));
  EXPECT_EQ(out, std::u16string(u"ab\0cd", 5));
  EXPECT_TRUE(Common::ConvertFromUtf8(out, "ab\0cd"));
  EXPECT_EQ(out, u"ab");
  EXPECT_TRUE(Common::ConvertFromUtf8(out, "xyz"));
  EXPECT_EQ(out, u"xyz");
  // A sequence cut by the length is bad, even when the byte after it would complete it.
  EXPECT_FALSE(Common::ConvertFromUtf8(out, "\xC3\xA9", 1));

  std::string narrow;
  EXPECT_TRUE(Common::ConvertToUtf8(narrow, u"abcdef", 3));
  EXPECT_EQ(narrow, "abc");
  const char16_t withNul[] = {u'a', 0, u'b', 0};
  Common::ConvertToUtf8(narrow, withNul, 3);
  EXPECT_EQ(narrow, std::string("a\0b", 3));
  Common::ConvertToUtf8(narrow, withNul);
  EXPECT_EQ(narrow, "a");
  // The string wrappers pass the length along, so a NUL inside the text survives both directions.
  EXPECT_EQ(Common::FromUtf8(Common::ToUtf8(std::u16string(u"x\0y", 3))), std::u16string(u"x\0y", 3));
  // A high surrogate whose partner lies beyond the length is written alone.
  const char16_t pair[] = {0xD83D, 0xDE00};
  // D83D splits into the bits 1101, 100000 and 111101, which give the bytes ED, A0 and BD.
  Common::ConvertToUtf8(narrow, pair, 1);
  EXPECT_EQ(ToHex(narrow), "eda0bd");
}

TEST(TextConversion, CaseMapping) {
  std::u16string text = u"Stra\u00DFe \u00E9t\u00E9";
  // The sharp s becomes SS, so 10 units grow to 11. Lowering the result gives "ss", not the
  // original letter.
  ASSERT_TRUE(Common::ConvertToUpperCase(text));
  EXPECT_EQ(text, u"STRASSE \u00C9T\u00C9");  // full mapping changes the length
  ASSERT_TRUE(Common::ConvertToLowerCase(text));
  EXPECT_EQ(text, u"strasse \u00E9t\u00E9");
  std::u16string empty;
  EXPECT_TRUE(Common::ConvertToUpperCase(empty));
  EXPECT_EQ(empty, u"");
}

TEST(TextConversion, EnvironmentVariable) {
  {
    TestSupport::ScopedVariable value("ORVELIN_TEST_VALUE", "caf\xC3\xA9");
    EXPECT_EQ(Common::GetEnvVariable(u"ORVELIN_TEST_VALUE"), u"caf\u00E9");
  }
  {
    // A value that is not valid UTF-8 reads as empty, not as text with replacement characters. An
    // unset variable gives the same result, so a caller cannot tell the two apart.
    TestSupport::ScopedVariable value("ORVELIN_TEST_VALUE", "bad\xFF");
    EXPECT_EQ(Common::GetEnvVariable(u"ORVELIN_TEST_VALUE"), u"");
  }
  TestSupport::ScopedVariable unset("ORVELIN_TEST_VALUE", std::nullopt);
  EXPECT_EQ(Common::GetEnvVariable(u"ORVELIN_TEST_VALUE"), u"");
}

}  // namespace
