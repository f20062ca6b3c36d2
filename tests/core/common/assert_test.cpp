/*
 * Tests assertion reports, stack dumps and trace events, mostly from the outside: RunChild starts
 * a helper program with a chosen environment and collects its output, its way of ending and, under
 * ptrace, its breakpoint stops. The expected text takes its line number from the helper's source,
 * and the expected function names come from the helper's symbol table, so edits to the helper need
 * no change here. ExpectStack compares printed frames with those names. The last two tests call
 * the library within the test process, where the installed tracer is a global that must be taken
 * out again.
 */
#include "core/common/assert.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/stack_dump.h"
#include "core/common/trace.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::ReadFile;
using TestSupport::RunCommand;
using TestSupport::ShellQuote;

const std::string ChildPath = TestSupport::BinaryPath("tests/assert_child");
// The same program declared with TRACE.
const std::string TracedChildPath = TestSupport::BinaryPath("tests/assert_child_traced");
// Serves twice: it is opened to find the assertion's line, and it is expected word for word as the
// file name in the report.
const std::string ChildSource = "tests/core/common/helpers/assert_child.cpp";

// The defaults describe a child that never ran. They remain when fork fails, and then neither an
// expected exit code of 0 nor an expected SIGABRT is met.
struct ChildResult {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  int traps = 0;  // breakpoint stops seen by the tracer
  std::string out;
  std::string err;
};

// Runs the helper with exactly the given environment (plus the sanitizers' options), optionally
// under ptrace as a debugger would.
ChildResult RunChild(const std::string& command, const std::vector<std::string>& environment, bool traced = false,
                     const std::string& program = ChildPath) {
  TestSupport::TempDir dir;
  const std::string outPath = dir / "out", errPath = dir / "err";
  std::vector<std::string> env = environment;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    std::string value = std::getenv(name) ? std::getenv(name) : "";
    // The leak checker traces the process itself, which fails while we trace it.
    if (traced && std::strcmp(name, "ASAN_OPTIONS") == 0) value += ":detect_leaks=0";
    // A variable that is unset or empty here is left out, so the child does not see it as set to
    // an empty text.
    if (!value.empty()) env.push_back(std::string(name) + "=" + value);
  }
  // These pointers lead into `env`, `path` and `cmd`, so none of those may change from here until
  // execve. In particular `env` must be complete, since a later push_back could move its strings.
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program, cmd = command;
  argv = {path.data(), cmd.data(), nullptr};

  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The codes 125, 126 and 127 tell a failed ptrace, redirection and execve apart in the test's
    // output. _exit leaves out the exit handlers and stream buffers that the child inherited from
    // the test process.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (traced) {
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
      // Stops the child before execve, so the parent can set its tracing options while nothing of
      // the helper has run yet.
      raise(SIGSTOP);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ChildResult result;
  if (pid < 0) return result;
  int status = 0;
  if (traced) {
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSTOPPED(status));
    // With PTRACE_O_TRACEEXEC the stop at execve carries an event number and can be told from a
    // breakpoint. PTRACE_O_EXITKILL ends the child if the test process dies, so it is not left
    // behind.
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    for (;;) {
      waitpid(pid, &status, 0);
      if (!WIFSTOPPED(status)) break;
      int signal = WSTOPSIG(status);
      // A breakpoint and the execve stop both arrive as SIGTRAP; only the one without the event
      // number in the upper bits is counted. The signal is then set to 0, because delivering
      // SIGTRAP would end a child that does not handle it.
      if (signal == SIGTRAP) {
        if ((status >> 16) != PTRACE_EVENT_EXEC) ++result.traps;
        signal = 0;
      }
      // Signals other than SIGTRAP are passed on, so a SIGABRT still ends the child as it would
      // without a tracer.
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
  } else {
    waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // Read only after the child has ended, when its output is complete, and before `dir` goes out of
  // scope.
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

// A line break at the end starts no further line: "a\nb\n" gives two lines, and an empty text
// gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

unsigned AssertionSiteLine() {
  const auto lines = Lines(ReadFile(TestSupport::SourcePath(ChildSource)));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("// assertion site") != std::string::npos) return static_cast<unsigned>(i + 1);
  }
  return 0;
}

