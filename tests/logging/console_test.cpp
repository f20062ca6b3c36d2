// Lines rendered in a child process: the console back end on a real terminal (a pseudo-terminal made
// by `script`) and through pipes, and timestamps under other time zones.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/common/trim.h"
#include "tests/logging/helpers/shape.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::RunCommand;
using TestSupport::ShellQuote;

const std::string Child = TestSupport::BinaryPath("tests/logging_child");

struct Output {
  std::string out;
  std::string err;
  int status = -1;
};

Output RunThroughPipes(const std::string& arguments, const std::string& environment = "") {
  TestSupport::TempDir dir;
  Output output;
  output.out = RunCommand(environment + " " + ShellQuote(Child) + " " + arguments + " 2>" + ShellQuote(dir / "err"),
                          &output.status);
  output.err = TestSupport::ReadFile(dir / "err");
  return output;
}

// Standard output and standard error both on one pseudo-terminal, as `script` shows it.
Output RunOnTerminal(const std::string& arguments) {
  Output output;
  output.out = RunCommand("script -qefc " + ShellQuote(ShellQuote(Child) + " " + arguments) + " /dev/null </dev/null",
                          &output.status);
  return output;
}

const std::string LongLine(16378, 'x');

// The lines the child sends, in order, as a console shows their text.
std::string Lines(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

const std::vector<std::string> StdoutLines = {"debug-line 1", "info-line two", "aredb", "badseq", LongLine, "last-line"};
const std::vector<std::string> StderrLines = {"warn-line", "error-line"};
const std::vector<std::string> AllLines = {"debug-line 1", "info-line two", "warn-line", "error-line",
                                           "aredb",        "badseq",        LongLine,    "last-line"};

constexpr const char* Highlight = "804";  // OF_HIGHLIGHT | OF_NATIVE_EOL

TEST(ConsoleTest, ColoursReachATerminal) {
  const Output output = RunOnTerminal(std::string("console ") + Highlight);
  ASSERT_EQ(output.status, 0) << output.out.substr(0, 400);
  const std::string& text = output.out;
  for (const char* line : {"\x1b[1;30mdebug-line 1\r\n", "\x1b[1;32minfo-line two\r\n", "\x1b[1;33mwarn-line\r\n",
                           "\x1b[1;31merror-line\r\n", "a\x1b[1;31mred\x1b[0mb\r\n", "badseq\r\n", "last-line\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << LoggingTest::WithoutColours(line);
  }
  // The sequence that the text limit left open is dropped, and its line still ends.
  EXPECT_NE(text.find(LongLine + "\r\n"), std::string::npos);
  EXPECT_EQ(text.find(LongLine + "\x1b"), std::string::npos);
  // Without the colours: every line, in order, each with its line end.
  EXPECT_EQ(LoggingTest::WithoutColours(text), Lines(AllLines, "\r\n"));
}

TEST(ConsoleTest, PipesGetNoColours) {
  const Output output = RunThroughPipes(std::string("console ") + Highlight);
  ASSERT_EQ(output.status, 0) << output.err;
  EXPECT_EQ(output.out, Lines(StdoutLines, "\n"));
  EXPECT_EQ(output.err, Lines(StderrLines, "\n"));

  // With OF_NOSTDERR every level goes to standard output.
  const Output merged = RunThroughPipes("console 200804");
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, Lines(AllLines, "\n"));
  EXPECT_EQ(merged.err, "");
}

TEST(ConsoleTest, DefaultFieldsOnAPipe) {
  const Output output = RunThroughPipes("console 1008f4");
  ASSERT_EQ(output.status, 0) << output.err;
  // Timestamp with zone designator, thread id, signature, text.
  std::istringstream lines(output.err + output.out);
  std::vector<std::string> texts;
  std::string letters;
  for (std::string entry; std::getline(lines, entry);) {
    ASSERT_TRUE(LoggingTest::HasShape(entry.substr(0, 30), LoggingTest::ZonedTimestamp)) << entry.substr(0, 200);
    const std::size_t blank = entry.find(' ', 30);
    ASSERT_NE(blank, std::string::npos);
    EXPECT_TRUE(LoggingTest::HasShape(entry.substr(30, blank - 30), std::string(blank - 30, '9')));
    const std::string signature = entry.substr(blank + 1, 11);
    EXPECT_TRUE(LoggingTest::HasShape(signature.substr(1), "00000000: ")) << signature;
    letters += signature.substr(0, 1);
    texts.push_back(entry.substr(blank + 12));
  }
  EXPECT_EQ(letters, "WEDIIIII");
  EXPECT_EQ(texts, (std::vector<std::string>{"warn-line", "error-line", "debug-line 1", "info-line two", "aredb",
                                             "badseq", LongLine, "last-line"}));
  EXPECT_EQ(output.out.find('\x1b'), std::string::npos);
}

TEST(TimestampTest, ZoneDesignatorIsTheSystemOffset) {
  for (const std::string zone : {"Asia/Kolkata", "America/St_Johns", "UTC", "Europe/Berlin"}) {
    SCOPED_TRACE(zone);
    const Output output = RunThroughPipes("tzd", "TZ=" + ShellQuote(zone));
    ASSERT_EQ(output.status, 0) << output.err;
    std::istringstream lines(output.out);
    std::string withZone, local, seconds;
    std::getline(lines, withZone);
    std::getline(lines, local);
    std::getline(lines, seconds);
    ASSERT_TRUE(LoggingTest::HasShape(withZone, LoggingTest::ZonedTimestamp)) << withZone;
    ASSERT_TRUE(LoggingTest::HasShape(local, LoggingTest::LocalTimestamp)) << local;

    const std::string date = "TZ=" + ShellQuote(zone) + " date -d @" + seconds;
    EXPECT_EQ(withZone.substr(23, 6), Common::Trim(RunCommand(date + " +%:z")));
    if (zone == "Asia/Kolkata") {
      EXPECT_EQ(withZone.substr(23), "+05:30 ");
    }
    // The local time is that of the same instant (taken a moment before the seconds were read).
    const std::string now = Common::Trim(RunCommand(date + " '+%Y-%m-%d %H:%M:%S'"));
    const std::string before = Common::Trim(RunCommand("TZ=" + ShellQuote(zone) + " date -d @" +
                                                       std::to_string(std::stoll(seconds) - 1) + " '+%Y-%m-%d %H:%M:%S'"));
    const std::string shown = local.substr(0, 19);
    EXPECT_TRUE(shown == now || shown == before) << shown << " / " << now;
  }
}

}  // namespace
