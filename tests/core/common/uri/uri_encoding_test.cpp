#include "core/common/uri/uri_encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "core/common/uri/uri_errors.h"
#include "tests/core/common/uri/thrown.h"
#include "tests/support/test_support.h"

using namespace TestSupport;

namespace {

std::string Field(const std::string& hex) { return hex == "-" ? std::string() : FromHex(hex); }

TEST(PercentEncoding, AgreesWithPythonQuoteAndUnquote) {
  int status = 0;
  std::istringstream lines(
      RunCommand(TestSupport::Python() + " " + ShellQuote(SourcePath("tests/core/common/uri/percent_cases.py")), &status));
  ASSERT_EQ(status, 0);
  std::string kind;
  int encoded = 0, decoded = 0;
  while (lines >> kind) {
    if (kind == "E") {
      std::string flags, input, expected;
      lines >> flags >> input >> expected;
      unsigned f = static_cast<unsigned>(std::stoul(flags, nullptr, 16));
      EXPECT_EQ(Common::EncodeSymbols(Field(input), f), Field(expected)) << "flags " << flags << " input " << input;
      ++encoded;
    } else {
      std::string input, expected;
      lines >> input >> expected;
      EXPECT_EQ(ToHex(Common::DecodeSymbols(Field(input))), ToHex(Field(expected))) << "input " << input;
      ++decoded;
    }
  }
  EXPECT_EQ(encoded, 312);
  EXPECT_EQ(decoded, 300);
}

TEST(PercentEncoding, EncodesByFlags) {
  struct Case {
    std::string text;
    unsigned flags;
    std::string expected;
  } cases[] = {
      {"a b/c", 0, "a%20b%2fc"},
      {"a b/c", 0x01, "a%20b/c"},
      {"\xC3\xA9", 0, "%c3%a9"},
      {"\xC3\xA9", 0x1FF, "%c3%a9"},
      {"~|!", 0, "~|!"},
      {"100%", 0, "100%25"},
      {"100%", 0x80, "100%"},
      {"a\\b?c:d", 0x05, "a\\b%3fc:d"},
      {"q=1&r=2", 0x07, "q%3d1%26r%3d2"},
      {"q=1&r=2", 0x1F, "q=1&r=2"},
      {"u@h;x", 0x38, "u%40h%3bx"},
      {"u@h;x", 0x140, "u@h;x"},
      {std::string("a\0b", 3), 0, "a%00b"},
      {"", 0x1FF, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Common::EncodeSymbols(c.text, c.flags), c.expected) << c.text;
}

TEST(PercentEncoding, Utf16FormEncodesTheWholeTextAsUtf8) {
  EXPECT_EQ(Common::EncodeSymbols(std::u16string(u"\u00E9 /x"), 0x01), u"%c3%a9%20/x");
  EXPECT_EQ(Common::EncodeSymbols(std::u16string(u"\U0001F600"), 0), u"%f0%9f%98%80");
  // A NUL is a character of the text: written as an escape, not the end of the text.
  EXPECT_EQ(Common::EncodeSymbols(std::u16string(u"ab\0cd", 5), 0), u"ab%00cd");
  EXPECT_EQ(Common::EncodeSymbols(std::u16string(), 0), u"");
}

TEST(PercentEncoding, DecodesInOnePass) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"%41%2f", "A/"},     {"%2F%2f", "//"},         {"a+b", "a+b"},   {"abc%4", "abc%4"},
      {"abc%", "abc%"},     {"%2541", "%41"},         {"", ""},         {"%00%ff", std::string("\0\xFF", 2)},
      {"%e9t%C3%A9", "\xE9t\xC3\xA9"}, {"%%", "%%"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHex(Common::DecodeSymbols(c.text)), ToHex(c.expected)) << c.text;
}

