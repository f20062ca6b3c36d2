#include "platform/system_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/launch.h"
#include "platform/process_image.h"
#include "tests/support/test_support.h"

namespace {

using Entries = std::vector<std::string>;

TEST(SystemLog, EntriesCarryTheSystemPrefixAndEndWithOneLineFeed) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  const std::pair<const char*, const char*> cases[] = {
      {"uid: 0 euid:0", "uid: 0 euid:0\n"}, {"two\n", "two\n"}, {"\n\n", "\n\n"}, {"", "\n"}, {"a\nb", "a\nb\n"}};
  for (const auto& [text, entry] : cases) {
    EXPECT_EQ(TestSupport::LogEntries(Platform::SystemLogEntry(text), name), Entries{entry}) << text;
  }
  const std::string entry = Platform::SystemLogEntry("x");
  EXPECT_NE(entry.find(" " + name + "[" + std::to_string(getpid()) + ":"), std::string::npos) << entry;
}

// Standard error pointed at a file for as long as it lives.
class StandardErrorToFile {
 public:
  explicit StandardErrorToFile(const std::string& path)
      : saved_(dup(STDERR_FILENO)), file_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600)) {
    EXPECT_GE(dup2(file_, STDERR_FILENO), 0);
  }
  ~StandardErrorToFile() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(file_);
  }

 private:
  int saved_, file_;
};

// The processes this one started that have not been waited for, as the system lists them.
std::set<pid_t> ChildrenOfThisProcess() {
  std::set<pid_t> children;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return children;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
    for (pid_t child; list >> child;) children.insert(child);
  }
  closedir(tasks);
  return children;
}

// What a process holds: "descriptor -> what it names" each.
std::vector<std::string> DescriptorsOf(pid_t pid) {
  std::vector<std::string> held;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(folder.c_str());
  if (!fds) return {"cannot list " + folder};
  while (const dirent* fd = readdir(fds)) {
    if (fd->d_name[0] == '.') continue;
    char target[512] = {};
    const ssize_t size = readlink((folder + "/" + fd->d_name).c_str(), target, sizeof target - 1);
    held.push_back(std::string(fd->d_name) + " -> " + (size > 0 ? std::string(target, static_cast<std::size_t>(size)) : "?"));
  }
  closedir(fds);
  std::sort(held.begin(), held.end());
  return held;
}

