#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/file/file_errors.h"
#include "core/file/unix/posix_dir.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

// The tests poll a folder about every 20 ms instead of every second.
constexpr unsigned TestPollPeriod = 20;
// How long a change that must not be reported is given: many polls of every watched folder.
constexpr auto QuietPeriod = std::chrono::milliseconds(10 * TestPollPeriod);
// Generous: a change is normally reported within a few polls.
constexpr auto ReportLimit = 20s;

// Counts its callbacks; `onChange` runs inside each one, on the polling thread.
class Receiver : public i_dir::notification {
 public:
  // `destroyed` is set when the last reference goes, which may be on the polling thread.
  explicit Receiver(std::shared_ptr<std::atomic<bool>> destroyed = nullptr) : destroyed_(std::move(destroyed)) {}

  void OnChange(i_dir* folder) override {
    std::function<void(i_dir*)> action;
    {
      std::lock_guard<std::mutex> hold(lock_);
      paths_.push_back(folder && folder->FullPath() ? Common::ToUtf8(folder->FullPath()) : std::string());
      action = onChange;
    }
    if (action) action(folder);
    changed_.notify_all();
  }

  std::size_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return paths_.size();
  }
  bool WaitForCount(std::size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, ReportLimit, [&] { return paths_.size() >= count; });
  }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> hold(lock_);
    return paths_;
  }

  std::function<void(i_dir*)> onChange;

 protected:
  ~Receiver() override {
    if (destroyed_) *destroyed_ = true;
  }

 private:
  std::shared_ptr<std::atomic<bool>> destroyed_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> paths_;
};

// Releases the creator's reference.
struct ReleaseReceiver {
  void operator()(Receiver* r) const { r->Release(); }
};
using ReceiverRef = std::unique_ptr<Receiver, ReleaseReceiver>;

timespec ModificationTime(const std::string& folder) {
  struct stat status = {};
  ::stat(folder.c_str(), &status);
  return status.st_mtim;
}

// Makes the entry `name` in `folder` so that the folder's modification time changes: the file
// system's clock moves in ticks, and an entry made in the tick of the last change would not show.
void Touch(const std::string& folder, const std::string& name) {
  const timespec before = ModificationTime(folder);
  const std::string path = folder + "/" + name;
  TestSupport::WriteFile(path, "x");
  for (;;) {
    const timespec after = ModificationTime(folder);
    if (after.tv_sec != before.tv_sec || after.tv_nsec != before.tv_nsec) return;
    std::this_thread::sleep_for(1ms);
    ::unlink(path.c_str());
    TestSupport::WriteFile(path, "x");
  }
}

std::shared_ptr<std::atomic<bool>> Flag() { return std::make_shared<std::atomic<bool>>(false); }