TEST(PercentEncoding, MalformedEscapeThrowsWithTheBadDigitAsReason) {
  struct Case {
    std::string text;
    char16_t symbol;
  } cases[] = {{"%zz", u'z'}, {"%%41", u'%'}, {"ab%4g", u'g'}, {"%\xC3\xA9", u'\u00C3'}};
  for (const auto& c : cases) {
    Common::Error e = Thrown([&] { Common::DecodeSymbols(c.text); });
    EXPECT_EQ(e.GetCode(), 0x260006u) << c.text;
    EXPECT_EQ(e.GetText(), u"Failed to parse URL-encoded string.");
    EXPECT_STREQ(e.GetAString("string"), c.text.c_str());
    EXPECT_EQ(e.GetWString("string"), nullptr);
    EXPECT_STREQ(e.GetFieldList(), "string,$module");
    EXPECT_STREQ(e.GetLocation().function, "DecodeSymbols");
    Common::Error reason = e.GetReason();
    EXPECT_EQ(reason.GetCode(), 0x260005u);
    EXPECT_EQ(reason.GetText(), u"Incorrect symbol after the percent sign (%) in URI.");
    ASSERT_NE(reason.GetWString("symbol"), nullptr);
    EXPECT_EQ(std::u16string(reason.GetWString("symbol")), std::u16string(1, c.symbol));
    EXPECT_EQ(reason.GetAString("symbol"), nullptr);
    EXPECT_EQ(reason.GetNumber("symbol"), 0u);
    EXPECT_STREQ(reason.GetFieldList(), "symbol,$module");
    EXPECT_STREQ(reason.GetLocation().function, "StringToHexDigit");
    EXPECT_TRUE(reason.GetReason().IsSuccess());
  }
}

TEST(PercentEncoding, HexDigits) {
  const char digits[] = "0123456789abcdefABCDEF";
  const unsigned values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 22; ++i) EXPECT_EQ(UriImpl::StringToHexDigit(digits[i]), values[i]) << digits[i];
  for (int b = 0; b < 256; ++b) {
    if (b < 128 && std::strchr(digits, b) && b != 0) continue;
    Common::Error e = Thrown([&] { UriImpl::StringToHexDigit(static_cast<char>(b)); });
    EXPECT_EQ(e.GetCode(), 0x260005u) << b;
    ASSERT_NE(e.GetWString("symbol"), nullptr);
    EXPECT_EQ(e.GetWString("symbol")[0], static_cast<char16_t>(b));
  }
}

TEST(PercentEncoding, Slashes) {
  EXPECT_TRUE(UriImpl::IsSlash(u'/'));
  EXPECT_TRUE(UriImpl::IsSlash(u'\\'));
  EXPECT_FALSE(UriImpl::IsSlash(u'|'));
  EXPECT_FALSE(UriImpl::IsSlash(u'\u2215'));
}

TEST(PercentEncoding, ToStringConvertsUtf8OrThrows) {
  EXPECT_EQ(UriImpl::ToString("a\xC3\xA9"), u"a\u00E9");
  // A decoded "%00" stays in the text, and does not hide what follows it.
  EXPECT_EQ(UriImpl::ToString(std::string("ab\0c", 4)), std::u16string(u"ab\0c", 4));
  EXPECT_EQ(Thrown([] { UriImpl::ToString(std::string("ab\0\xFF", 4)); }).GetCode(), 0x260003u);
  EXPECT_EQ(UriImpl::ToString(""), u"");

  Common::Error e = Thrown([] { UriImpl::ToString("x\xFFy"); });
  EXPECT_EQ(e.GetCode(), 0x260003u);
  EXPECT_EQ(e.GetText(), u"Cannot convert the string while parsing URI.");
  EXPECT_STREQ(e.GetAString("string"), "x\xFFy");
  EXPECT_STREQ(e.GetFieldList(), "string,$module");
  EXPECT_STREQ(e.GetLocation().function, "ToString");
  // An overlong '/' must not slip through as a slash.
  EXPECT_EQ(Thrown([] { UriImpl::ToString("\xC0\xAF"); }).GetCode(), 0x260003u);
}

TEST(PercentEncoding, ToIdentifierConvertsTheWholeText) {
  EXPECT_EQ(UriImpl::ToIdentifier(u"\u00E9x"), "\xC3\xA9x");
  EXPECT_EQ(UriImpl::ToIdentifier(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
}

TEST(UriErrors, ComponentErrorCarriesItsString) {
  Common::Error e = UriImpl::IncorrectUriComponentError(COMMON_LINE_TAG, 0x260004, u"text", u"//x");
  EXPECT_EQ(e.GetCode(), 0x260004u);
  EXPECT_EQ(e.GetText(), u"text");
  EXPECT_EQ(std::u16string(e.GetWString("string")), u"//x");
  EXPECT_EQ(e.GetAString("string"), nullptr);
  EXPECT_STREQ(e.GetAString("$module"), "onramp_macia64_43461");
  EXPECT_STREQ(e.GetFieldList(), "string,$module");
}

}  // namespace