void WriteRaw(const std::string& text) { EXPECT_EQ(write(STDERR_FILENO, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

// What a library writes itself while output is passed on: lines of entries of their own, escaped,
// whole; SystemLog's entries from three other threads meanwhile, also while the passing on begins
// and ends (twice in a row), are written once each and never wrapped again; entries after the end
// follow everything passed on, and nothing of the passing on stays open.
TEST(SystemLog, LibraryOutputBecomesEntriesOfItsOwn) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  TestSupport::TempDir folder;
  const std::string path = folder / "err";
  {
    StandardErrorToFile redirected(path);
    const std::vector<std::string> held = DescriptorsOf(getpid());
    std::atomic<bool> stop{false};
    int own[3] = {0, 0, 0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
      writers.emplace_back([&, w] {
        while (!stop) Platform::SystemLog("own " + std::to_string(w) + "." + std::to_string(own[w]++));
      });
    for (int round = 0; round < 2; ++round) {
      const Platform::LibraryOutputAsEntries passedOn;
      WriteRaw("refused " + std::to_string(round) + "\n2026-01-01 00:00:00 FORGED\x1B[2J\n");
      WriteRaw(std::string(70 * 1024, 'x') + "\xC3\xA9" + "\nno line feed " + std::to_string(round));
    }
    // Many a beginning and end while the writers write.
    for (int round = 0; round < 300; ++round) const Platform::LibraryOutputAsEntries passedOn;
    stop = true;
    for (std::thread& writer : writers) writer.join();
    Platform::SystemLog("after");
    const std::string log = TestSupport::ReadFile(path);
    const std::optional<Entries> entries = TestSupport::LogEntries(log, name);
    ASSERT_TRUE(entries) << log.substr(0, 300);
    // Every line an entry: "YYYY-MM-DD hh:mm:ss.mmm NAME[".
    for (const std::string& line : TestSupport::SplitLines(log))
      EXPECT_TRUE(line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[23] == ' ' &&
                  line.compare(24, name.size() + 1, name + "[") == 0)
          << line.substr(0, 200);
    std::multiset<std::string> texts(entries->begin(), entries->end());
    for (int w = 0; w < 3; ++w)
      for (int i = 0; i < own[w]; ++i) ASSERT_EQ(texts.count("own " + std::to_string(w) + "." + std::to_string(i) + "\n"), 1u);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(texts.count("refused " + std::to_string(round) + "\n"), 1u);
      EXPECT_EQ(texts.count("no line feed " + std::to_string(round) + "\n"), 1u);
    }
    EXPECT_EQ(texts.count("2026-01-01 00:00:00 FORGED\\x1B[2J\n"), 2u);
    // A long line in pieces, none split inside a character.
    std::string pieces;
    for (const std::string& text : *entries)
      if (text[0] == 'x' || text == "\xC3\xA9\n") pieces += text.substr(0, text.size() - 1);
    EXPECT_EQ(pieces, std::string(70 * 1024, 'x') + "\xC3\xA9" + std::string(70 * 1024, 'x') + "\xC3\xA9");
    for (const std::string& text : *entries) EXPECT_EQ(text.find(" " + name + "["), std::string::npos) << text;
    EXPECT_EQ(entries->back(), "after\n");
    EXPECT_EQ(DescriptorsOf(getpid()), held);
  }
}

// A line is cut into entries only past a block (64 KiB): one of exactly a block, or of two, that ends
// in its line feed is no empty entry more.
TEST(SystemLog, LibraryOutputLinesAreCutOnlyPastABlock) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  struct Case {
    std::size_t size;
    std::size_t entries;
  };
  // Past the block, cut also when the line feed comes in the same read.
  for (const Case& c : {Case{65535, 2}, Case{65536, 2}, Case{65537, 3}, Case{69631, 3}, Case{131072, 3}}) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    TestSupport::TempDir folder;
    const std::string path = folder / "err";
    StandardErrorToFile redirected(path);
    {
      const Platform::LibraryOutputAsEntries passedOn;
      WriteRaw(std::string(c.size, 'x') + "\nnext\n");
    }
    const std::optional<Entries> entries = TestSupport::LogEntries(TestSupport::ReadFile(path), name);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), c.entries);
    std::string line;
    for (std::size_t i = 0; i + 1 < entries->size(); ++i) line += (*entries)[i].substr(0, (*entries)[i].size() - 1);
    EXPECT_EQ(line, std::string(c.size, 'x'));
    EXPECT_EQ(entries->back(), "next\n");
  }
}

// Passings on that overlap, made and ended on different threads (the display watch's connection beside
// the window system's start): output is passed on from the first one's making to the last one's end,
// in either order, and nothing of it stays open.
TEST(SystemLog, LibraryOutputIsPassedOnWhileAnyPassingOnLives) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  for (const bool firstEndsFirst : {true, false}) {
    SCOPED_TRACE(firstEndsFirst ? "the first ends first" : "the last made ends first");
    TestSupport::TempDir folder;
    const std::string path = folder / "err";
    StandardErrorToFile redirected(path);
    const std::vector<std::string> held = DescriptorsOf(getpid());
    auto first = std::make_unique<Platform::LibraryOutputAsEntries>();
    std::unique_ptr<Platform::LibraryOutputAsEntries> second;
    std::thread([&] { second = std::make_unique<Platform::LibraryOutputAsEntries>(); }).join();
    WriteRaw("both\n");
    std::thread([&] { (firstEndsFirst ? first : second).reset(); }).join();
    WriteRaw("one left\n");
    (firstEndsFirst ? second : first).reset();
    Platform::SystemLog("after");
    EXPECT_EQ(TestSupport::LogEntries(TestSupport::ReadFile(path), name), (Entries{"both\n", "one left\n", "after\n"}));
    EXPECT_TRUE(ChildrenOfThisProcess().empty());
    EXPECT_EQ(DescriptorsOf(getpid()), held);
  }
}

// A program that crashes while output is passed on loses nothing of what it wrote to standard error.
TEST(SystemLog, LibraryOutputPassedOnSurvivesACrash) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  TestSupport::TempDir folder;
  const std::string path = folder / "err";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (file < 0 || dup2(file, STDERR_FILENO) < 0) _exit(126);
    signal(SIGABRT, SIG_DFL);
    const Platform::LibraryOutputAsEntries passedOn;
    for (int i = 0; i < 1000; ++i) {
      const std::string line = "dump " + std::to_string(i) + "\n";
      (void)!write(STDERR_FILENO, line.data(), line.size());
    }
    (void)!write(STDERR_FILENO, "last words", 10);
    std::abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The forwarder ends once the last writer has gone, just after the crash.
  std::optional<Entries> entries;
  for (int waited = 0; waited < 500; ++waited) {
    entries = TestSupport::LogEntries(TestSupport::ReadFile(path), name);
    if (entries && !entries->empty() && entries->back() == "last words\n") break;
    usleep(10 * 1000);
  }
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1001u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ((*entries)[static_cast<std::size_t>(i)], "dump " + std::to_string(i) + "\n");
  EXPECT_EQ(entries->back(), "last words\n");
}