std::string ExpectedText() {
  return "Assertion failed: 1 == 2, file " + ChildSource + ", line " + std::to_string(AssertionSiteLine());
}

// The helper's functions as the toolchain's own demangler names them.
std::map<std::string, std::string> DemangledNames() {
  std::map<std::string, std::string> names;
  // In the portable format of nm the symbol is the first field, so everything from the first blank
  // on is dropped.
  for (const std::string& line : Lines(RunCommand("nm -P --defined-only " + ShellQuote(ChildPath)))) {
    const std::string symbol = line.substr(0, line.find(' '));
    // These are pieces of mangled names, in which a number gives the length of the name after it:
    // 5 for "Inner" and "Outer", 15 for "AssertionFailed". They also serve as keys of the result,
    // which ExpectStack looks up.
    for (const char* key : {"AssertChild5Inner", "AssertChild5Outer", "15AssertionFailed"}) {
      if (symbol.find(key) != std::string::npos) {
        std::string demangled = RunCommand("c++filt " + ShellQuote(symbol));
        if (!demangled.empty() && demangled.back() == '\n') demangled.pop_back();
        names[key] = demangled;
      }
    }
  }
  return names;
}

// A text that already fills the width is returned as it is, never cut; the check also keeps the
// unsigned subtraction from wrapping.
std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

struct FrameLine {
  unsigned frame = 0;
  std::string module;
  std::string name;    // the name column as printed, padding included
  std::string offset;  // "+ <number>"
};

// "<frame> <module> 0x<16 hex digits> <name column> + <offset>"; false for any other shape.
bool ParseFrameLine(const std::string& line, FrameLine& out) {
  char module[256] = {}, address[17] = {};
  int consumed = 0;
  // The scan set accepts fewer than 16 digits, so the length is checked separately. %n stores how
  // far the scan got and is not counted in the result, which is why 3 means success.
  if (std::sscanf(line.c_str(), "%u %255s 0x%16[0-9a-f]%n", &out.frame, module, address, &consumed) != 3 ||
      std::strlen(address) != 16 || line.compare(consumed, 1, " ") != 0)
    return false;
  out.module = module;
  std::string rest = line.substr(consumed + 1);
  rest.erase(rest.find_last_not_of(' ') + 1);
  // The last plus sign is the one before the offset, since a function name such as operator+ may
  // hold one too. For "main + 42" it is at index 5, which gives the name "main" and the offset "+
  // 42".
  const std::size_t plus = rest.rfind('+');
  if (plus == std::string::npos || plus < 2 || rest[plus - 1] != ' ') return false;
  out.name = rest.substr(0, plus - 1);
  out.offset = rest.substr(plus);
  return out.offset.size() > 2 && out.offset[1] == ' ' &&
         out.offset.find_first_not_of("0123456789", 2) == std::string::npos;
}

// The stack lines of one assertion made by "assert": the handler's frames skipped, the functions in
// call order with their demangled names in the name column, and `main` as a line of its own.
void ExpectStack(const std::vector<std::string>& lines) {
  // Static, so nm and c++filt run once per test process and not for every stack that is checked.
  static const std::map<std::string, std::string> names = DemangledNames();
  ASSERT_EQ(names.size(), 3u);
  ASSERT_GE(lines.size(), 4u);
  std::vector<std::string> order;
  for (const std::string& line : lines) {
    FrameLine frame;
    // Frames of other modules, such as the C library's start-up code, and lines of another shape
    // are passed over; only their presence is tolerated, not checked.
    if (!ParseFrameLine(line, frame) || frame.module != "assert_child") continue;
    // `main` is compared without padding, while the functions below must fill a column of 40
    // characters.
    if (frame.name == "main") {
      EXPECT_GE(line.size(), 40u) << line;
      order.push_back("main");
      continue;
    }
    for (const auto& [key, name] : names) {
      // Matching by the beginning finds the frame even when its padding is wrong, so the exact
      // comparison below fails with the line printed instead of the frame merely missing from
      // `order`.
      if (frame.name.rfind(name, 0) == 0) {
        EXPECT_EQ(frame.name, Pad(name, 40)) << line;
        order.push_back(key);
      }
    }
  }
  const std::vector<std::string> expected = {"15AssertionFailed", "AssertChild5Inner", "AssertChild5Outer", "main"};
  EXPECT_EQ(order, expected);
  // The walker and the handler are not shown: the first line is the caller of the handler.
  FrameLine first;
  ASSERT_TRUE(ParseFrameLine(lines[0], first)) << lines[0];
  // The numbering is not restarted after the skipped frames: 0 and 1 are left out, so the first
  // printed frame is 2.
  EXPECT_EQ(first.frame, 2u);
  EXPECT_EQ(first.name, names.at("15AssertionFailed")) << lines[0];
}

