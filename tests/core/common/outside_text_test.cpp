#include "core/common/outside_text.h"

#include <gtest/gtest.h>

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

}  // namespace
