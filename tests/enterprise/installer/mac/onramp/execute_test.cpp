#include "enterprise/installer/mac/onramp/execute.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using Strings = std::vector<std::string>;

constexpr char Self[] = "test_enterprise_installer_mac_onramp";

struct Outcome {
  int status = 0;
  Strings lines;
  Strings log;
};

// ExecuteWithOutputLines with the log entries it wrote.
Outcome RunLines(const Strings& args, bool merge, bool logArgs = true) {
  Outcome run;
  testing::internal::CaptureStderr();
  run.status = Onramp::ExecuteWithOutputLines(args, merge, [&run](const char* line) { run.lines.push_back(line); }, logArgs);
  run.log = TestSupport::LogEntries(testing::internal::GetCapturedStderr(), Self).value_or(Strings{"(no log)"});
  return run;
}

Strings Shell(const std::string& script) { return {"/bin/sh", "-c", script, "sh"}; }

TEST(ExecuteWithOutput, LinesStatusAndLogOfAChild) {
  struct Case {
    const char* script;
    bool merge;
    int status;
    Strings lines;
  };
  const Case cases[] = {
      {"exit 0", true, 0, {}},
      {"exit 7", false, 7, {}},
      {"printf 'one\\ntwo\\n'; exit 3", true, 3, {"one\n", "two\n"}},
      {"printf 'no line feed'", true, 0, {"no line feed"}},
      {"printf '\\n\\nx\\n'", false, 0, {"\n", "\n", "x\n"}},
      // Standard error joins the lines only when merged; otherwise it goes nowhere.
      {"echo out; echo err >&2", true, 0, {"out\n", "err\n"}},
      {"echo out; echo err >&2", false, 0, {"out\n"}},
      // The child has nothing to read.
      {"cat; echo read-done", true, 0, {"read-done\n"}},
      {"kill -9 $$", true, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome run = RunLines(Shell(c.script), c.merge);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.log, (Strings{"Executing command </bin/sh -c " + std::string(c.script) + " sh>\n",
                                "ExecuteWithOutput: process exited with code " + std::to_string(c.status) + "\n"}));
  }
}

// An address among the arguments is logged with the password of its user part masked.
TEST(ExecuteWithOutput, LoggedArgumentsHideTheAddressPassword) {
  const Outcome run = RunLines({"/bin/echo", "--reg-url", "https://user:S3cretPw@reg.example/x"}, true);
  EXPECT_EQ(run.lines, Strings{"--reg-url https://user:S3cretPw@reg.example/x\n"}) << "the child gets it as it is";
  EXPECT_EQ(run.log, (Strings{"Executing command </bin/echo --reg-url https://user:***@reg.example/x>\n",
                              "ExecuteWithOutput: process exited with code 0\n"}));
}

TEST(ExecuteWithOutput, LongOutputIsReadWholeBeforeTheWait) {
  // Far more than a pipe holds, on one line, then many lines: the child never blocks.
  const Outcome run = RunLines(Shell("head -c 1048576 /dev/zero | tr '\\0' a; echo; seq 1 20000"), false);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 20001u);
  EXPECT_EQ(run.lines[0], std::string(1048576, 'a') + "\n");
  EXPECT_EQ(run.lines[20000], "20000\n");
}

TEST(ExecuteWithOutput, HiddenArgumentsNamesOnlyTheProgram) {
  const Outcome run = RunLines({"/bin/echo", "--token", "s3cr3t"}, true, false);
  EXPECT_EQ(run.lines, Strings{"--token s3cr3t\n"});
  ASSERT_EQ(run.log.size(), 2u);
  EXPECT_EQ(run.log[0], "Executing command </bin/echo> (args hidden)\n");
  for (const std::string& entry : run.log) EXPECT_EQ(entry.find("s3cr3t"), std::string::npos);
}

TEST(ExecuteWithOutput, ProgramsThatCannotRun) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "not-executable", "#!/bin/sh\necho never\n");
  // A program that cannot be executed ends its child with 127; no arguments at all start nothing.
  for (const std::string& program : {dir / "missing", dir / "not-executable", dir.path()}) {
    SCOPED_TRACE(program);
    const Outcome run = RunLines({program}, true);
    EXPECT_EQ(run.status, 127);
    EXPECT_TRUE(run.lines.empty());
  }
  const Outcome none = RunLines({}, true);
  EXPECT_EQ(none.status, -1);
  EXPECT_EQ(none.log, (Strings{"Executing command <>\n", "ExecuteWithOutput: Failed to launch child process\n"}));
}

TEST(ExecuteWithOutput, TheReaderGetsTheStreamAndTheProgramIsFoundAlongThePath) {
  std::string read;
  testing::internal::CaptureStderr();
  const int status = Onramp::ExecuteWithOutput(
      {"printf", "%s|%s", "a b", ""}, false,
      [&read](FILE* stream) {
        char buffer[64];
        while (const size_t got = fread(buffer, 1, sizeof buffer, stream)) read.append(buffer, got);
      },
      true);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read, "a b|");
}

}  // namespace
