/*
 * Checks the range locks of posix_file and what becomes of its descriptor, mostly by comparing the
 * locks that LockObserver sees on the path. Each test starts with a new file of 100 bytes and
 * opens it through LinuxExOpen; the posix_file then owns the descriptor. Two opens of one path
 * count as separate lock owners, even within this process. A failed lock stays in LastError and
 * blocks further attempts until it is reset.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/file/file_errors.h"
#include "core/file/unix/posix_file.h"
#include "core/linex/filelock.h"
#include "tests/core/linex/lock_observer.h"
#include "tests/support/test_support.h"

namespace {

using LockObserver::KernelLocks;
using LockObserver::Locks;

class PosixFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "file";
    TestSupport::WriteFile(path_, std::string(100, 'x'));
  }
  std::unique_ptr<posix_file> Open(bool shared, int flags = O_RDWR) {
    // EXPECT_GE rather than ASSERT_GE, which cannot be used in a function that returns a value.
    const int fd = LinuxExOpen(path_.c_str(), flags, 0);
    EXPECT_GE(fd, 0);
    return std::make_unique<posix_file>(fd, shared);
  }

  TestSupport::TempDir dir_;
  std::string path_;
};

TEST_F(PosixFileTest, RangeLocksTakeEffectOnlyOnSharedFiles) {
  auto whole = Open(false);
  whole->LockExclusive(0, 10, false);
  whole->LockShared(20, 10, true);
  whole->Unlock(0, 10);
  EXPECT_FALSE(whole->HasError());
  // A file that is not shared accepts range calls without an error, but no lock reaches the
  // kernel.
  EXPECT_EQ(KernelLocks(path_), Locks{});

  auto a = Open(true), b = Open(true);
  a->LockExclusive(0, 10, false);
  b->LockShared(20, 10, true);
  EXPECT_FALSE(a->HasError());
  EXPECT_FALSE(b->HasError());
  // Calls take a start and a length, the list shows first and last byte: 20 and 10 become 20 to
  // 29.
  EXPECT_EQ(KernelLocks(path_), (Locks{"READ 20 29", "WRITE 0 9"}));
  {
    LockObserver::Probe probe(path_);
    EXPECT_EQ(probe.Test('r', 5, 1), "busy");
    EXPECT_EQ(probe.Test('r', 25, 1), "free");
    EXPECT_EQ(probe.Test('w', 25, 1), "busy");
  }
  a->Unlock(0, 10);
  EXPECT_FALSE(a->HasError());
  EXPECT_EQ(KernelLocks(path_), (Locks{"READ 20 29"}));
}

TEST_F(PosixFileTest, ARangeHeldByAnotherFileIsRefused) {
  auto a = Open(true), b = Open(true);
  a->LockShared(0, 10, false);
  // Bytes 5 to 14 overlap the held 0 to 9, and a shared lock excludes an exclusive one.
  b->LockExclusive(5, 10, false);
  EXPECT_EQ(b->LastError.GetCode(), FileError::LockError);
  EXPECT_EQ(b->LastError.GetText(), u"Failed to lock the file.");
  EXPECT_STREQ(b->LastError.GetLocation().function, "DoLockFileHandle");
  EXPECT_EQ(b->LastError.GetReason().GetNumber("code"), static_cast<std::uint64_t>(EAGAIN));

  // With the error set, nothing is tried; after the reset the lock works once a lets go.
  a->Unlock(0, 10);
  b->LockExclusive(5, 10, false);
  EXPECT_EQ(b->LastError.GetCode(), FileError::LockError);
  EXPECT_EQ(KernelLocks(path_), Locks{});
  b->LastError = Common::Success;
  b->LockExclusive(5, 10, false);
  EXPECT_FALSE(b->HasError());
  EXPECT_EQ(KernelLocks(path_), (Locks{"WRITE 5 14"}));

  // b holds 5 to 14; an unlock must name exactly the range that was locked.
  b->Unlock(0, 10);  // not the range it holds
  EXPECT_EQ(b->LastError.GetCode(), FileError::LockError);
  EXPECT_EQ(b->LastError.GetReason().GetNumber("code"), static_cast<std::uint64_t>(EINVAL));
}

TEST_F(PosixFileTest, AWriteLockOnAReadOnlyFileFails) {
  auto reader = Open(true, O_RDONLY);
  reader->LockExclusive(0, 10, false);
  EXPECT_EQ(reader->LastError.GetCode(), FileError::LockError);
  // A write lock needs a descriptor open for writing.
  EXPECT_EQ(reader->LastError.GetReason().GetNumber("code"), static_cast<std::uint64_t>(EBADF));
  EXPECT_EQ(KernelLocks(path_), Locks{});
}

TEST_F(PosixFileTest, DeletingTheFileClosesItsDescriptor) {
  auto file = Open(true);
  const int fd = file->GetDescriptor();
  file->Write("abc", 3);
  // Three bytes written at the start overwrite and do not lengthen the file.
  EXPECT_EQ(file->Size(), 100);
  file.reset();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(TestSupport::ReadFile(path_).substr(0, 4), "abcx");

  // While another file of the same path holds a range, the descriptor is kept for reuse and the
  // range survives.
  auto holder = Open(true), other = Open(true);
  holder->LockShared(50, 10, false);
  // Closing any descriptor of a file drops the process's ordinary POSIX locks on it, so closing
  // this one at once could cost holder its range.
  const int parked = other->GetDescriptor();
  other.reset();
  EXPECT_EQ(KernelLocks(path_), (Locks{"READ 50 59"}));
  auto reused = Open(true);
  EXPECT_EQ(reused->GetDescriptor(), parked);
}

}  // namespace