std::string PipeName(int fd) {
  struct stat status {};
  fstat(fd, &status);
  return "pipe:[" + std::to_string(status.st_ino) + "]";
}

// A kernel that refuses close_range, as kernels before it had it (ENOSYS) or a seccomp profile does
// (EPERM): this process and everything it starts get `error` for it. False when it cannot be set up.
bool RefuseCloseRange(int error) {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// The forwarder holds what it reads, the log and what tells it of its program's end, and nothing else of
// its program's: not the pipe's write end (it would never end), not the caller's standard output (whoever
// reads that to its end would wait for it) nor any other descriptor the program was given; and it has
// ended and been waited for when the passing on ends. Also where the kernel refuses close_range. It goes
// by its program's name where processes are listed.
TEST(SystemLog, LibraryOutputForwarderHoldsNothingOfItsProgram) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  for (const int refusal : {0, ENOSYS, EPERM}) {
    SCOPED_TRACE("close_range refused with " + std::to_string(refusal));
    TestSupport::TempDir folder;
    const std::string logPath = folder / "err", reportPath = folder / "report";
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      // The caller's standard output, and a descriptor the caller passed on (not close-on-exec).
      const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
      if (log < 0 || dup2(log, STDERR_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0 || dup2(output[1], 40) < 0)
        _exit(126);
      if (refusal != 0 && !RefuseCloseRange(refusal)) _exit(125);
      std::ofstream report(reportPath);
      report << (syscall(SYS_close_range, 1000U, 1001U, 0U) == 0 ? 0 : errno) << "\n";
      {
        const Platform::LibraryOutputAsEntries passedOn;
        // Once a line is passed on, the forwarder is at work (and the loader's files are closed).
        (void)!write(STDERR_FILENO, "passed on\n", 10);
        for (int waited = 0; waited < 6000 && TestSupport::ReadFile(logPath).empty(); ++waited) usleep(10 * 1000);
        const std::set<pid_t> children = ChildrenOfThisProcess();
        report << children.size() << "\n";
        if (children.size() == 1) {
          // As `ps` and `top` show them: the program's and the forwarder's.
          for (const std::string& pid : {std::string("self"), std::to_string(*children.begin())})
            report << TestSupport::ReadFile("/proc/" + pid + "/comm");
          for (const std::string& held : DescriptorsOf(*children.begin())) report << held << "\n";
        }
      }
      report << "after the end: " << ChildrenOfThisProcess().size() << " children\n";
      report.close();
      _exit(0);
    }
    close(output[1]);
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> report = TestSupport::SplitLines(TestSupport::ReadFile(reportPath));
    ASSERT_GE(report.size(), 5u);
    EXPECT_EQ(report[0], std::to_string(refusal));  // the rig works
    EXPECT_EQ(report[1], "1");                        // one forwarder
    EXPECT_EQ(report[2], name.substr(0, 15));  // the system's name of the program
    EXPECT_EQ(report[3], report[2]);
    const std::vector<std::string> held(report.begin() + 4, report.end() - 1);
    EXPECT_EQ(held.size(), 4u) << ::testing::PrintToString(held);
    if (held.size() >= 4) {
      EXPECT_EQ(held[0].rfind("0 -> pipe:[", 0), 0u) << held[0];
      EXPECT_EQ(held[1], "1 -> /dev/null");
      EXPECT_EQ(held[2], "2 -> " + logPath);
      EXPECT_EQ(held[3].rfind("3 -> pipe:[", 0), 0u) << held[3];
    }
    for (const std::string& line : held) EXPECT_EQ(line.find(PipeName(output[0])), std::string::npos) << line;
    EXPECT_EQ(report.back(), "after the end: 0 children");
    EXPECT_EQ(TestSupport::LogEntries(TestSupport::ReadFile(logPath), name), Entries{"passed on\n"});
    close(output[0]);
  }
}

