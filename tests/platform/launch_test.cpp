// The one launcher of platform/: what a child gets of this process (descriptors, signal state, user),
// read from the outside in /proc while the child waits, and the starts that fail as a whole.

#include "platform/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using Platform::ChildProgram;
using Platform::NullDevice;

// What the process `pid` holds: each descriptor's target, and the lines of its status that say its
// blocked and ignored signals, its parent and its user and group ids.
struct Seen {
  std::map<int, std::string> descriptors;
  std::map<std::string, std::string> status;
};

Seen Inspect(pid_t pid) {
  Seen seen;
  const std::string proc = "/proc/" + std::to_string(pid);
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    seen.descriptors[std::stoi(entry.path().filename())] = error ? "?" : target.string();
  }
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    if (name == "SigBlk" || name == "SigIgn" || name == "PPid" || name == "Uid" || name == "Gid" || name == "Groups")
      seen.status[name] = line.substr(colon + 1 + line.substr(colon + 1).find_first_not_of('\t'));
  }
  return seen;
}

// Waits until the child `pid` sleeps: its program is loaded and holds nothing but what it was given.
void AwaitSleep(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  for (int i = 0; i < 2000; ++i) {
    const std::string call = TestSupport::ReadFile(path);
    if (call.rfind("230 ", 0) == 0 || call.rfind("35 ", 0) == 0) return;  // clock_nanosleep, nanosleep
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the child does not sleep";
}

// A child that waits for this test: "sleep", started with `program`'s settings; its id.
pid_t StartSleeper(ChildProgram program) {
  program.path = "/bin/sleep";
  program.arguments = {"sleep", "60"};
  pid_t pid = -1;
  EXPECT_EQ(Platform::StartChild(program, &pid), 0);
  if (pid > 0) AwaitSleep(pid);
  return pid;
}

void End(pid_t pid) {
  kill(pid, SIGKILL);
  EXPECT_NE(Platform::WaitForChild(pid), -1);
}

TEST(Launch, TheChildHoldsOnlyTheDescriptorsItIsGiven) {
  TestSupport::TempDir dir;
  // Two files the child gets crossed over (each one's number is the other's place), and one it must not see.
  const int a = open((dir / "a").c_str(), O_WRONLY | O_CREAT, 0644);
  const int b = open((dir / "b").c_str(), O_WRONLY | O_CREAT, 0644);
  const int hidden = open((dir / "hidden").c_str(), O_WRONLY | O_CREAT, 0644);  // inheritable
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(hidden, 0);
  ChildProgram program;
  program.descriptors = {{STDIN_FILENO, NullDevice}, {STDOUT_FILENO, a}, {a, b}, {b, a}};
  const pid_t pid = StartSleeper(program);
  ASSERT_GT(pid, 0);
  const Seen seen = Inspect(pid);
  End(pid);
  std::map<int, std::string> expected = {{STDIN_FILENO, "/dev/null"},
                                         {STDOUT_FILENO, dir / "a"},
                                         {a, dir / "b"},
                                         {b, dir / "a"}};
  char own[64];
  const ssize_t length = readlink("/proc/self/fd/2", own, sizeof own - 1);
  ASSERT_GT(length, 0);
  expected[STDERR_FILENO] = std::string(own, static_cast<std::size_t>(length));  // not named: this process's
  EXPECT_EQ(seen.descriptors, expected);
  for (const int fd : {a, b, hidden}) close(fd);
}

// The child's signals are its own: whatever this thread blocks or this process ignores.
TEST(Launch, TheChildStartsWithAnEmptyMaskAndDefaultActions) {
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &previous), 0);
  const pid_t pid = StartSleeper({});
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGHUP, &previous, nullptr);
  ASSERT_GT(pid, 0);
  const Seen seen = Inspect(pid);
  End(pid);
  EXPECT_EQ(seen.status.at("SigBlk"), "0000000000000000");
  EXPECT_EQ(seen.status.at("SigIgn"), "0000000000000000");
}

TEST(Launch, AStartThatCannotBeMadeAsAskedIsNotMade) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "plain", "#!/bin/sh\ntouch \"$0.ran\"\n");  // not executable
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::pair<int, int>> descriptors;
    int error;
  };
  const Case cases[] = {
      {"missing program", dir / "missing", {}, ENOENT},
      {"not executable", dir / "plain", {}, EACCES},
      {"a source that is not open", "/bin/sh", {{STDOUT_FILENO, 987}}, EBADF},
      {"a negative place", "/bin/sh", {{-3, NullDevice}}, EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProgram program;
    program.path = c.path;
    program.arguments = {c.path, "-c", "touch \"$0\"", dir / "ran"};
    program.descriptors = c.descriptors;
    pid_t pid = 123;
    EXPECT_EQ(Platform::StartChild(program, &pid), c.error);
    EXPECT_EQ(pid, -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
    EXPECT_FALSE(std::filesystem::exists(dir / "plain.ran"));
  }
}

// A user's child of a root process: the user's ids for good, "/dev/null" on 0-2 whatever was asked,
// nothing else.
TEST(Launch, AChildRunAsAnotherUserGetsNothingOfOurs) {
  if (geteuid() != 0) GTEST_SKIP() << "changing the user needs root";
  TestSupport::TempDir dir;
  const int log = open((dir / "log").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(log, 0);
  ChildProgram program;
  program.descriptors = {{STDERR_FILENO, log}, {7, log}};
  program.user = ChildProgram::User{65534, 65534, {65534}};
  const pid_t pid = StartSleeper(program);
  ASSERT_GT(pid, 0);
  const Seen seen = Inspect(pid);
  End(pid);
  close(log);
  EXPECT_EQ(seen.descriptors,
            (std::map<int, std::string>{{STDIN_FILENO, "/dev/null"}, {STDOUT_FILENO, "/dev/null"}, {STDERR_FILENO, "/dev/null"}}));
  EXPECT_EQ(seen.status.at("Uid"), "65534\t65534\t65534\t65534");
  EXPECT_EQ(seen.status.at("Gid"), "65534\t65534\t65534\t65534");
  EXPECT_EQ(seen.status.at("Groups"), "65534 ");
  EXPECT_EQ(seen.status.at("SigIgn"), "0000000000000000");
  EXPECT_EQ(seen.status.at("SigBlk"), "0000000000000000");
}

// A detached child is left to the system: it runs on, and this process is not its parent.
TEST(Launch, ADetachedChildIsNotThisProcesssChild) {
  TestSupport::TempDir dir;
  ChildProgram program;
  program.path = "/bin/sh";
  program.arguments = {"sh", "-c", "echo $$ >\"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 60", dir / "pid"};
  program.detached = true;
  pid_t pid = -1;
  ASSERT_EQ(Platform::StartChild(program, &pid), 0);
  EXPECT_EQ(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(dir / "pid") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(dir / "pid"));
  const pid_t detached = std::stoi(TestSupport::ReadFile(dir / "pid"));
  AwaitSleep(detached);
  const Seen seen = Inspect(detached);
  kill(detached, SIGKILL);
  EXPECT_NE(seen.status.at("PPid"), std::to_string(getpid()));
}

}  // namespace
