// The C entry points: the installer's own path in a fresh process, and lines written from C and C++.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logging/ext/include/logging/log.h"
#include "logging/manager.h"
#include "tests/logging/helpers/channels.h"
#include "tests/support/test_support.h"

extern "C" void LoggingCallLogFromC(const char* channel, int number);
extern "C" void LoggingCallLogFromCWithFormat(const char* channel, const char* format);

namespace Logging {
namespace {

using LoggingTest::Journal;
using Lines = std::vector<std::string>;

const std::string Child = TestSupport::BinaryPath("tests/logging_child");

// With no configuration, "curl" does not exist: the debug callback would not be installed, every line
// is counted and dropped, and no channel comes into being.
TEST(CInterfaceTest, InstallerPathOnAFreshManager) {
  TestSupport::TempDir dir;
  int status = -1;
  const std::string out =
      TestSupport::RunCommand(TestSupport::ShellQuote(Child) + " curl 2>" + TestSupport::ShellQuote(dir / "err"),
                              &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "check: 0\n"
            "same tracer: 1\n"
            "release: 1 1\n"
            "channels: 0\n"
            "count curl: 6\n");  // CheckLevel's 0, three debug lines, one critical, two tracer calls
  EXPECT_EQ(TestSupport::ReadFile(dir / "err"), "");
}

class CInterfaceChannels : public testing::Test {
 protected:
  Journal journal;
  void SetUp() override { LoggingTest::ResetLogger(); }
  void TearDown() override { Logger.RemoveAllChannels(); }
};

TEST_F(CInterfaceChannels, CheckLevel) {
  ASSERT_EQ(journal.Add(Logger, "net", 3), 0u);
  EXPECT_EQ(Logging_CheckLevel("net", 2), 0);
  EXPECT_EQ(Logging_CheckLevel("net", 3), 1);
  EXPECT_EQ(Logging_CheckLevel("net", 0), 1);
  EXPECT_EQ(Logging_CheckLevel("curl", 1), 0);
  EXPECT_EQ(Logging_CheckLevel("null", 5), 1);  // made on first use, level 2
  EXPECT_EQ(Logging_CheckLevel(nullptr, 2), 1);  // the default channel, "debugger", made too
  EXPECT_EQ(Logger.GetChannels(), (Lines{"debugger", "net", "null"}));
}

TEST_F(CInterfaceChannels, LinesFromCAndCppReachTheChannel) {
  ASSERT_EQ(journal.Add(Logger, "net"), 0u);
  LoggingCallLogFromC("net#db", 7);
  Log(Logging_BuildLineTag("src/file.cpp", "int Fetch(const char *)", 42), 2, "net", "from C++ %s", "too");
  EXPECT_EQ(journal.Take(), (Lines{"net:from C 7", "net:from C++ too"}));

  // The line tag travels with the event: shown when the channel asks for file, line and function.
  CustomConfig config;
  config.flags = OF_DUMPLINE | OF_DUMPFUNCTION;
  config.SetTracer(&journal.Tracer("net").table);
  ASSERT_EQ(Logger.TuneChannel("net", config), 0u);
  journal.Take();
  Log(Logging_BuildLineTag("src/file.cpp", "int Fetch(const char *)", 42), 2, "net", "tagged");
  EXPECT_EQ(journal.Take(), (Lines{"net:tagged file: src/file.cpp line: 42 Fetch()"}));
}

void LogTwice(const char* channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const _log_line_tag tag = Logging_BuildLineTag("f", "g", 1);
  Logging_LogWithTag(channel, 2, format, args, tag);
  Logging_LogWithTag(channel, 2, format, args, tag);  // the first call did not consume the list
  va_end(args);
}

TEST_F(CInterfaceChannels, LogWithTagCopiesTheArgumentList) {
  ASSERT_EQ(journal.Add(Logger, "net"), 0u);
  LogTwice("net", "%s-%d-%s", "a", 5, "b");
  EXPECT_EQ(journal.Take(), (Lines{"net:a-5-b", "net:a-5-b"}));
}

// From C as from C++: one assertion report naming "format", and an empty line.
TEST_F(CInterfaceChannels, NullFormatIsReportedAndGivesAnEmptyLine) {
  ASSERT_EQ(journal.Add(Logger, "net"), 0u);
  const char* none = nullptr;
  // The missing format is the case under test.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const struct {
    const char* caller;
    void (*log)(const char* format);
  } callers[] = {
      {"C", [](const char* format) { LoggingCallLogFromCWithFormat("net", format); }},
      {"C++", [](const char* format) { Log(Logging_BuildLineTag("f", "g", 1), 2, "net", format); }},
  };
#pragma GCC diagnostic pop
  for (const auto& caller : callers) {
    SCOPED_TRACE(caller.caller);
    testing::internal::CaptureStderr();
    caller.log(none);
    const std::string report = testing::internal::GetCapturedStderr();
    const std::string assertion = "Assertion failed: format,";
    const std::size_t at = report.find(assertion);
    EXPECT_NE(at, std::string::npos) << report;
    EXPECT_EQ(report.find(assertion, at + 1), std::string::npos) << "reported twice: " << report;
    EXPECT_EQ(journal.Take(), (Lines{"net:"}));
  }
}

TEST(CInterfaceTest, SmallServices) {
  const _log_line_tag tag = Logging_BuildLineTag("a.c", "void f(void)", 7);
  EXPECT_STREQ(tag.file, "a.c");
  EXPECT_STREQ(tag.function, "void f(void)");
  EXPECT_EQ(tag.line, 7);
  void* memory = Logging_Malloc(32);
  ASSERT_NE(memory, nullptr);
  std::memset(memory, 1, 32);
  std::free(memory);
}

}  // namespace
}  // namespace Logging