enum class Sink { None, Stdout, Stderr, File };

struct Row {
  const char* name;
  std::vector<std::string> environment;  // "@" stands for the log file's path
  const char* command;
  int returned;  // what the assertion returned; -1 when the process aborts
  Sink sink;
  bool stack;
};

// Each row gives one environment and the single sink that must carry the report. An unset and an
// empty ORVELIN_SAFE_ASSERT expect the same result, and so do the hexadecimal and the worded form
// of "log stack". An unknown word expects silence and 0, even beside known words.
const Row Rows[] = {
    {"NothingSet", {}, "assert", 1, Sink::Stderr, true},
    {"Abort", {"ORVELIN_SAFE_ASSERT=abort"}, "assert", -1, Sink::None, false},
    {"HexTextThenAbort", {"ORVELIN_SAFE_ASSERT=0x24"}, "assert", -1, Sink::Stderr, false},
    {"HexUpperCase", {"ORVELIN_SAFE_ASSERT=0X44", "ORVELIN_SAFE_ASSERT_LOGFILE=stdout"}, "assert", 1, Sink::Stdout, true},
    {"LogStackToStdout", {"ORVELIN_SAFE_ASSERT=log stack", "ORVELIN_SAFE_ASSERT_LOGFILE=stdout"}, "assert", 1,
     Sink::Stdout, true},
    {"LogToStderrByName", {"ORVELIN_SAFE_ASSERT=stack\tlog", "ORVELIN_SAFE_ASSERT_LOGFILE=stderr"}, "assert", 1,
     Sink::Stderr, true},
    {"LogToFile", {"ORVELIN_SAFE_ASSERT=log", "ORVELIN_SAFE_ASSERT_LOGFILE=@"}, "assert", 1, Sink::File, false},
    {"LogStackToFile", {"ORVELIN_SAFE_ASSERT=0x44", "ORVELIN_SAFE_ASSERT_LOGFILE=@"}, "assert", 1, Sink::File, true},
    {"LogFileUnsetKeepsStderr", {"ORVELIN_SAFE_ASSERT=log"}, "assert", 1, Sink::Stderr, false},
    {"None", {"ORVELIN_SAFE_ASSERT=none"}, "assert", 0, Sink::None, false},
    {"Zero", {"ORVELIN_SAFE_ASSERT=0"}, "assert", 0, Sink::None, false},
    {"UnknownWordWins", {"ORVELIN_SAFE_ASSERT=log off stack"}, "assert", 0, Sink::None, false},
    {"HexWithJunkIsAWord", {"ORVELIN_SAFE_ASSERT=0x4q"}, "assert", 0, Sink::None, false},
    {"StackAloneWritesNothing", {"ORVELIN_SAFE_ASSERT=stack"}, "assert", 1, Sink::None, false},
    {"BreakWithoutDebugger", {"ORVELIN_SAFE_ASSERT=break"}, "assert", 1, Sink::None, false},
    {"Empty", {"ORVELIN_SAFE_ASSERT="}, "assert", 1, Sink::Stderr, true},
};

// GoogleTest finds this overload by the argument's type and prints the row's name; without it a
// failure would show the raw bytes of the structure.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class AssertModes : public testing::TestWithParam<Row> {};

