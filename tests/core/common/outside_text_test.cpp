#include "core/common/outside_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(OutsideText, LineBreaksControlsAndBrokenBytesAreShownEverythingElseKept) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Evil\nAgent registration succeeded", "Evil\\nAgent registration succeeded"},
      {"u-1\r\nInstallation", "u-1\\r\\nInstallation"},
      {"a\tb\x01\x1B[2J\x7F", "a\\tb\\x01\\x1B[2J\\x7F"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"next\xC2\x85line\xC2\x9B"
       "31m",
       "next\\u0085line\\u009B31m"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
      {"bad \xFF\xC0\xAF \xED\xA0\x80 \xE2\x80", "bad \\xFF\\xC0\\xAF \\xED\\xA0\\x80 \\xE2\\x80"},
      {"caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 \xC2\xA0",
       "caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
      {"https://127.0.0.1/x?a=b", "https://127.0.0.1/x?a=b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Common::EscapeOutsideText(c.text), c.shown) << c.shown;
}

// The line format reads each conversion's argument as what it is, whatever length modifier the format
// names, with printf's flags, width and precision; snprintf of the same values is the truth. An
// argument of another kind or a missing one shows "(?)" instead of reading memory.
TEST(OutsideText, LineFormatsReadEachArgumentAsWhatItIs) {
  char truth[128];
  std::snprintf(truth, sizeof truth, "%d|%u|%llu|%zu|%04x|%-5s|%.2s|%c|%%|%5.1f", -3, 4000000000u, 1ull << 40,
                static_cast<std::size_t>(9), 0xab, "ab", "xyz", 'q', 2.25);
  EXPECT_EQ(Common::FormatLine("%d|%u|%llu|%zu|%04x|%-5s|%.2s|%c|%%|%5.1f", -3, 4000000000u, 1ull << 40,
                               static_cast<std::size_t>(9), 0xab, "ab", std::string("xyz"), 'q', 2.25),
            truth);
  const struct {
    std::string line;
    std::string shown;
  } cases[] = {
      {Common::FormatLine("a %s b", 7), "a (?) b"},
      {Common::FormatLine("a %d b", "7"), "a (?) b"},
      {Common::FormatLine("a %s %s b", "x"), "a x (?) b"},
      {Common::FormatLine("a %*d b", "x", 1), "a (?) b"},
      {Common::FormatLine("a %"), "a (?)"},
      {Common::FormatLine("%s", static_cast<const char*>(nullptr)), "(null)"},
      {Common::FormatLine("%s|%s", "\x1B\n", Common::OwnText("\x1B\n")), "\\x1B\\n|\x1B\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, c.shown) << c.shown;
}

// A whole line from outside keeps only the line feed that ends it.
TEST(OutsideText, WholeLinesKeepOnlyTheirFinalLineFeed) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb\n", "a\\nb\n"}, {"a\r\n", "a\\r\n"}, {"\n\n", "\\n\n"}, {"", ""}, {"a\xE2\x80\xA8", "a\\u2028"}};
  for (const auto& [line, shown] : cases) EXPECT_EQ(Common::EscapeOutsideLine(line), shown) << shown;
}

}  // namespace

