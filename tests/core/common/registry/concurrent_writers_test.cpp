// Writers of one key file in other processes and threads, and writers killed in the middle of a save.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/linex/filelock.h"
#include "tests/core/common/registry/registry_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

using RegistryTest::GlobalKey;
using RegistryTest::StartWriter;
using RegistryTest::TempRoot;
using RegistryTest::Wait;

namespace {

std::vector<std::u16string> ValueNames(const TempRoot& root) {
  std::vector<std::u16string> names;
  std::unique_ptr<Common::RegKey> key;
  EXPECT_TRUE(root.Open(GlobalKey, key).IsSuccess());
  if (!key) return names;
  for (auto it = key->GetValues(); it->Valid(); it->Next()) {
    std::u16string name;
    EXPECT_TRUE(it->GetValue()->GetName(name).IsSuccess());
    names.push_back(name);
  }
  return names;
}

TEST(ConcurrentWriters, TwoProcessesKeepEveryValue) {
  TempRoot root(RegistryTest::Storage::Memory);
  const pid_t a = StartWriter(root, "values", "a", 200);
  const pid_t b = StartWriter(root, "values", "b", 200);
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);
  const std::vector<std::u16string> names = ValueNames(root);
  EXPECT_EQ(names.size(), 400u);
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < 200; ++i) {
      const std::u16string name = Common::FromUtf8(prefix + std::to_string(i));
      EXPECT_EQ(root.Text(GlobalKey, name.c_str()), name);
    }
  }
}

TEST(ConcurrentWriters, ThreadsOfOneProcessKeepEveryValue) {
  TempRoot root;
  std::vector<std::thread> threads;
  for (const char* prefix : {"x", "y", "z"}) {
    threads.emplace_back([&root, prefix] {
      // Folder objects belong to one thread each.
      std::unique_ptr<rio_dir> folder = RegistryTest::OpenFolder(root.path());
      const auto view = [&folder](std::unique_ptr<Common::RegKey>& key, Common::RegRoot handle) {
        return Common::Registry::CreateRegistryOnFolder(key, handle, folder.get());
      };
      for (int i = 0; i < 40; ++i) {
        const std::u16string name = Common::FromUtf8(prefix + std::to_string(i));
        const Common::Error error =
            Common::Registry::WriteValue(view, HKEY_LOCAL_MACHINE, GlobalKey, name.c_str(), name);
        EXPECT_TRUE(error.IsSuccess()) << Common::ToUtf8(name) << ": 0x" << std::hex << error.GetCode() << " "
                                       << Common::ToUtf8(error.GetText()) << " " << std::dec
                                       << RegistryTest::PosixReason(error);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ValueNames(root).size(), 120u);
}

TEST(ConcurrentWriters, ReadersFindAnUnchangedValueWhileTwoWritersRewriteAnother) {
  TempRoot root(RegistryTest::Storage::Memory);
  ASSERT_TRUE(root.Write(GlobalKey, u"stable", std::u16string(u"s")).IsSuccess());
  ASSERT_TRUE(root.Write(GlobalKey, u"counter", std::uint32_t{0}).IsSuccess());
  const pid_t a = StartWriter(root, "counter", "1", 500);
  const pid_t b = StartWriter(root, "counter", "100001", 500);
  const pid_t reader = StartWriter(root, "read", "stable", 500);
  // Every call of each process succeeded: no read found the value missing, no save gave up.
  EXPECT_EQ(Wait(reader), 0);
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);
  EXPECT_EQ(root.Text(GlobalKey, u"stable"), u"s");
  Common::RegVariant counter;
  ASSERT_TRUE(root.Read(GlobalKey, u"counter", counter).IsSuccess());
  const std::uint32_t last = boost::get<std::uint32_t>(counter);
  EXPECT_TRUE(last == 500 || last == 100500) << last;
}

// The 32-bit "counter" of the key file, read by xmllint: -1 when the file does not parse.
long long StoredCounter(const TempRoot& root) {
  int status = -1;
  std::string out = TestSupport::RunCommand(
      "xmllint --xpath 'string(/registry/value[@name=\"counter\"])' " + TestSupport::ShellQuote(root.KeyFile("Global")),
      &status);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (status != 0 || out.size() < 3 || out.front() != '"' || out.back() != '"') return -1;
  return std::stoll(out.substr(1, out.size() - 2));
}

TEST(ConcurrentWriters, AWriterKilledAtAnyPointLeavesTheOldOrTheNewValue) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"counter", std::uint32_t{0}).IsSuccess());
  std::mt19937 random(2024);
  long long last = 0;
  const long perRound = 50;
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = StartWriter(root, "counter", std::to_string(last + 1), perRound);
    const timespec pause = {0, static_cast<long>(random() % 20000000)};
    ::nanosleep(&pause, nullptr);
    ::kill(pid, SIGKILL);
    Wait(pid);
    const long long stored = StoredCounter(root);
    ASSERT_NE(stored, -1) << "round " << round << ": the key file does not parse";
    // The value of the last completed save, or of the save that was cut short.
    EXPECT_GE(stored, last) << "round " << round;
    EXPECT_LE(stored, last + perRound) << "round " << round;
    last = stored;
  }
  // Whatever a killed save left beside the key file, the next save goes through.
  ASSERT_TRUE(root.Write(GlobalKey, u"counter", std::uint32_t{424242}).IsSuccess());
  EXPECT_EQ(StoredCounter(root), 424242);
}

}  // namespace

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

