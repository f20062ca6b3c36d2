#include "platform/system_log.h"

#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "platform/process_image.h"

namespace {

TEST(SystemLog, EntriesCarryTheSystemPrefixAndEndWithOneLineFeed) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  const std::string prefix = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )" + name + R"(\[)" + std::to_string(getpid()) + R"(:\d+\] )";
  EXPECT_TRUE(std::regex_match(Platform::SystemLogEntry("uid: 0 euid:0"), std::regex(prefix + "uid: 0 euid:0\n")));
  EXPECT_TRUE(std::regex_match(Platform::SystemLogEntry("two\n"), std::regex(prefix + "two\n")));
  EXPECT_TRUE(std::regex_match(Platform::SystemLogEntry("\n\n"), std::regex(prefix + "\n\n")));
  EXPECT_TRUE(std::regex_match(Platform::SystemLogEntry(""), std::regex(prefix + "\n")));
}

}  // namespace