// The polling thread drops its own reference just after a callback returns.
bool WaitForFlag(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + ReportLimit;
  while (!flag && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return flag;
}

std::uint64_t Polls() { return NotificationDetail::Polls.load(std::memory_order_acquire); }

// Waits until the thread has looked at `count` more folders, so that with n folders watched,
// 2 * n polls give every one of them its first poll (which only records where it stands).
bool WaitForPolls(std::uint64_t count) {
  const std::uint64_t target = Polls() + count;
  const auto deadline = std::chrono::steady_clock::now() + ReportLimit;
  while (Polls() < target && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return Polls() >= target;
}

class FolderNotification : public testing::Test {
 protected:
  void SetUp() override { NotificationDetail::PollPeriod = TestPollPeriod; }
  // The owner of the watches stops the thread, as a program does before it ends.
  void TearDown() override {
    posix_dir::StopNotification();
    NotificationDetail::PollPeriod = 1000;
  }
};

TEST_F(FolderNotification, FirstPollOnlyRecordsThenOneCallbackPerChangeUntilResumed) {
  TestSupport::TempDir dir;
  ReceiverRef receiver{new Receiver};
  posix_dir folder(dir.path());
  folder.LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
  folder.EnableNotification(receiver.get());
  EXPECT_FALSE(folder.HasError());

  ASSERT_TRUE(WaitForPolls(2));
  EXPECT_EQ(receiver->Count(), 0u) << "the first poll only records the modification time";

  Touch(dir.path(), "a");
  ASSERT_TRUE(receiver->WaitForCount(1));
  EXPECT_EQ(receiver->Paths()[0], dir.path() + "/") << "the callback's folder is on the watched path";

  // Until resumed, further changes are not reported.
  Touch(dir.path(), "b");
  std::this_thread::sleep_for(QuietPeriod);
  EXPECT_EQ(receiver->Count(), 1u);

  // The change made meanwhile is reported once the watch is resumed.
  folder.ResumeNotification();
  ASSERT_TRUE(receiver->WaitForCount(2));

  folder.EnableNotification(nullptr);
  EXPECT_FALSE(folder.HasError());
  folder.ResumeNotification();  // no watch: nothing to resume
  Touch(dir.path(), "c");
  std::this_thread::sleep_for(QuietPeriod);
  EXPECT_EQ(receiver->Count(), 2u);
}

TEST_F(FolderNotification, RemovalAndReturnOfTheFolderAreReported) {
  TestSupport::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  ReceiverRef receiver{new Receiver};
  // Re-armed from inside the callback, on the temporary folder it is given.
  receiver->onChange = [](i_dir* folder) { folder->ResumeNotification(); };
  posix_dir folder(dir / "sub");
  folder.EnableNotification(receiver.get());
  ASSERT_TRUE(WaitForPolls(2));

  ASSERT_EQ(::rmdir((dir / "sub").c_str()), 0);
  ASSERT_TRUE(receiver->WaitForCount(1));
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_TRUE(receiver->WaitForCount(2));
  Touch(dir / "sub", "file");
  ASSERT_TRUE(receiver->WaitForCount(3));
}

TEST_F(FolderNotification, TheRegisteringFolderMayGoDuringTheCallback) {
  TestSupport::TempDir dir;
  auto destroyed = Flag();
  auto* receiver = new Receiver(destroyed);
  auto* folder = new posix_dir(dir.path());
  std::mutex lock;
  receiver->onChange = [&](i_dir* temporary) {
    std::lock_guard<std::mutex> hold(lock);
    // The watch now lives on in the temporary folder only, re-armed on its own copy of the path.
    delete folder;
    folder = nullptr;
    temporary->ResumeNotification();
  };
  folder->EnableNotification(receiver);
  receiver->Release();  // the node holds the receiver now
  ASSERT_TRUE(WaitForPolls(2));

  Touch(dir.path(), "a");
  // When the callback's temporary folder goes, the node and its hold on the receiver go too. The
  // receiver is not ours any more, so only the flag tells that the callback has come and gone.
  EXPECT_TRUE(WaitForFlag(*destroyed));
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(folder, nullptr);
}

TEST_F(FolderNotification, RegisteringTheSameReceiverAgainKeepsIt) {
  TestSupport::TempDir dir;
  auto destroyed = Flag();
  auto* receiver = new Receiver(destroyed);
  auto otherDestroyed = Flag();
  {
    posix_dir folder(dir.path());
    folder.EnableNotification(receiver);
    receiver->Release();  // only the watch holds it
    folder.EnableNotification(receiver);
    ASSERT_FALSE(*destroyed);
    ASSERT_TRUE(WaitForPolls(2));
    Touch(dir.path(), "a");
    ASSERT_TRUE(receiver->WaitForCount(1));

    // Another receiver replaces it, and the first is released.
    auto* other = new Receiver(otherDestroyed);
    folder.EnableNotification(other);
    EXPECT_TRUE(WaitForFlag(*destroyed));
    other->Release();
    EXPECT_FALSE(*otherDestroyed);
    folder.ResumeNotification();
    Touch(dir.path(), "b");
    ASSERT_TRUE(other->WaitForCount(1));
    // Destroying the folder ends the watch.
  }
  EXPECT_TRUE(WaitForFlag(*otherDestroyed));
}

TEST_F(FolderNotification, SeveralFoldersAreWatchedInTurn) {
  TestSupport::TempDir dir;
  std::vector<std::unique_ptr<posix_dir>> folders;
  std::vector<ReceiverRef> receivers;
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0);
    folders.emplace_back(new posix_dir(dir / name));
    receivers.emplace_back(new Receiver);
    folders.back()->EnableNotification(receivers.back().get());
  }
  ASSERT_TRUE(WaitForPolls(2 * 3));
  for (const char* name : {"a", "b", "c"}) Touch(dir / name, "1");
  for (auto& receiver : receivers) ASSERT_TRUE(receiver->WaitForCount(1));

  // The middle one leaves the ring while the others are watched again.
  folders[1]->EnableNotification(nullptr);
  folders[0]->ResumeNotification();
  folders[2]->ResumeNotification();
  for (const char* name : {"a", "b", "c"}) Touch(dir / name, "2");
  ASSERT_TRUE(receivers[0]->WaitForCount(2));
  ASSERT_TRUE(receivers[2]->WaitForCount(2));
  std::this_thread::sleep_for(QuietPeriod);
  EXPECT_EQ(receivers[1]->Count(), 1u);
  EXPECT_EQ(receivers[0]->Paths()[0], dir / "a/");
  EXPECT_EQ(receivers[2]->Paths()[1], dir / "c/");
}

TEST_F(FolderNotification, StoppingLeavesTheWatchesToTheNextThread) {
  TestSupport::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "b").c_str(), 0755), 0);
  ReceiverRef first{new Receiver};
  ReceiverRef second{new Receiver};
  posix_dir a(dir / "a"), b(dir / "b");
  posix_dir::StopNotification();  // none runs: nothing to stop
  a.EnableNotification(first.get());
  ASSERT_TRUE(WaitForPolls(2));

  // Stopped with a folder still watched: no report, no wait for the watch to end.
  testing::internal::CaptureStderr();
  posix_dir::StopNotification();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::uint64_t polls = Polls();
  Touch(dir / "a", "1");
  std::this_thread::sleep_for(QuietPeriod);
  EXPECT_EQ(Polls(), polls);
  EXPECT_EQ(first->Count(), 0u);

  // A new watch starts a thread again, which also takes up the first folder where it stood. The
  // second receiver stops the thread from inside its callback: it ends when the callback returns.
  second->onChange = [](i_dir*) { posix_dir::StopNotification(); };
  b.EnableNotification(second.get());
  ASSERT_TRUE(first->WaitForCount(1));
  ASSERT_TRUE(WaitForPolls(2 * 2));
  Touch(dir / "b", "1");
  ASSERT_TRUE(second->WaitForCount(1));
  a.ResumeNotification();
  Touch(dir / "a", "2");
  std::this_thread::sleep_for(QuietPeriod);
  EXPECT_EQ(first->Count(), 1u);
  b.EnableNotification(second.get());  // the same receiver again: a thread starts
  ASSERT_TRUE(first->WaitForCount(2));
}

TEST_F(FolderNotification, DisablingAFolderNeverWatchedOnlyClearsTheError) {
  TestSupport::TempDir dir;
  posix_dir folder(dir.path());
  folder.LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
  folder.EnableNotification(nullptr);
  EXPECT_FALSE(folder.HasError());
}

}  // namespace
