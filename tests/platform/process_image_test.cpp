// The executable's path as the kernel gives it, also once the file was removed while the program runs
// (an uninstaller removed by its own uninstall script), which the kernel marks " (deleted)".

#include "platform/process_image.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(ExecutablePath, IsThePathTheProgramStartedFromAlsoAfterItsFileWasRemoved) {
  struct Case {
    const char* name;
    bool remove;
  };
  // A file that really ends in " (deleted)" keeps its name.
  const Case cases[] = {{"probe", false}, {"probe copy", true}, {"probe (deleted)", false}, {"gone (deleted)", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSupport::TempDir dir;
    const std::string copy = dir / c.name;
    std::filesystem::copy_file(TestSupport::BinaryPath("tests/executable_path_probe"), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    int status = 0;
    const std::string out = TestSupport::RunCommand(
        TestSupport::ShellQuote(copy) + (c.remove ? " " + TestSupport::ShellQuote(copy) : std::string()), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(std::filesystem::exists(copy), !c.remove);
    const std::vector<std::string> lines = TestSupport::SplitLines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0], copy);
    EXPECT_EQ(TestSupport::LogEntries(lines[1] + "\n", c.name), std::vector<std::string>{"entry\n"}) << lines[1];
  }
}

}  // namespace
