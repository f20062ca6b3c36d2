/*
 * Checks what happens when a program closes a descriptor that is not open, for the modes an
 * environment variable selects. The failure may end the process, so each case runs in a helper
 * under a shell, which reports the exit status as a last line of text. RunHelper splits that line
 * off, and the tests compare status and output.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace {

struct Outcome {
  std::string output;
  int status;  // exit status, or 128 + the signal that ended the helper
};

// Runs the helper with "ORVELIN_SAFE_CLOSE" unset (nullopt) or set to the value.
Outcome RunHelper(const std::optional<std::string>& mode, const std::string& action) {
  const std::string environment =
      mode ? "ORVELIN_SAFE_CLOSE=" + TestSupport::ShellQuote(*mode) : std::string("-u ORVELIN_SAFE_CLOSE");
  // Core files are switched off because many runs end by a signal. The shell turns such an end
  // into 128 plus the signal number, and echo passes it on as text.
  const std::string command = "ulimit -c 0; env " + environment + " " +
                              TestSupport::ShellQuote(TestSupport::BinaryPath("tests/close_helper")) + " " +
                              action + " 2>/dev/null; echo \"status $?\"";
  std::string out = TestSupport::RunCommand("sh -c " + TestSupport::ShellQuote(command));
  // Searches from the end, so the same word in the helper's output does no harm. For "result -1
  // errno EBADF" and "status 0" on two lines, at is 22 and the number starts 7 characters later.
  const auto at = out.rfind("status ");
  if (at == std::string::npos) return {out, -1};
  return {out.substr(0, at), std::stoi(out.substr(at + 7))};
}

constexpr int Aborted = 128 + 6;  // SIGABRT
constexpr int Trapped = 128 + 5;  // SIGTRAP

// The words are found anywhere in the value and case matters: "on-abort-please" aborts, "ABORT"
// does nothing. With both words, break wins. Unset acts like abort, while an empty value turns the
// check off.
TEST(GuardedClose, SecondCloseOfADescriptorUnderEachMode) {
  const struct {
    std::optional<std::string> mode;
    int status;
  } cases[] = {
      {std::nullopt, Aborted},     {std::string("abort"), Aborted},   {std::string("on-abort-please"), Aborted},
      {std::string("break"), Trapped}, {std::string("abort+break"), Trapped},
      {std::string(""), 0},        {std::string("none"), 0},          {std::string("ABORT"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode ? "\"" + *c.mode + "\"" : "unset");
    for (const char* action : {"double-close", "resolved-double-close"}) {
      Outcome o = RunHelper(c.mode, action);
      EXPECT_EQ(o.status, c.status) << o.output;
      // The output is compared only where the helper should live on and report the plain failure.
      if (c.status == 0) {
        EXPECT_EQ(o.output, "result -1 errno EBADF\n");
      }
    }
  }
}

TEST(GuardedClose, FcloseStopsOnlyOnAnInvalidDescriptor) {
  Outcome bad = RunHelper(std::nullopt, "fclose-bad-descriptor");
  EXPECT_EQ(bad.status, Aborted) << bad.output;
  // A value with neither word in it leaves just the ordinary error return.
  Outcome quiet = RunHelper(std::string("quiet"), "fclose-bad-descriptor");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.output, "result -1 errno EBADF\n");

  // A failure to write the buffer out is only returned, whatever the mode.
  for (const char* mode : {"abort", "break"}) {
    Outcome full = RunHelper(std::string(mode), "fclose-full");
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.output, "result -1 errno ENOSPC\n");
  }
  Outcome full = RunHelper(std::nullopt, "fclose-full");
  EXPECT_EQ(full.output, "result -1 errno ENOSPC\n");
  Outcome good = RunHelper(std::nullopt, "fclose-good");
  EXPECT_EQ(good.output, "result 0 errno 0\n");
}

TEST(GuardedClose, OtherFailuresAndDisabledChecksOnlyReturn) {
  for (const std::optional<std::string>& mode : {std::optional<std::string>(), std::optional<std::string>("break")}) {
    // EINTR is not a sign of a bad descriptor, so it must not stop the program in either mode.
    Outcome interrupted = RunHelper(mode, "interrupted");
    EXPECT_EQ(interrupted.status, 0);
    EXPECT_EQ(interrupted.output, "result -1 errno EINTR\n");
    Outcome disabled = RunHelper(mode, "disabled");
    EXPECT_EQ(disabled.status, 0);
    EXPECT_EQ(disabled.output, "result -1 errno EBADF\n");
  }
}

TEST(GuardedClose, ClosesInsideSystemLibrariesAreNotCaught) {
  // The mode is unset, which would abort on a close of the program's own; status 0 shows that the
  // library's call went elsewhere.
  Outcome o = RunHelper(std::nullopt, "zlib");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.output, "gzclose Z_ERRNO\n");
  // The definitions are the program's own: none is exported for shared libraries to bind to.
  const std::string exported = TestSupport::RunCommand(
      "nm -D --defined-only " + TestSupport::ShellQuote(TestSupport::BinaryPath("tests/close_helper")));
  // The leading blank keeps " close" from matching the end of fclose.
  EXPECT_EQ(exported.find(" close\n"), std::string::npos);
  EXPECT_EQ(exported.find(" fclose\n"), std::string::npos);
  const std::string local = TestSupport::RunCommand(
      "nm " + TestSupport::ShellQuote(TestSupport::BinaryPath("tests/close_helper")) + " | grep -w -e close -e fclose");
  // A small t in nm's list marks a local code symbol; a capital T would be a global one.
  EXPECT_NE(local.find(" t close\n"), std::string::npos) << local;
  EXPECT_NE(local.find(" t fclose\n"), std::string::npos) << local;
}

}  // namespace