TEST(ConcurrentWriters, WritersKilledInTheirSavesLeaveNoSideFileAsAKey) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"counter", std::uint32_t{0}).IsSuccess());
  const std::string file = root.KeyFile("Global");
  const std::string tmp = file + ".tmp";
  // A hundred kills, then more until one leaves its ".tmp" file behind.
  int round = 0;
  for (; round < 100 || !Exists(tmp); ++round) {
    ASSERT_LT(round, 400) << "no kill hit a save between its \".tmp\" file and the rename";
    const ino_t before = Inode(file);
    const pid_t pid = StartWriter(root, "counter", std::to_string(round * 1000000), 1000000);
    // Once a save of this writer went through, the next one is under way; every other round also
    // waits for that save's ".tmp" file, so a busy machine still sees kills inside the window.
    while (Inode(file) == before && !Ended(pid)) ::sched_yield();
    if (round % 2 == 1) {
      while (!Exists(tmp) && !Ended(pid)) ::sched_yield();
    }
    ::kill(pid, SIGKILL);
    Wait(pid);
  }
  std::unique_ptr<Common::RegKey> mount;
  ASSERT_TRUE(root.Open(u"Software\\Orvelin", mount).IsSuccess());
  std::vector<std::string> names;
  for (auto it = mount->GetSubkeys(); it->Valid(); it->Next()) {
    std::u16string name;
    std::unique_ptr<Common::RegKey> key = it->GetKey();
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->GetName(name).IsSuccess());
    names.push_back(Common::ToUtf8(name));
  }
  EXPECT_EQ(names, std::vector<std::string>{"Global"});
  mount.reset();
  ASSERT_TRUE(root.Write(GlobalKey, u"counter", std::uint32_t{424242}).IsSuccess());
  EXPECT_EQ(StoredCounter(root), 424242);
  EXPECT_FALSE(Exists(tmp));
}

// Whether another process waits for a lock on the file of inode `inode` (the system's list of locks).
bool SomeoneWaitsFor(ino_t inode) {
  std::ifstream table("/proc/locks");
  const std::string suffix = ":" + std::to_string(inode);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    const auto arrow = std::find(words.begin(), words.end(), "->");
    if (arrow == words.end() || words.end() - arrow < 7) continue;
    const std::string& device = *(arrow + 5);
    if (device.size() > suffix.size() && device.compare(device.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

// Another process that keeps the key file locked, and replaces it each time someone waits for the
// lock (keep_replacing.py).
class KeepReplacing {
 public:
  KeepReplacing(const std::string& file, int rounds)
      : script_({TestSupport::PythonPath(), "-S",
                 TestSupport::SourcePath("tests/core/common/registry/keep_replacing.py"), file,
                 std::to_string(rounds)}),
        locked_(script_.ReadLine() == "locked") {}
  bool Locked() const { return locked_; }
  // Ends it; the number of times it replaced the file.
  int Stop() {
    script_.Send("stop");
    const std::string count = script_.ReadLine();
    EXPECT_EQ(script_.Wait(), 0);
    return count.empty() ? -1 : std::stoi(count);
  }

 private:
  TestSupport::ChildProcess script_;
  bool locked_;
};

TEST(ConcurrentWriters, AReaderDoesNotWaitForTheLockOfABusyKeyFile) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"stable", std::u16string(u"s")).IsSuccess());
  KeepReplacing busy(root.KeyFile("Global"), 150);
  ASSERT_TRUE(busy.Locked());
  EXPECT_EQ(root.Text(GlobalKey, u"stable"), u"s");
  EXPECT_EQ(busy.Stop(), 0) << "the reader waited for the lock";
}

TEST(ConcurrentWriters, ASaveWaitsOutAKeyFileReplacedAgainAndAgain) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  KeepReplacing busy(root.KeyFile("Global"), 250);
  ASSERT_TRUE(busy.Locked());
  // Each time it gets the lock, the file has been replaced and is locked again; after the last
  // replacement the other process lets go.
  const Common::Error error = root.Write(GlobalKey, u"b", std::u16string(u"2"));
  EXPECT_TRUE(error.IsSuccess()) << std::hex << error.GetCode();
  EXPECT_EQ(busy.Stop(), 250);
  EXPECT_EQ(root.Text(GlobalKey, u"a"), u"1");
  EXPECT_EQ(root.Text(GlobalKey, u"b"), u"2");
}

TEST(ConcurrentWriters, ASaveRefusedToAvoidADeadlockTriesAgain) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  // This process holds a byte of another file that the other process will wait for.
  const std::string other = root.path() + "/other";
  TestSupport::WriteFile(other, "x");
  const int fd = LinuxExOpen(other.c_str(), O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  struct flock byte = {};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_len = 1;
  ASSERT_EQ(LinuxExRangeLock(fd, F_SETLK, &byte), 0);
  TestSupport::ChildProcess partner({TestSupport::PythonPath(), "-S",
                                     TestSupport::SourcePath("tests/core/common/registry/deadlock_partner.py"),
                                     root.KeyFile("Global"), other, "2"});
  ASSERT_EQ(partner.ReadLine(), "locked");
  const ino_t waitedFor = Inode(other);
  while (!SomeoneWaitsFor(waitedFor)) ::sched_yield();
  // Waiting for the key file now would close the cycle: refused until the other process gives up.
  const Common::Error error = root.Write(GlobalKey, u"b", std::u16string(u"2"));
  EXPECT_TRUE(error.IsSuccess()) << std::hex << error.GetCode();
  EXPECT_EQ(partner.ReadLine(), "gave up");
  EXPECT_EQ(partner.Wait(), 0);
  EXPECT_EQ(LinuxExClose(fd), 0);
  EXPECT_EQ(root.Text(GlobalKey, u"b"), u"2");
}

}  // namespace
