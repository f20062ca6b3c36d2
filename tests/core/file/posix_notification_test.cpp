#include <gtest/gtest.h>
#include <sys/stat.h>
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

// Longer than the polling period of one watched folder (one second), so that a change made before
// it has been looked at.
constexpr auto QuietPeriod = 1500ms;
// Generous: a change is normally reported within a second.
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

void Touch(const std::string& path) { TestSupport::WriteFile(path, "x"); }

std::shared_ptr<std::atomic<bool>> Flag() { return std::make_shared<std::atomic<bool>>(false); }

// The polling thread drops its own reference just after a callback returns.
bool WaitForFlag(const std::atomic<bool>& flag) {
  for (int i = 0; i < 400 && !flag; ++i) std::this_thread::sleep_for(50ms);
  return flag;
}

TEST(FolderNotification, FirstPollOnlyRecordsThenOneCallbackPerChangeUntilResumed) {
  TestSupport::TempDir dir;
  ReceiverRef receiver{new Receiver};
  posix_dir folder(dir.path());
  folder.LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
  folder.EnableNotification(receiver.get());
  EXPECT_FALSE(folder.HasError());

  std::this_thread::sleep_for(QuietPeriod);
  EXPECT_EQ(receiver->Count(), 0u) << "the first poll only records the modification time";

  Touch(dir / "a");
  ASSERT_TRUE(receiver->WaitForCount(1));
  EXPECT_EQ(receiver->Paths()[0], dir.path() + "/") << "the callback's folder is on the watched path";

  // Until resumed, further changes are not reported.
  Touch(dir / "b");
  std::this_thread::sleep_for(QuietPeriod);
  EXPECT_EQ(receiver->Count(), 1u);

  // The change made meanwhile is reported once the watch is resumed.
  folder.ResumeNotification();
  ASSERT_TRUE(receiver->WaitForCount(2));

  folder.EnableNotification(nullptr);
  EXPECT_FALSE(folder.HasError());
  folder.ResumeNotification();  // no watch: nothing to resume
  Touch(dir / "c");
  std::this_thread::sleep_for(QuietPeriod);
  EXPECT_EQ(receiver->Count(), 2u);
}

TEST(FolderNotification, RemovalAndReturnOfTheFolderAreReported) {
  TestSupport::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  ReceiverRef receiver{new Receiver};
  // Re-armed from inside the callback, on the temporary folder it is given.
  receiver->onChange = [](i_dir* folder) { folder->ResumeNotification(); };
  posix_dir folder(dir / "sub");
  folder.EnableNotification(receiver.get());
  std::this_thread::sleep_for(QuietPeriod);

  ASSERT_EQ(::rmdir((dir / "sub").c_str()), 0);
  ASSERT_TRUE(receiver->WaitForCount(1));
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_TRUE(receiver->WaitForCount(2));
  Touch(dir / "sub/file");
  ASSERT_TRUE(receiver->WaitForCount(3));
}

TEST(FolderNotification, TheRegisteringFolderMayGoDuringTheCallback) {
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
  std::this_thread::sleep_for(QuietPeriod);

  Touch(dir / "a");
  // When the callback's temporary folder goes, the node and its hold on the receiver go too. The
  // receiver is not ours any more, so only the flag tells that the callback has come and gone.
  EXPECT_TRUE(WaitForFlag(*destroyed));
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(folder, nullptr);
}

TEST(FolderNotification, RegisteringTheSameReceiverAgainKeepsIt) {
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
    std::this_thread::sleep_for(QuietPeriod);
    Touch(dir / "a");
    ASSERT_TRUE(receiver->WaitForCount(1));

    // Another receiver replaces it, and the first is released.
    auto* other = new Receiver(otherDestroyed);
    folder.EnableNotification(other);
    EXPECT_TRUE(WaitForFlag(*destroyed));
    other->Release();
    EXPECT_FALSE(*otherDestroyed);
    folder.ResumeNotification();
    Touch(dir / "b");
    ASSERT_TRUE(other->WaitForCount(1));
    // Destroying the folder ends the watch.
  }
  EXPECT_TRUE(WaitForFlag(*otherDestroyed));
}

TEST(FolderNotification, SeveralFoldersAreWatchedInTurn) {
  TestSupport::TempDir dir;
  std::vector<std::unique_ptr<posix_dir>> folders;
  std::vector<ReceiverRef> receivers;
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0);
    folders.emplace_back(new posix_dir(dir / name));
    receivers.emplace_back(new Receiver);
    folders.back()->EnableNotification(receivers.back().get());
  }
  // The first poll of "a" may come while it is alone, with a wait of a second after it; the
  // others are first polled after that.
  std::this_thread::sleep_for(2 * QuietPeriod);
  for (const char* name : {"a", "b", "c"}) Touch(dir / name + "/1");
  for (auto& receiver : receivers) ASSERT_TRUE(receiver->WaitForCount(1));

  // The middle one leaves the ring while the others are watched again.
  folders[1]->EnableNotification(nullptr);
  folders[0]->ResumeNotification();
  folders[2]->ResumeNotification();
  for (const char* name : {"a", "b", "c"}) Touch(dir / name + "/2");
  ASSERT_TRUE(receivers[0]->WaitForCount(2));
  ASSERT_TRUE(receivers[2]->WaitForCount(2));
  std::this_thread::sleep_for(QuietPeriod);
  EXPECT_EQ(receivers[1]->Count(), 1u);
  EXPECT_EQ(receivers[0]->Paths()[0], dir / "a/");
  EXPECT_EQ(receivers[2]->Paths()[1], dir / "c/");
}

TEST(FolderNotification, DisablingAFolderNeverWatchedOnlyClearsTheError) {
  TestSupport::TempDir dir;
  posix_dir folder(dir.path());
  folder.LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
  folder.EnableNotification(nullptr);
  EXPECT_FALSE(folder.HasError());
}

}  // namespace
