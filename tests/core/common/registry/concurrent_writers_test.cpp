// Writers of one key file in other processes and threads, and writers killed in the middle of a save.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/common/registry/registry_fixture.h"
#include "tests/support/test_support.h"

extern char** environ;

using RegistryTest::GlobalKey;
using RegistryTest::TempRoot;

namespace {

pid_t StartWriter(const TempRoot& root, const std::string& mode, const std::string& first, long count) {
  const std::string program = TestSupport::BinaryPath("tests/registry_writer");
  const std::string countText = std::to_string(count);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(root.path().c_str()),
                             const_cast<char*>(mode.c_str()), const_cast<char*>(first.c_str()),
                             const_cast<char*>(countText.c_str()), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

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
  TempRoot root;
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
        EXPECT_TRUE(Common::Registry::WriteValue(view, HKEY_LOCAL_MACHINE, GlobalKey, name.c_str(), name).IsSuccess());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ValueNames(root).size(), 120u);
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