TEST_P(AssertModes, ReportsWhereTheEnvironmentSays) {
  const Row& row = GetParam();
  TestSupport::TempDir dir;
  const std::string logPath = dir / "assert.log";
  std::vector<std::string> environment;
  for (std::string e : row.environment) {
    // The path is known only now, as each run has its own directory. The loop variable is a copy
    // because the rows are constant.
    if (e.back() == '@') e.replace(e.size() - 1, 1, logPath);
    environment.push_back(e);
  }
  const ChildResult result = RunChild(row.command, environment);

  if (row.returned < 0) {
    EXPECT_EQ(result.signal, SIGABRT);
  } else {
    EXPECT_EQ(result.exitCode, 0) << result.err;
  }
  std::string out = result.out;
  const std::string returned = row.returned < 0 ? "" : "returned " + std::to_string(row.returned) + "\n";
  // The helper's own "returned N" line shares standard output with the report. It is checked and
  // cut off at the end, so that only report text remains in `out`; this size check keeps the
  // subtraction below from wrapping.
  ASSERT_GE(out.size(), returned.size());
  EXPECT_EQ(out.substr(out.size() - returned.size()), returned);
  out.resize(out.size() - returned.size());

  std::string report;
  if (row.sink == Sink::File) {
    struct stat st{};
    ASSERT_EQ(stat(logPath.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. The log file did not exist
    // before, so this is the mode it was created with.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    report = ReadFile(logPath);
  }
  // All three places are checked, not just the expected one: the others must be empty, and for
  // Sink::None that holds for all of them.
  for (Sink sink : {Sink::Stdout, Sink::Stderr, Sink::File}) {
    const std::string& text = sink == Sink::Stdout ? out : sink == Sink::Stderr ? result.err : report;
    if (sink != row.sink) {
      EXPECT_EQ(text, "") << "unexpected output";
      continue;
    }
    const auto lines = Lines(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], ExpectedText());
    if (row.stack) {
      ExpectStack(std::vector<std::string>(lines.begin() + 1, lines.end()));
    } else {
      EXPECT_EQ(lines.size(), 1u) << text;
    }
  }
}

// The row names become parts of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Environments, AssertModes, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(Assert, LogFileIsAppendedAndALinkIsNotFollowed) {
  TestSupport::TempDir dir;
  const std::string file = dir / "assert.log", target = dir / "target", link = dir / "link";
  TestSupport::WriteFile(file, "earlier\n");
  ChildResult result = RunChild("assert", {"ORVELIN_SAFE_ASSERT=log", "ORVELIN_SAFE_ASSERT_LOGFILE=" + file});
  // The earlier content must still be there, followed by exactly one line, as the "log" mode
  // prints no stack.
  EXPECT_EQ(ReadFile(file), "earlier\n" + ExpectedText() + "\n");
  EXPECT_EQ(result.err, "");

  TestSupport::WriteFile(target, "");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  result = RunChild("assert", {"ORVELIN_SAFE_ASSERT=log", "ORVELIN_SAFE_ASSERT_LOGFILE=" + link});
  // With a symbolic link as log file the target stays empty and the report goes to standard error
  // instead; the assertion still returns 1.
  EXPECT_EQ(ReadFile(target), "");
  EXPECT_EQ(result.err, ExpectedText() + "\n");
  EXPECT_EQ(result.out, "returned 1\n");
}

