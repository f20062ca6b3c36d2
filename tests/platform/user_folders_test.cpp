/*
 * Checks which values of HOME and TMPDIR are accepted. An absolute path is returned unchanged; a
 * missing or relative one gives the password database's folder for HOME and an empty string for
 * TMPDIR.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using TestSupport::ScopedVariable;

TEST(UserFolders, HomeFromTheEnvironmentElseThePasswordDatabase) {
  // Points to static storage that a later getpwuid call may overwrite, though a lookup of the same
  // user fills in the same folder.
  const passwd* record = getpwuid(getuid());
  ASSERT_NE(record, nullptr);
  {
    ScopedVariable home("HOME", "/srv/home/a");
    EXPECT_EQ(Platform::HomeFolder(), "/srv/home/a");
  }
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("relative"),
                                                  std::optional<std::string>("")}) {
    ScopedVariable home("HOME", value);
    EXPECT_EQ(Platform::HomeFolder(), record->pw_dir);
  }
}

TEST(UserFolders, TemporaryFolderOnlyWhenNamed) {
  {
    ScopedVariable tmp("TMPDIR", "/var/tmp/user");
    EXPECT_EQ(Platform::TemporaryFolder(), "/var/tmp/user");
  }
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("tmp")}) {
    ScopedVariable tmp("TMPDIR", value);
    EXPECT_EQ(Platform::TemporaryFolder(), "");
  }
}

}  // namespace