// A child started while output is passed on that keeps standard error keeps the pipe, not the forwarder:
// when the passing on ends, the forwarder has passed on what came before, ended and been waited for,
// and later entries follow; when the program crashes instead, the forwarder ends after it (whoever reads
// the log to its end is not kept waiting by the child).
TEST(SystemLog, LibraryOutputForwarderEndsWhileAChildKeepsThePipe) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  TestSupport::TempDir folder;
  const std::string path = folder / "err";
  // The child waits for a line on its standard input, then writes to its standard error.
  const auto startHolder = [](int input, pid_t* holder) {
    Platform::ChildProgram program;
    program.path = "/bin/sh";
    program.arguments = {"sh", "-c", "read line; echo late >&2"};
    program.descriptors = {{STDIN_FILENO, input}};
    return Platform::StartChild(program, holder);
  };
  {
    StandardErrorToFile redirected(path);
    int release[2];
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    pid_t holder = -1;
    {
      const Platform::LibraryOutputAsEntries passedOn;
      WriteRaw("before\n");
      ASSERT_EQ(startHolder(release[0], &holder), 0);
      WriteRaw("also before\n");
    }
    EXPECT_EQ(ChildrenOfThisProcess(), std::set<pid_t>{holder});
    Platform::SystemLog("after");
    EXPECT_EQ(TestSupport::LogEntries(TestSupport::ReadFile(path), name), (Entries{"before\n", "also before\n", "after\n"}));
    close(release[0]);
    close(release[1]);
    EXPECT_NE(Platform::WaitForChild(holder), -1);
  }
  // The program crashes; its log is a pipe read to its end.
  int log[2], release[2];
  ASSERT_EQ(pipe2(log, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    if (dup2(log[1], STDERR_FILENO) < 0) _exit(126);
    signal(SIGABRT, SIG_DFL);
    const Platform::LibraryOutputAsEntries passedOn;
    pid_t holder = -1;
    if (startHolder(release[0], &holder) != 0) _exit(125);
    (void)!write(STDERR_FILENO, "last words\n", 11);
    std::abort();
  }
  close(log[1]);
  close(release[0]);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  std::string text;
  char buffer[4096];
  for (;;) {
    // Only a guard against waiting for ever on a forwarder that outlives its program.
    pollfd readable{log[0], POLLIN, 0};
    if (poll(&readable, 1, 60 * 1000) <= 0) {
      ADD_FAILURE() << "the forwarder outlives its program while a child keeps the pipe";
      break;
    }
    const ssize_t got = read(log[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(release[1]);  // the child ends
  close(log[0]);
  EXPECT_EQ(TestSupport::LogEntries(text, name), Entries{"last words\n"}) << text;
}

// A forwarder killed while output is passed on: the lines it would have passed on are lost, and the
// end says so in one entry.
TEST(SystemLog, LibraryOutputForwarderKilledMeanwhileIsSaidOnce) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  TestSupport::TempDir folder;
  const std::string path = folder / "err";
  {
    StandardErrorToFile redirected(path);
    {
      const Platform::LibraryOutputAsEntries passedOn;
      const std::set<pid_t> children = ChildrenOfThisProcess();
      ASSERT_EQ(children.size(), 1u);
      const pid_t forwarder = *children.begin();
      ASSERT_EQ(kill(forwarder, SIGKILL), 0);
      siginfo_t ended{};
      ASSERT_EQ(waitid(P_PID, static_cast<id_t>(forwarder), &ended, WEXITED | WNOWAIT), 0);
      (void)!write(STDERR_FILENO, "lost\n", 5);
    }
    Platform::SystemLog("after");
    EXPECT_EQ(TestSupport::LogEntries(TestSupport::ReadFile(path), name),
              (Entries{"Library output was lost: the process that passed it on to the log ended early (signal 9)\n",
                       "after\n"}));
    EXPECT_TRUE(ChildrenOfThisProcess().empty());
  }
}

// Waits for the child `pid` to end, at most `seconds`: its wait status, or none when it was still running
// then (it is killed and waited for).
std::optional<int> WaitForEnd(pid_t pid, int seconds) {
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10 * 1000);
  }
  kill(pid, SIGKILL);
  (void)Platform::WaitForChild(pid);
  return std::nullopt;
}

