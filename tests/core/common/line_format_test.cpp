// Common::FormatLine for conversions that the program's formats do not use today but a new call site
// could: every one stays escaped and reads its own argument, as printf would.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "core/common/outside_text.h"

namespace {

// Whether `text` is valid UTF-8 and holds no C0 control, DEL, C1 control, U+2028 or U+2029: what an
// escaped text looks like.
bool LooksEscaped(const std::string& text) { return Common::EscapeOutsideText(text) == text; }

// A precision counts bytes but never ends inside a character: the line holds no invalid byte.
TEST(LineFormat, PrecisionDoesNotSplitACharacter) {
  for (const char* text : {"\xC4\x85", "a\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    for (int precision = 0; precision <= 4; ++precision) {
      const std::string line = Common::FormatLine("[%.*s]", precision, text);
      EXPECT_TRUE(LooksEscaped(line)) << precision << " " << Common::EscapeOutsideText(line);
    }
  }
}

// A precision ends before an escape it would split: the line holds the escaped form of a beginning of
// the text, the longest that fits.
TEST(LineFormat, PrecisionDoesNotSplitAnEscape) {
  for (const std::string& text : {std::string("\x01z"), std::string("a\nb"), std::string("\xC2\x85x"),
                                 std::string("\xE2\x80\xA8y"), std::string("\xFF\xFE"), std::string("a\\x41\x1B")}) {
    const std::string whole = Common::EscapeOutsideText(text);
    for (std::size_t precision = 0; precision <= whole.size() + 1; ++precision) {
      SCOPED_TRACE(whole + " at " + std::to_string(precision));
      std::string longest;
      for (std::size_t end = 0; end <= text.size(); ++end) {
        const std::string part = Common::EscapeOutsideText(text.substr(0, end));
        if (part.size() <= precision && whole.compare(0, part.size(), part) == 0 && part.size() > longest.size())
          longest = part;
      }
      EXPECT_EQ(Common::FormatLine("%.*s", static_cast<int>(precision), text), longest);
      EXPECT_EQ(Common::FormatLine("%.*s", static_cast<int>(precision), text.c_str()), longest);
    }
  }
  EXPECT_EQ(Common::FormatLine("[%.2s]", "\x01z"), "[]");
}

// "%c" takes an integer argument, which may be a character from outside: escaped like any text.
TEST(LineFormat, CharacterConversionIsEscaped) {
  for (int c : {10, 13, 0x1B, 0, 0x85}) {
    const std::string line = Common::FormatLine("[%c]", c);
    EXPECT_TRUE(LooksEscaped(line)) << c << " " << Common::EscapeOutsideText(line);
  }
  const std::string wide = Common::FormatLine("[%lc]", 0x2028);
  EXPECT_TRUE(wide == "[\\u2028]" || wide == "[(?)]") << wide;
}

// A negative precision from '*' means none, as printf reads it.
TEST(LineFormat, NegativeStarPrecisionMeansNone) {
  EXPECT_EQ(Common::FormatLine("[%.*s]", -1, "abc"), "[abc]");
  EXPECT_EQ(Common::FormatLine("[%.*d]", -1, 7), "[7]");
}

// Numbers read with their length modifiers show what printf shows for the same format and values.
TEST(LineFormat, NumbersShowAsPrintfShowsThem) {
  char truth[256];
  std::snprintf(truth, sizeof truth, "%u|%x|%hhu|%hd|%X", -1, -2, 300, 70000, INT_MIN);
  EXPECT_EQ(Common::FormatLine("%u|%x|%hhu|%hd|%X", -1, -2, 300, 70000, INT_MIN), truth);
  // A long double keeps its precision and its range.
  std::snprintf(truth, sizeof truth, "%.20Lf|%Lg|%La|%.3Le|%a", 0.1L, 1e4000L, 0.1L, -2.5e-4000L, 0.1);
  EXPECT_EQ(Common::FormatLine("%.20Lf|%Lg|%La|%.3Le|%a", 0.1L, 1e4000L, 0.1L, -2.5e-4000L, 0.1), truth);
}

// A wide number is not cut short.
TEST(LineFormat, WideNumbersAreNotCut) {
  EXPECT_EQ(Common::FormatLine("%600d", 1).size(), 600u);
  EXPECT_EQ(Common::FormatLine("%.600f", 1.0).size(), 602u);
}

// A conversion that reads no argument ("%%" with a width, glibc's "%m") leaves the next one its own.
TEST(LineFormat, UnknownConversionsTakeNoArgument) {
  const std::string percent = Common::FormatLine("[%5%|%s]", "a");
  EXPECT_NE(percent.find("|a]"), std::string::npos) << percent;
  const std::string line = Common::FormatLine("[%m|%s]", "a");
  EXPECT_NE(line.find("|a]"), std::string::npos) << line;
}

}  // namespace