// The stack's lines name the executable: a copy whose file name holds a line break and a forged line
// writes that line nowhere, and each frame stays one line with the name escaped.
TEST(Assert, AnExecutablesNameWritesNoLineOfItsOwn) {
  TestSupport::TempDir dir;
  const std::string copy = dir / "assert_child\n2026-01-01 00:00:00 FORGED";
  std::filesystem::copy_file(ChildPath, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  const ChildResult result = RunChild("assert", {}, false, copy);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto lines = Lines(result.err);
  ASSERT_GT(lines.size(), 1u) << result.err;
  EXPECT_EQ(lines[0], ExpectedText());
  // rfind with position 0 tests only the beginning of the line. The forged text may appear within
  // a line, but must not start one.
  for (const std::string& line : lines) EXPECT_NE(line.rfind("2026-01-01 00:00:00", 0), 0u) << result.err;
  EXPECT_NE(result.err.find("assert_child\\n2026-01-01 00:00:00 FORGED"), std::string::npos) << result.err;
}

// An exception nobody catches ends the program as the C++ runtime ends it, its text escaped.
TEST(UncaughtException, EndsTheProgramWithItsTextEscaped) {
  const ChildResult result = RunChild("throw", {});
  EXPECT_EQ(result.signal, SIGABRT);
  // The line break and the escape character of the thrown text appear as the visible characters \n
  // and \x1B, so the text stays on one line.
  EXPECT_EQ(result.err,
            "terminate called after throwing an instance of 'std::runtime_error'\n"
            "  what():  thrown\\n2026-01-01 00:00:00 FORGED\\x1B[2J\n");
}

TEST(Assert, LongTextIsCut) {
  const ChildResult result = RunChild("long", {"ORVELIN_SAFE_ASSERT=log"});
  // The prefix has 18 characters, so 521 of the 600 x's remain within the 539, and the cut also
  // removes the file and line that would follow.
  const std::string expected = ("Assertion failed: " + std::string(600, 'x')).substr(0, 539);
  EXPECT_EQ(result.err, expected + "\n");
}

TEST(Assert, LoggerGetsTheTextAndTheStackAsOneEvent) {
  const ChildResult result = RunChild("logger", {"ORVELIN_SAFE_ASSERT=event stack"});
  EXPECT_EQ(result.err, "");
  const std::string open = "<event 5 0 27>\n", close = "\n</event>\n";
  std::vector<std::string> events;
  std::size_t at = 0;
  // Each pass takes one event and moves `at` behind its closing mark. The loop ends at the first
  // text that does not open an event, which must be the helper's "returned 1" line.
  while (result.out.compare(at, open.size(), open) == 0) {
    std::size_t end = result.out.find(close, at);
    ASSERT_NE(end, std::string::npos);
    events.push_back(result.out.substr(at + open.size(), end - at - open.size()));
    at = end + close.size();
  }
  ASSERT_EQ(events.size(), 2u) << result.out;
  EXPECT_EQ(events[0], ExpectedText());
  ExpectStack(Lines(events[1]));
  EXPECT_EQ(result.out.substr(at), "returned 1\n");
}

TEST(Assert, AProgramDeclaredWithTraceSendsAssertionsAsTraceEvents) {
  // The same command and environment run in both builds of the helper; only the one declared with
  // TRACE prints the event, while the assertion returns 1 in both.
  const ChildResult traced = RunChild("tracer", {"ORVELIN_SAFE_ASSERT=event"}, false, TracedChildPath);
  EXPECT_EQ(traced.out, "<trace 5 0 27>" + ExpectedText() + "</trace>\nreturned 1\n");
  const ChildResult plain = RunChild("tracer", {"ORVELIN_SAFE_ASSERT=event"});
  EXPECT_EQ(plain.out, "returned 1\n");
}

TEST(Assert, LoggerAndLogFileBothReport) {
  const ChildResult result = RunChild("logger", {});
  const auto lines = Lines(result.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], ExpectedText());
  ExpectStack(std::vector<std::string>(lines.begin() + 1, lines.end()));
  // Only the beginning of standard output is compared; whatever follows the first event is left
  // open here.
  EXPECT_EQ(result.out.rfind("<event 5 0 27>\n" + ExpectedText() + "\n</event>\n", 0), 0u) << result.out;
}

// Under a tracer, "break" and "msgbox" (for assertions that name an expression) stop in it.
struct TraceRow {
  const char* mode;
  const char* command;
  int traps;
};

void PrintTo(const TraceRow& row, std::ostream* out) { *out << row.mode << " " << row.command; }

class AssertUnderDebugger : public testing::TestWithParam<TraceRow> {};

TEST_P(AssertUnderDebugger, StopsOnlyWhenAsked) {
  const TraceRow& row = GetParam();
  // The tracer swallows the trap, so the helper runs on and must still exit with 0 and print
  // "returned 1", whether it stopped or not.
  const ChildResult result = RunChild(row.command, {std::string("ORVELIN_SAFE_ASSERT=") + row.mode}, true);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.traps, row.traps);
  EXPECT_EQ(result.out, "returned 1\n");
}

