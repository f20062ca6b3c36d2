#include "core/common/text_conversion.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "tests/support/test_support.h"

using namespace TestSupport;

namespace {

std::u16string Utf16FromLeBytes(const std::string& bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        static_cast<unsigned char>(bytes[i + 1]) << 8));
  return out;
}

std::string Field(const std::string& hex) { return hex == "-" ? std::string() : FromHex(hex); }

TEST(TextConversion, AgreesWithPythonCodecs) {
  int status = 0;
  std::string cases = RunCommand(TestSupport::Python() + " " + ShellQuote(SourcePath("tests/core/common/utf_cases.py")), &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(cases);
  std::string kind, a, b;
  int encoded = 0, decoded = 0;
  while (lines >> kind >> a >> b) {
    if (kind == "E") {
      std::u16string input = Utf16FromLeBytes(Field(a));
      std::string out;
      EXPECT_TRUE(Common::ConvertToUtf8(out, input.data(), input.size()));
      EXPECT_EQ(ToHex(out), ToHex(Field(b))) << "UTF-16 " << a;
      ++encoded;
    } else {
      std::string input = Field(a);
      std::u16string out;
      EXPECT_TRUE(Common::ConvertFromUtf8(out, input.data(), input.size())) << a;
      EXPECT_EQ(out, Utf16FromLeBytes(Field(b))) << "UTF-8 " << a;
      ++decoded;
    }
  }
  EXPECT_EQ(encoded, 500);
  EXPECT_EQ(decoded, 500);
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string expected;
  bool valid;
};

TEST(TextConversion, DecodesBadInputAsReplacement) {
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
      {"four bytes to a pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"empty", "", u"", true},
  };
  for (const auto& c : cases) {
    std::u16string out;
    EXPECT_EQ(Common::ConvertFromUtf8(out, c.bytes.data(), c.bytes.size()), c.valid) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(TextConversion, LengthAndNulEndTheText) {
  std::u16string out;
  EXPECT_TRUE(Common::ConvertFromUtf8(out, "abcdef", 3));
  EXPECT_EQ(out, u"abc");
  EXPECT_TRUE(Common::ConvertFromUtf8(out, "ab\0cd", 5));
  EXPECT_EQ(out, u"ab");
  EXPECT_TRUE(Common::ConvertFromUtf8(out, "xyz"));
  EXPECT_EQ(out, u"xyz");
  // A sequence cut by the length is bad, even when the byte after it would complete it.
  EXPECT_FALSE(Common::ConvertFromUtf8(out, "\xC3\xA9", 1));

  std::string narrow;
  EXPECT_TRUE(Common::ConvertToUtf8(narrow, u"abcdef", 3));
  EXPECT_EQ(narrow, "abc");
  const char16_t withNul[] = {u'a', 0, u'b'};
  Common::ConvertToUtf8(narrow, withNul, 3);
  EXPECT_EQ(narrow, "a");
  // A high surrogate whose partner lies beyond the length is written alone.
  const char16_t pair[] = {0xD83D, 0xDE00};
  Common::ConvertToUtf8(narrow, pair, 1);
  EXPECT_EQ(ToHex(narrow), "eda0bd");
}

TEST(TextConversion, CaseMapping) {
  std::u16string text = u"Stra\u00DFe \u00E9t\u00E9";
  ASSERT_TRUE(Common::ConvertToUpperCase(text));
  EXPECT_EQ(text, u"STRASSE \u00C9T\u00C9");  // full mapping changes the length
  ASSERT_TRUE(Common::ConvertToLowerCase(text));
  EXPECT_EQ(text, u"strasse \u00E9t\u00E9");
  std::u16string empty;
  EXPECT_TRUE(Common::ConvertToUpperCase(empty));
  EXPECT_EQ(empty, u"");
}

TEST(TextConversion, EnvironmentVariable) {
  setenv("ORVELIN_TEST_VALUE", "caf\xC3\xA9", 1);
  EXPECT_EQ(Common::GetEnvVariable(u"ORVELIN_TEST_VALUE"), u"caf\u00E9");
  setenv("ORVELIN_TEST_VALUE", "bad\xFF", 1);
  EXPECT_EQ(Common::GetEnvVariable(u"ORVELIN_TEST_VALUE"), u"");
  unsetenv("ORVELIN_TEST_VALUE");
  EXPECT_EQ(Common::GetEnvVariable(u"ORVELIN_TEST_VALUE"), u"");
}

}  // namespace
