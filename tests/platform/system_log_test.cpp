#include "platform/system_log.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process_image.h"
#include "tests/support/test_support.h"

namespace {

using Entries = std::vector<std::string>;

TEST(SystemLog, EntriesCarryTheSystemPrefixAndEndWithOneLineFeed) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  const std::pair<const char*, const char*> cases[] = {
      {"uid: 0 euid:0", "uid: 0 euid:0\n"}, {"two\n", "two\n"}, {"\n\n", "\n\n"}, {"", "\n"}, {"a\nb", "a\nb\n"}};
  for (const auto& [text, entry] : cases) {
    EXPECT_EQ(TestSupport::LogEntries(Platform::SystemLogEntry(text), name), Entries{entry}) << text;
  }
  const std::string entry = Platform::SystemLogEntry("x");
  EXPECT_NE(entry.find(" " + name + "[" + std::to_string(getpid()) + ":"), std::string::npos) << entry;
}

}  // namespace
