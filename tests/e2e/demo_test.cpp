// The main job's helpers (tools/demo_machine.sh): a build step that says nothing but shows its output
// when it fails.

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using TestSupport::ShellQuote;

struct Result {
  int status = 0;
  std::string out, err;
};

// Runs `script` in bash after sourcing the helpers, with `python` set as the demo sets it.
Result Helpers(const std::string& script, const TestSupport::TempDir& dir) {
  Result result;
  result.out = TestSupport::RunCommand(
      "cd " + ShellQuote(TestSupport::SourcePath("")) + " && python=" + ShellQuote(TestSupport::PythonPath()) +
          " bash -c " + ShellQuote("set -euo pipefail; source tools/demo_machine.sh; " + script) + " 2>" +
          ShellQuote(dir / "err"),
      &result.status);
  result.err = TestSupport::ReadFile(dir / "err");
  return result;
}

TEST(Demo, AQuietStepPutsItsOutputInTheLogAndShowsItOnlyWhenItFails) {
  TestSupport::TempDir dir;
  const std::string log = dir / "build.log";
  TestSupport::WriteFile(log, "configured\n");
  Result run = Helpers("quietly " + ShellQuote(log) + " sh -c 'echo compiled; echo warned >&2'; echo next", dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "next\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(TestSupport::ReadFile(log), "configured\ncompiled\nwarned\n");

  run = Helpers("quietly " + ShellQuote(log) + " sh -c 'echo broken >&2; exit 2'; echo not reached", dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "configured\ncompiled\nwarned\nbroken\nfailed: sh -c echo broken >&2; exit 2 (the output above is in " +
                         log + ")\n");
}

}  // namespace