// The forwarder's mode started by hand, as from a shell: its standard input is the caller's own (a
// terminal, shared with the shell), and nothing or something nobody writes to is on descriptor 3. It
// passes on what is there and ends, once nothing tells it of a program's end or once every writer of its
// input is gone, and leaves the caller's input as it was: blocking. Started by its path, it goes by the
// program's name where processes are listed.
TEST(SystemLog, LibraryOutputForwarderStartedByHandLeavesItsInputAsItWas) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  struct Case {
    const char* name;
    bool inputEnds;    // its writer closes it, else keeps it open
    bool heldSilent;   // descriptor 3 is a pipe whose writer is kept and writes nothing, else not open
  };
  const Case cases[] = {
      {"its input kept open, nothing on descriptor 3", false, false},
      {"its input at its end, nothing on descriptor 3", true, false},
      {"its input at its end, descriptor 3 a pipe nobody writes to", true, true},
      {"its input kept open until it runs, descriptor 3 a pipe nobody writes to", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSupport::TempDir folder;
    const std::string path = folder / "err";
    const int log = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    int input[2], silent[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(silent, O_CLOEXEC), 0);
    ASSERT_EQ(write(input[1], "typed\n", 6), 6);
    if (c.inputEnds) {
      close(input[1]);
      input[1] = -1;
    }
    Platform::ChildProgram forwarder;
    forwarder.path = Platform::ExecutablePath();
    forwarder.arguments = {Platform::ExecutablePath(), "--pass-on-library-output", name + "[1:1] "};
    forwarder.descriptors = {{STDIN_FILENO, input[0]}, {STDERR_FILENO, log}};
    if (c.heldSilent) forwarder.descriptors.push_back({3, silent[0]});
    pid_t pid = -1;
    ASSERT_EQ(Platform::StartChild(forwarder, &pid), 0);
    if (!c.inputEnds && c.heldSilent) {
      // It runs until its input ends: once it passed a line on, it has named itself.
      for (int waited = 0; waited < 6000 && TestSupport::ReadFile(path).empty(); ++waited) usleep(10 * 1000);
      EXPECT_EQ(TestSupport::ReadFile("/proc/" + std::to_string(pid) + "/comm"), name.substr(0, 15) + "\n");
      close(input[1]);
      input[1] = -1;
    }
    // Only a guard against waiting for ever on a forwarder that does not end.
    EXPECT_EQ(WaitForEnd(pid, 60), std::optional<int>(0));
    EXPECT_EQ(fcntl(input[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(TestSupport::LogEntries(TestSupport::ReadFile(path), name), Entries{"typed\n"});
    for (const int fd : {input[0], input[1], silent[0], silent[1], log})
      if (fd >= 0) close(fd);
  }
}

// Where the forwarder cannot be started (the user's process limit reached; no /proc, as in a chroot
// without one), what is written to standard error meanwhile is discarded, not written raw into the log,
// and one entry for the program says so and why.
TEST(SystemLog, LibraryOutputThatCannotBePassedOnIsDiscardedAndSaid) {
  // As root, the process limit binds only once the user is another; only root hides /proc.
  if (geteuid() != 0) GTEST_SKIP() << "the rigs need root";
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  struct Case {
    const char* name;
    bool noProc;  // else the process limit
    const char* why;
  };
  const Case cases[] = {
      {"the process limit reached", false, "Resource temporarily unavailable"},
      {"no /proc", true, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSupport::TempDir folder;
    const std::string logPath = folder / "err", reportPath = folder / "report";
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
      const int report = open(reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log < 0 || report < 0 || dup2(log, STDERR_FILENO) < 0) _exit(126);
      (void)Platform::SystemLogEntry("");  // the program's name is known from its first entry on
      bool rigWorks = false;
      if (c.noProc) {
        rigWorks = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") == 0 && access("/proc/self/exe", F_OK) != 0;
      } else {
        const rlimit none{0, 0};
        rigWorks = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
                   setrlimit(RLIMIT_NPROC, &none) == 0;
        const pid_t tried = rigWorks ? fork() : -1;
        if (tried == 0) _exit(0);
        rigWorks = rigWorks && tried < 0 && errno == EAGAIN;
      }
      (void)!write(report, rigWorks ? "rig works\n" : "rig fails\n", 10);
      // Said once for the program, however many passings on follow.
      for (int passing = 0; passing < 3; ++passing) {
        const Platform::LibraryOutputAsEntries passedOn;
        WriteRaw("refused\n2026-01-01 00:00:00 FORGED\x1B[2J\n");
      }
      Platform::SystemLog("after");
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(TestSupport::ReadFile(reportPath), "rig works\n");
    EXPECT_EQ(TestSupport::LogEntries(TestSupport::ReadFile(logPath), name),
              (Entries{std::string("Library output is not passed on to the log but discarded: the process that passes "
                                   "it on cannot be started (") +
                           c.why + ")\n",
                       "after\n"}));
  }
}

}  // namespace
