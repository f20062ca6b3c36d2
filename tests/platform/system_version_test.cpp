/*
 * Checks that one to three dot-separated numbers parse into a version whose absent parts are zero,
 * that malformed text yields no value, and that a machine without the version file reports none.
 */
#include "platform/system_version.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemVersion, ProductVersionTexts) {
  struct Case {
    const char* text;
    bool valid;
    unsigned major, minor, patch;
  };
  const Case cases[] = {
      {"10.15.7", true, 10, 15, 7}, {"14.4", true, 14, 4, 0},  {"28", true, 28, 0, 0},   {"10.13.0", true, 10, 13, 0},
      {"", false, 0, 0, 0},         {"10.", false, 0, 0, 0},   {".1", false, 0, 0, 0},   {"10.15.7.1", false, 0, 0, 0},
      {"10.x", false, 0, 0, 0},     {"10 15", false, 0, 0, 0}, {"-1.0", false, 0, 0, 0}, {"1234567890.0", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<Platform::SystemVersion> version = Platform::ParseSystemVersion(c.text);
    ASSERT_EQ(version.has_value(), c.valid) << c.text;
    // A rejected text leaves nothing to dereference, and the assertion above has already matched
    // that against the row, so its zeros are never compared.
    if (!version) continue;
    EXPECT_EQ(version->major, c.major) << c.text;
    EXPECT_EQ(version->minor, c.minor) << c.text;
    EXPECT_EQ(version->patch, c.patch) << c.text;
  }
}

TEST(SystemVersion, ThisMachineHasNoSystemVersionFile) {
  // Debian keeps no file where the target system does; the sandbox tests provide one.
  EXPECT_FALSE(Platform::OperatingSystemVersion());
}

}  // namespace
