/*
 * Runs a helper program under different values of the environment variable that sets lock
 * diagnostics, and checks what it writes to standard error. Each run is a fresh process, so a
 * value set for one run cannot leak into the next. The captured text is split into lines, each is
 * taken apart into process, thread, label and rest, and the rest is then matched against the known
 * shapes: a call, a failure or a dumped lock structure.
 */
#include <gtest/gtest.h>

#include <optional>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// The helper's standard error under the given "LX_SUPP_LOG" (nullopt: unset), line by line.
std::vector<std::string> DiagnosticLines(const std::optional<std::string>& value, const std::string& file) {
  // With -u, env removes the variable, so an unset value stays distinct from an empty one even if
  // the test's own environment defines it.
  const std::string environment =
      value ? "LX_SUPP_LOG=" + TestSupport::ShellQuote(*value) : std::string("-u LX_SUPP_LOG");
  // The order of the redirections matters: standard error is first pointed at the pipe, then
  // standard output is discarded. Swapped, both would go to /dev/null and no line would be
  // captured.
  const std::string command = "env " + environment + " " +
                              TestSupport::ShellQuote(TestSupport::BinaryPath("tests/filelock_helper")) + " " +
                              TestSupport::ShellQuote(file) + " 2>&1 >/dev/null";
  int status = -1;
  std::istringstream out(TestSupport::RunCommand(command, &status));
  EXPECT_EQ(status, 0);
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

// One diagnostic line: "<seconds>:[<pid>:<thread>] <label>:<rest>".
struct Line {
  bool valid = false;
  long long pid = -1, thread = -1;
  std::string label, rest;
};

Line Parse(const std::string& text) {
  Line line;
  unsigned long long seconds;
  // The count returned by sscanf leaves out %n, so used stays 0 unless the colon after the label
  // matched too. For "12:[7:7] LockRegion:Line" it becomes 20 and the rest is "Line".
  int used = 0;
  // Holds the 63 characters the format admits and the closing NUL.
  char label[64];
  if (std::sscanf(text.c_str(), "%llu:[%lld:%lld] %63[A-Za-z]:%n", &seconds, &line.pid, &line.thread, label, &used) != 4 ||
      used == 0)
    return line;
  line.valid = true;
  line.label = label;
  line.rest = text.substr(static_cast<std::size_t>(used));
  return line;
}

// "Line = <n>, Error = <e>, name = <path>" of a failure line.
bool ParseFailure(const std::string& rest, int& number, int& error, std::string& name) {
  int used = 0;
  if (std::sscanf(rest.c_str(), "Line = %d, Error = %d, name = %n", &number, &error, &used) != 2 || used == 0)
    return false;
  // The name is cut from the text, not scanned with %s, so a path with blanks in it stays whole.
  name = rest.substr(static_cast<std::size_t>(used));
  return true;
}

bool IsCall(const std::string& rest) {
  int fd, used = 0;
  return std::sscanf(rest.c_str(), "called with fd = %d, name = %n", &fd, &used) == 1 && used != 0;
}

bool IsFlockDump(const Line& line) {
  if (line.label != "DumpFlockStruct") return false;
  // The scan stops only at white space, so the comma stays attached to the type, as in "F_RDLCK,".
  // Comparing used with the full length rejects lines with anything after the length.
  char type[16];
  unsigned long long start, len;
  int used = 0;
  return std::sscanf(line.rest.c_str(), "calling fcntl for : LockType %15s whence SEEK_SET, start %llu, len %llu%n", type,
                     &start, &len, &used) == 3 &&
         static_cast<std::size_t>(used) == line.rest.size() &&
         (!std::strcmp(type, "F_RDLCK,") || !std::strcmp(type, "F_WRLCK,") || !std::strcmp(type, "F_UNLCK,"));
}

TEST(FileLockDiagnostics, LevelsFromTheEnvironment) {
  TestSupport::TempDir dir;
  const std::string file = dir / "f";
  TestSupport::WriteFile(file, "0123456789");
  for (const std::optional<std::string>& quiet : {std::optional<std::string>(), std::optional<std::string>("")})
    EXPECT_EQ(DiagnosticLines(quiet, file), std::vector<std::string>{});

  // These values give failure lines only. "x-full" shows that the word "full" further on in the
  // value does not turn on the detailed output.
  for (const char* value : {"1", "on", "x-full"}) {
    SCOPED_TRACE(value);
    const std::vector<std::string> lines = DiagnosticLines(std::string(value), file);
    // Fatal, because the loop below indexes three lines.
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    const struct {
      const char* label;
      const char* line;
      const char* error;
    } expected[] = {{"ReleaseDescriptor", "986", "9"}, {"LockRegion", "477", "11"}, {"UnlockRegion", "541", "22"}};
    for (std::size_t i = 0; i < 3; ++i) {
      const Line line = Parse(lines[i]);
      ASSERT_TRUE(line.valid) << lines[i];
      EXPECT_EQ(line.pid, line.thread) << "the main thread's id is the process id";
      EXPECT_EQ(line.label, expected[i].label);
      int number = 0, error = 0;
      std::string name;
      ASSERT_TRUE(ParseFailure(line.rest, number, error, name)) << lines[i];
      EXPECT_EQ(std::to_string(number), expected[i].line);
      EXPECT_EQ(std::to_string(error), expected[i].error);
      EXPECT_EQ(name, file);
    }
  }

  for (const char* value : {"f", "Full"}) {
    SCOPED_TRACE(value);
    const std::vector<std::string> lines = DiagnosticLines(std::string(value), file);
    std::vector<std::string> labels;
    int failures = 0, dumps = 0;
    // The shapes are tried in turn and a line that fits none fails the test, so a new kind of
    // diagnostic needs its own branch here.
    for (const std::string& text : lines) {
      const Line line = Parse(text);
      int number, error;
      std::string name;
      if (!line.valid)
        ADD_FAILURE() << "unexpected line: " << text;
      else if (IsCall(line.rest))
        labels.push_back(line.label);
      else if (ParseFailure(line.rest, number, error, name))
        ++failures;
      else if (IsFlockDump(line))
        ++dumps;
      else
        ADD_FAILURE() << "unexpected line: " << text;
    }
    EXPECT_EQ(failures, 3);
    EXPECT_EQ(dumps, 2) << "the lock and the release of [0, 10)";
    // Each label has to appear among the calls at least once; order and repetition are left open.
    for (const char* label : {"LinuxExClose", "LinuxExRangeLock", "DoLockOp", "GetFileObject", "SysLockOp", "LockRegion",
                              "UnlockRegion", "DoUnlockRegion", "ReleaseDescriptor"})
      EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
  }
}

// A file's name is anyone's choice: a line break, ESC, U+2028 or a byte that is not UTF-8 in it shows
// escaped, and every diagnostic stays one line.
TEST(FileLockDiagnostics, FileNamesAreShownEscaped) {
  TestSupport::TempDir dir;
  // The bytes E2 80 A8 are U+2028 in UTF-8, and FF can occur nowhere in valid UTF-8.
  const std::string name = "f\n2026-01-01 00:00:00 FORGED\x1B[2J\xE2\x80\xA8\xFF";
  TestSupport::WriteFile(dir / name, "0123456789");
  const std::vector<std::string> lines = DiagnosticLines(std::string("full"), dir / name);
  ASSERT_FALSE(lines.empty());
  std::size_t named = 0;
  for (const std::string& text : lines) {
    EXPECT_TRUE(Parse(text).valid) << text;
    // The doubled backslashes make this search for the visible escapes, such as a backslash
    // followed by n, not for the raw bytes.
    if (text.find(dir.path() + "/f\\n2026-01-01 00:00:00 FORGED\\x1B[2J\\u2028\\xFF") != std::string::npos) ++named;
  }
  EXPECT_GE(named, 3u) << ::testing::PrintToString(lines);
}

}  // namespace