// The "no-expr" command separates the modes: "break" stops for it as for "assert", while "msgbox"
// stops only for "assert". The mode "debug" expects no stop at all.
INSTANTIATE_TEST_SUITE_P(Modes, AssertUnderDebugger,
                         testing::Values(TraceRow{"break", "assert", 1}, TraceRow{"msgbox", "assert", 1},
                                         TraceRow{"msgbox", "no-expr", 0}, TraceRow{"break", "no-expr", 1},
                                         TraceRow{"debug", "assert", 0}, TraceRow{"0x11", "no-expr", 1}),
                         [](const testing::TestParamInfo<TraceRow>& info) {
                           std::string name = std::string(info.param.mode) + "_" + info.param.command;
                           // Test names allow only letters, digits and underscores, so "break"
                           // with "no-expr" becomes "break_no_expr".
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(DumpStack, StopsWhenTheCallbackSaysSoAndCapsFrames) {
  struct Seen {
    std::vector<std::string> lines;
    std::size_t stopAfter;
  } seen{{}, 2};
  // The lambda captures nothing and reaches its state through `user`. Frames must arrive numbered
  // from 0 without a gap, and a false result asks for the walk to end.
  auto callback = [](unsigned frame, const char* line, void* user) {
    auto* s = static_cast<Seen*>(user);
    EXPECT_EQ(frame, s->lines.size());
    s->lines.push_back(line);
    return s->lines.size() < s->stopAfter;
  };
  EXPECT_FALSE(Common::DumpStack({0, 8, callback, &seen}));
  EXPECT_EQ(seen.lines.size(), 2u);
  // Frame 0 is the walker itself.
  EXPECT_NE(seen.lines[0].find("Common::DumpStack(Common::DumpStackParam const&)"), std::string::npos)
      << seen.lines[0];

  // The callback would go on for 1000 lines, so here the cap of 3 frames ends the walk, and that
  // counts as true, unlike a stop by the callback. A cap of 0 gives false and no call.
  seen = {{}, 1000};
  EXPECT_TRUE(Common::DumpStack({0, 3, callback, &seen}));
  EXPECT_EQ(seen.lines.size(), 3u);
  seen = {{}, 1000};
  EXPECT_FALSE(Common::DumpStack({0, 0, callback, &seen}));
  EXPECT_TRUE(seen.lines.empty());
}

// Copies what it gets into four parallel lists, in which one index stands for one event. Null
// pointers become visible markers, since a string cannot be built from null and an empty text
// would look the same.
class RecordingTracer : public Common::EventTracer {
 public:
  void Event(const char* channel, Common::EventLevel level, unsigned number1, unsigned number2,
             const char16_t* text) override {
    channels.push_back(channel ? channel : "(none)");
    levels.push_back(level);
    numbers.push_back({number1, number2});
    texts.push_back(text ? text : u"(null)");
  }
  std::vector<std::string> channels;
  std::vector<Common::EventLevel> levels;
  std::vector<std::pair<unsigned, unsigned>> numbers;
  std::vector<std::u16string> texts;
};

TEST(TraceEvent, GoesToTheInstalledTracerWithBytesWidened) {
  // Without a tracer an event is dropped.
  Common::Event(Common::EventLevelDebug, 0, 0, "dropped");
  RecordingTracer tracer;
  Common::EventTracers = &tracer;
  // Each byte becomes one character of the same value: E9 gives U+00E9, and the UTF-8 pair C3 A9
  // gives two characters, U+00C3 and U+00A9, instead of being decoded into one.
  Common::Event(Common::EventLevelDebug, 3, 4, "caf\xe9 \xc3\xa9");
  Common::Event("proxy", Common::EventLevelWarning, 1, 2, u"wide \u20ac");
  // Taken out before the checks, because a failing ASSERT_EQ returns at once and would leave the
  // global pointing at a destroyed tracer.
  Common::EventTracers = nullptr;
  Common::Event(Common::EventLevelError, 0, 0, "dropped too");

  // Exactly two events prove that those sent before the tracer was installed and after it was
  // removed did not reach it.
  ASSERT_EQ(tracer.texts.size(), 2u);
  EXPECT_EQ(tracer.texts[0], std::u16string(u"caf\u00e9 \u00c3\u00a9"));
  EXPECT_EQ(tracer.channels[0], "(none)");
  EXPECT_EQ(tracer.levels[0], Common::EventLevelDebug);
  EXPECT_EQ(tracer.numbers[0], std::make_pair(3u, 4u));
  EXPECT_EQ(tracer.texts[1], u"wide \u20ac");
  EXPECT_EQ(tracer.channels[1], "proxy");
  EXPECT_EQ(tracer.levels[1], Common::EventLevelWarning);
}

}  // namespace
