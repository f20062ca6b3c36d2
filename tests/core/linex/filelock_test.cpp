/*
 * Checks byte-range and share locks among several descriptors of one file within a single process,
 * where the kernel alone would see just one owner. Descriptors come from LinuxExOpen, lock through
 * LinuxExRangeLock and go back through LinuxExClose, which may park them instead of closing. Each
 * result is compared with outside views: the kernel's lock list, and in places a second process
 * that probes the ranges. Requests that block run in threads of their own, and the tests wait
 * until such a request is counted as waiting before they release anything.
 */
#include "core/linex/filelock.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/linex/lock_observer.h"
#include "tests/support/test_support.h"

namespace {

using LockObserver::KernelLocks;
using LockObserver::Locks;
using LockObserver::Probe;
using TestSupport::TempDir;

// Clears errno first, so that a value checked afterwards comes from this call and not from an
// earlier failure. The default command refuses at once on a conflict; F_SETLKW waits.
int Lock(int fd, short type, long long start, long long len, int cmd = F_SETLK) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = len;
  errno = 0;
  return LinuxExRangeLock(fd, cmd, &range);
}

// Asks the kernel directly, so a parked descriptor counts as open although its user has closed it.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

using LinuxEx::Detail::QueuedLockRequests;
using LinuxEx::Detail::WaitingLockRequests;

// A lock request made in its own thread, which may block.
class Waiter {
 public:
  // The thread starts in the body, when done_ and result_ are already initialised; started in the
  // initialiser list it could run before them, since thread_ is declared first. The arguments are
  // captured by value because the constructor returns while the request may still be blocked.
  Waiter(int fd, short type, long long start, long long len) {
    thread_ = std::thread([=] {
      result_ = Lock(fd, type, start, len, F_SETLKW);
      done_ = true;
    });
  }
  // Destroying a std::thread that is still joinable ends the program, so a waiter nobody joined is
  // joined here.
  ~Waiter() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits until `count` requests of this process wait, this one among them, or it has finished.
  void UntilWaiting(int count) {
    while (!done_ && WaitingLockRequests() < count) std::this_thread::yield();
  }
  bool done() const { return done_; }
  // Blocks until the request has been answered. Reading result_ is free of a race only after the
  // join.
  int Join() {
    thread_.join();
    return result_;
  }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  // Neither 0 nor -1, so a result that was never stored cannot pass for an answer.
  int result_ = -2;
};

// Gives each test its own directory with a file of 200 bytes, and keeps track of the descriptors a
// test has not closed.
class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "locked";
    TestSupport::WriteFile(path_, std::string(200, 'x'));
  }
  // Closes what is left through the pool, not with ::close, so that its ranges and parked
  // descriptors go as well. It runs before dir_ is destroyed.
  void TearDown() override {
    for (int fd : open_)
      if (fd >= 0) LinuxExClose(fd);
  }
  int Open(int flags = O_RDWR) {
    const int fd = LinuxExOpen(path_.c_str(), flags, 0644);
    EXPECT_GE(fd, 0) << "errno " << errno;
    open_.push_back(fd);
    return fd;
  }
  // The number is struck out before closing, since a later Open may be given the same one again; a
  // stale entry would make TearDown close it twice.
  int Close(int fd) {
    std::replace(open_.begin(), open_.end(), fd, -1);
    return LinuxExClose(fd);
  }
  Locks Kernel() const { return KernelLocks(path_); }

  TempDir dir_;
  std::string path_;
  std::vector<int> open_;
};

TEST_F(FileLockTest, ReleasingAnOuterSharedRangeKeepsTheInnerOne) {
  const int a = Open(), b = Open();
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 100), 0);
  ASSERT_EQ(Lock(b, F_RDLCK, 40, 20), 0);
  // The kernel sees one owner for both ranges and lists a single lock. It shows inclusive ends:
  // start 0 and length 100 give 99.
  EXPECT_EQ(Kernel(), (Locks{"READ 0 99"}));
  ASSERT_EQ(Lock(a, F_UNLCK, 0, 100), 0);
  EXPECT_EQ(Kernel(), (Locks{"READ 40 59"}));

  // Record locks never conflict within one process, so only another process can tell whether a
  // range is really held.
  Probe probe(path_);
  EXPECT_EQ(probe.Test('w', 0, 40), "free");
  EXPECT_EQ(probe.Test('w', 40, 20), "busy");
  EXPECT_EQ(probe.Test('r', 40, 20), "free");
  EXPECT_EQ(probe.Test('w', 60, 40), "free");
}

TEST_F(FileLockTest, RegionsThatStartEarlierAndReachIntoTheRangeCount) {
  const int a = Open(), b = Open(), c = Open(), d = Open();
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 100), 0);
  ASSERT_EQ(Lock(b, F_RDLCK, 10, 10), 0);
  // a's region, not the nearer b, overlaps [50, 60).
  EXPECT_EQ(Lock(c, F_WRLCK, 50, 10), -1);
  EXPECT_EQ(errno, EAGAIN);

  // Releasing c's nested range gives nothing back to the system: a still holds it.
  ASSERT_EQ(Lock(c, F_RDLCK, 50, 10), 0);
  ASSERT_EQ(Lock(c, F_UNLCK, 50, 10), 0);
  EXPECT_EQ(Kernel(), (Locks{"READ 0 99"}));

  // A release that passes over a's region and the region nested in it spares all of a's range.
  ASSERT_EQ(Lock(d, F_RDLCK, 0, 150), 0);
  // Only [100, 150) may go back to the system. Unlocking all of [0, 150) there would take a's lock
  // along.
  ASSERT_EQ(Lock(d, F_UNLCK, 0, 150), 0);
  EXPECT_EQ(Kernel(), (Locks{"READ 0 99"}));

  Probe probe(path_);
  EXPECT_EQ(probe.Test('w', 55, 1), "busy");
  EXPECT_EQ(probe.Test('w', 100, 50), "free");
}

// Under POSIX rules, closing any descriptor of a file drops all record locks the process has on
// it. A real close of a would therefore lose b's range, so a stays open for reuse while b holds
// one.
TEST_F(FileLockTest, ClosingOneDescriptorKeepsTheOthersLockAndParksIt) {
  const int a = Open(), b = Open();
  ASSERT_EQ(Lock(a, F_WRLCK, 0, 10), 0);
  ASSERT_EQ(Lock(b, F_WRLCK, 20, 10), 0);
  // Moves the offset away from 0, so that the check after reuse shows it was reset.
  ASSERT_EQ(::lseek(a, 77, SEEK_SET), 77);
  ASSERT_EQ(Close(a), 0);
  EXPECT_TRUE(IsOpen(a)) << "parked, not closed";
  EXPECT_EQ(Kernel(), (Locks{"WRITE 20 29"}));
  {
    Probe probe(path_);
    EXPECT_EQ(probe.Test('w', 0, 10), "free");
    EXPECT_EQ(probe.Test('r', 20, 10), "busy");
  }
  // Another access mode does not get it; the same mode does, at offset 0.
  const int readOnly = Open(O_RDONLY);
  EXPECT_NE(readOnly, a);
  const int again = Open(O_RDWR);
  EXPECT_EQ(again, a);
  EXPECT_EQ(::lseek(again, 0, SEEK_CUR), 0);
  EXPECT_EQ(Kernel(), (Locks{"WRITE 20 29"}));
}

TEST_F(FileLockTest, WithoutRangesACloseReallyClosesAndTakesTheParkedAlong) {
  const int a = Open(), b = Open();
  ASSERT_EQ(Lock(a, F_WRLCK, 0, 10), 0);
  ASSERT_EQ(Lock(b, F_WRLCK, 20, 10), 0);
  ASSERT_EQ(Close(a), 0);
  EXPECT_TRUE(IsOpen(a));
  // With b's range gone the file has no ranges left, so the next close can be real and the parked
  // a is closed with it.
  ASSERT_EQ(Lock(b, F_UNLCK, 20, 10), 0);
  ASSERT_EQ(Close(b), 0);
  EXPECT_FALSE(IsOpen(a));
  EXPECT_FALSE(IsOpen(b));
  EXPECT_EQ(Kernel(), Locks{});
  // The file's lock state went with its last descriptor: a new one starts afresh.
  const int c = Open();
  EXPECT_EQ(Lock(c, F_WRLCK, 0, 30), 0);
}

TEST_F(FileLockTest, ClosingDropsEveryHoldOfTheDescriptor) {
  const int a = Open(), b = Open();
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Lock(b, F_RDLCK, 50, 10), 0);
  ASSERT_EQ(Close(a), 0);
  EXPECT_EQ(Kernel(), (Locks{"READ 50 59"}));
  // Would be refused if even one of a's two shared holds on the range had survived the close.
  EXPECT_EQ(Lock(b, F_WRLCK, 0, 10), 0);
}

TEST_F(FileLockTest, TheSameDescriptorNeitherUpgradesNorDowngrades) {
  const int a = Open();
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 10), 0);
  // A descriptor's own shared range counts as a conflict, so holding it does not help towards an
  // exclusive one.
  EXPECT_EQ(Lock(a, F_WRLCK, 0, 10), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Lock(a, F_UNLCK, 0, 10), 0);
  EXPECT_EQ(Kernel(), (Locks{"READ 0 9"})) << "the first release only lowers the count";
  ASSERT_EQ(Lock(a, F_UNLCK, 0, 10), 0);
  EXPECT_EQ(Kernel(), Locks{});
  // The two holds are used up, so a third release finds no region and fails instead of passing
  // silently.
  EXPECT_EQ(Lock(a, F_UNLCK, 0, 10), -1);
  EXPECT_EQ(errno, EINVAL);

  ASSERT_EQ(Lock(a, F_WRLCK, 0, 100), 0);
  EXPECT_EQ(Lock(a, F_UNLCK, 0, 50), -1) << "ranges are never split";
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(Kernel(), (Locks{"WRITE 0 99"}));
}

TEST_F(FileLockTest, LengthZeroReachesTheEndOfTheOffsetRange) {
  const int a = Open(), b = Open();
  ASSERT_EQ(Lock(a, F_WRLCK, 0, 0), 0);
  EXPECT_EQ(Kernel(), (Locks{"WRITE 0 EOF"}));
  // The last byte that a length of 0 covers is LLONG_MAX - 1, so even this one-byte request
  // conflicts.
  EXPECT_EQ(Lock(b, F_RDLCK, LLONG_MAX - 1, 1), -1);
  ASSERT_EQ(Lock(a, F_UNLCK, 0, 0), 0);
  ASSERT_EQ(Lock(b, F_WRLCK, 10, 0), 0);
  // From start 10 the kernel shows a numeric end, while from start 0 it shows EOF.
  EXPECT_EQ(Kernel(), (Locks{"WRITE 10 " + std::to_string(LLONG_MAX - 1)}));
}

TEST_F(FileLockTest, BadRequestsAreRefused) {
  const int a = Open();
  struct flock range = {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  // Start plus length may not exceed LLONG_MAX: 10 + LLONG_MAX does, and so does LLONG_MAX + 1,
  // with the waiting command too. A length of 0 at LLONG_MAX leaves no byte to cover and is
  // EINVAL, not an overflow.
  const struct {
    const char* what;
    int cmd;
    short whence;
    long long start, len;
    int error;
  } cases[] = {
      {"another command", F_GETLK, SEEK_SET, 0, 10, ENOTSUP},
      {"another origin", F_SETLK, SEEK_CUR, 0, 10, ENOTSUP},
      {"negative start", F_SETLK, SEEK_SET, -1, 10, EINVAL},
      {"negative length", F_SETLK, SEEK_SET, 50, -10, EINVAL},
      {"length 0 at the last offset", F_SETLK, SEEK_SET, LLONG_MAX, 0, EINVAL},
      {"past the last offset", F_SETLK, SEEK_SET, 10, LLONG_MAX, EOVERFLOW},
      {"past the last offset, waiting", F_SETLKW, SEEK_SET, LLONG_MAX, 1, EOVERFLOW},
  };
  for (const auto& c : cases) {
    range.l_whence = c.whence;
    range.l_start = c.start;
    range.l_len = c.len;
    errno = 0;
    EXPECT_EQ(LinuxExRangeLock(a, c.cmd, &range), -1) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }
  errno = 0;
  EXPECT_EQ(LinuxExRangeLock(a, F_SETLK, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  // None of the refused requests left a lock behind.
  EXPECT_EQ(Kernel(), Locks{});

  // Descriptors the pool did not open.
  const int plain = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(Lock(plain, F_RDLCK, 0, 10), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  // The pool refuses a descriptor it does not know and leaves it open, so the test has to close it
  // itself.
  EXPECT_EQ(LinuxExClose(plain), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(IsOpen(plain));
  ::close(plain);
  ASSERT_EQ(Close(a), 0);
  errno = 0;
  EXPECT_EQ(LinuxExClose(a), -1) << "already closed";
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FileLockTest, ABlockedExclusiveRequestIsGrantedWhenTheLastHolderReleases) {
  const int a = Open(), b = Open(), c = Open();
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 10), 0);
  Waiter waiter(b, F_WRLCK, 0, 10);
  // Without this wait the release below could come before the request is queued, and nothing would
  // be tested.
  waiter.UntilWaiting(1);
  EXPECT_FALSE(waiter.done());
  // Waiting requests have no preference.
  EXPECT_EQ(Lock(c, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Lock(a, F_UNLCK, 0, 10), 0);
  // A release grants at once whatever it can.
  EXPECT_EQ(QueuedLockRequests(), 1) << "c still holds the range";
  EXPECT_FALSE(waiter.done());
  ASSERT_EQ(Lock(c, F_UNLCK, 0, 10), 0);
  EXPECT_EQ(waiter.Join(), 0);
  EXPECT_EQ(Kernel(), (Locks{"WRITE 0 9"}));
}

// Both waiters conflict with a's [0, 10), but the wide one also conflicts with c's [50, 60). When
// a releases, the search must pass over the wide request at the head of the queue and grant the
// narrow one behind it.
TEST_F(FileLockTest, TheFirstQueuedRequestThatNoLongerConflictsGoesOn) {
  const int a = Open(), b = Open(), c = Open(), d = Open();
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Lock(c, F_RDLCK, 50, 10), 0);
  Waiter wide(b, F_WRLCK, 0, 100);
  wide.UntilWaiting(1);
  Waiter narrow(d, F_WRLCK, 0, 10);
  // Waiting for the count of 1 and then of 2 fixes the order in the queue: wide first, narrow
  // second.
  narrow.UntilWaiting(2);
  ASSERT_FALSE(wide.done());
  ASSERT_FALSE(narrow.done());

  ASSERT_EQ(Lock(a, F_UNLCK, 0, 10), 0);
  EXPECT_EQ(QueuedLockRequests(), 1) << "only the narrow request goes on";
  EXPECT_EQ(narrow.Join(), 0);
  EXPECT_FALSE(wide.done());
  ASSERT_EQ(Lock(d, F_UNLCK, 0, 10), 0);
  ASSERT_EQ(Lock(c, F_UNLCK, 50, 10), 0);
  EXPECT_EQ(wide.Join(), 0);
  EXPECT_EQ(Kernel(), (Locks{"WRITE 0 99"}));
}

TEST_F(FileLockTest, ReleasingGrantsEveryWaiterThatNoLongerConflicts) {
  const int a = Open(), b = Open(), c = Open();
  ASSERT_EQ(Lock(a, F_WRLCK, 0, 10), 0);
  Waiter first(b, F_RDLCK, 0, 10);
  first.UntilWaiting(1);
  Waiter second(c, F_RDLCK, 5, 10);
  second.UntilWaiting(2);
  ASSERT_EQ(Lock(a, F_UNLCK, 0, 10), 0);
  // Read straight after the release, with no wait for the threads: the releasing call itself must
  // have taken both requests off the queue.
  EXPECT_EQ(QueuedLockRequests(), 0) << "the second is granted with the first, not at a later release";
  EXPECT_EQ(first.Join(), 0);
  EXPECT_EQ(second.Join(), 0);
  // The ranges [0, 10) and [5, 15) join into one shared lock whose last byte is 14.
  EXPECT_EQ(Kernel(), (Locks{"READ 0 14"}));
}

TEST_F(FileLockTest, AnotherProcesssLockIsTheSystemsAnswer) {
  const int a = Open(), b = Open();
  Probe holder(path_);
  ASSERT_EQ(holder.Ask("hold w 0 10"), "ok");
  EXPECT_EQ(Lock(a, F_WRLCK, 0, 10), -1);
  // POSIX allows either value when another process holds the lock.
  EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << errno;
  ASSERT_EQ(holder.Ask("release 0 10"), "ok");
  // The refused region was not kept.
  ASSERT_EQ(Lock(b, F_WRLCK, 0, 10), 0);
  ASSERT_EQ(Lock(b, F_UNLCK, 0, 10), 0);

  ASSERT_EQ(holder.Ask("hold w 0 10"), "ok");
  Waiter waiter(b, F_WRLCK, 0, 10);
  // A request blocked in the system call is counted as waiting too, not only one queued behind a
  // region of this process.
  waiter.UntilWaiting(1);
  EXPECT_FALSE(waiter.done());
  // While b waits in the system call, its region keeps the range from a.
  EXPECT_EQ(Lock(a, F_RDLCK, 0, 10), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(holder.Ask("release 0 10"), "ok");
  EXPECT_EQ(waiter.Join(), 0);
  EXPECT_EQ(Kernel(), (Locks{"WRITE 0 9"}));
}

// Share locks show up as FLOCK entries, which belong to the open file and not to the process, so
// two opens in one process can conflict. O_NONBLOCK turns a wait into a refusal.
TEST_F(FileLockTest, ShareLocksOfOpenAlsoOnReusedDescriptors) {
  const int exclusive = Open(O_RDWR | O_EXLOCK | O_NONBLOCK);
  EXPECT_EQ(Kernel(), (Locks{"FLOCK WRITE"}));
  errno = 0;
  EXPECT_EQ(LinuxExOpen(path_.c_str(), O_RDONLY | O_SHLOCK | O_NONBLOCK, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(Close(exclusive), 0);

  // Park a read-write descriptor, then make its share lock fail on reuse.
  const int a = Open(), b = Open();
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Lock(b, F_RDLCK, 20, 10), 0);
  // b's range on [20, 30) keeps a parked, ready for the reuse attempts below.
  ASSERT_EQ(Close(a), 0);
  const int reader = Open(O_RDONLY | O_SHLOCK | O_NONBLOCK);
  errno = 0;
  EXPECT_EQ(LinuxExOpen(path_.c_str(), O_RDWR | O_EXLOCK | O_NONBLOCK, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_TRUE(IsOpen(a)) << "parked again";
  ASSERT_EQ(Close(reader), 0);
  const int again = Open(O_RDWR | O_EXLOCK | O_NONBLOCK);
  EXPECT_EQ(again, a);
  EXPECT_EQ(Kernel(), (Locks{"FLOCK WRITE", "READ 20 29"}));
  // A parked descriptor gives up its share lock.
  ASSERT_EQ(Close(again), 0);
  EXPECT_EQ(Kernel(), (Locks{"READ 20 29"}));
}

// A refused open already has a new descriptor of the file in hand. Really closing it would drop
// the holder's record lock, so the holder's range is probed from outside after each refusal.
TEST_F(FileLockTest, ARefusedShareLockKeepsTheRangesOfOtherDescriptors) {
  // Started first, so that it inherits none of the descriptors (nor their share locks).
  Probe probe(path_);
  const int holder = Open();
  ASSERT_EQ(Lock(holder, F_WRLCK, 0, 10), 0);
  const int exclusive = Open(O_RDWR | O_EXLOCK | O_NONBLOCK);
  ASSERT_EQ(probe.Test('r', 0, 10), "busy");
  for (int flags : {O_RDONLY | O_SHLOCK | O_NONBLOCK, O_RDWR | O_EXLOCK | O_NONBLOCK}) {
    errno = 0;
    EXPECT_EQ(LinuxExOpen(path_.c_str(), flags, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    // The refused descriptor did not take the range of `holder` with it.
    EXPECT_EQ(probe.Test('r', 0, 10), "busy");
    EXPECT_EQ(Kernel(), (Locks{"FLOCK WRITE", "WRITE 0 9"}));
  }
  // Released before the closes, so that no range stands in the way of closing for real.
  ASSERT_EQ(Lock(holder, F_UNLCK, 0, 10), 0);
  EXPECT_EQ(probe.Test('w', 0, 10), "free");
  ASSERT_EQ(Close(exclusive), 0);
  ASSERT_EQ(Close(holder), 0);
  EXPECT_EQ(Kernel(), Locks{});
}

TEST_F(FileLockTest, AnOpenThatFollowsNoLinkIsNeverGivenAParkedDescriptorOfItsTarget) {
  const int a = Open(), b = Open();
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Lock(b, F_RDLCK, 20, 10), 0);
  ASSERT_EQ(Close(a), 0);
  const std::string link = dir_ / "link";
  ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
  errno = 0;
  // The link leads to the file whose descriptor is parked. A match by the target alone would hand
  // out a and hide the error that O_NOFOLLOW demands.
  EXPECT_EQ(LinuxExOpen(link.c_str(), O_RDWR | O_NOFOLLOW, 0), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_TRUE(IsOpen(a)) << "still parked";
  // An open of the file by its own name is given it.
  const int followed = Open(O_RDWR);
  EXPECT_EQ(followed, a);
}

TEST_F(FileLockTest, AReusedDescriptorHonoursTruncationAndAppend) {
  const int a = Open(), b = Open();
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Lock(b, F_RDLCK, 20, 10), 0);
  ASSERT_EQ(Close(a), 0);
  const int appending = Open(O_RDWR | O_APPEND);
  ASSERT_EQ(appending, a);
  ASSERT_EQ(::write(appending, "tail", 4), 4);
  // The reused descriptor starts at offset 0, yet the four bytes land behind the 200 old ones: the
  // last five are one x and "tail".
  EXPECT_EQ(TestSupport::RunCommand("tail -c 5 " + TestSupport::ShellQuote(path_)), "xtail");
  ASSERT_EQ(Lock(appending, F_RDLCK, 0, 10), 0);
  ASSERT_EQ(Close(appending), 0);

  const int emptied = Open(O_RDWR | O_TRUNC);
  ASSERT_EQ(emptied, a);
  EXPECT_EQ(TestSupport::RunCommand("stat -c %s " + TestSupport::ShellQuote(path_)), "0\n");
  ASSERT_EQ(::write(emptied, "ab", 2), 2);
  // On Linux, pwrite on an appending descriptor ignores the offset and would give "abA". "Ab"
  // shows that the append flag was cleared on reuse.
  ASSERT_EQ(::pwrite(emptied, "A", 1, 0), 1);
  EXPECT_EQ(TestSupport::RunCommand("cat " + TestSupport::ShellQuote(path_)), "Ab") << "no longer appending";
}

TEST_F(FileLockTest, OnSmbfsOnlyWholeFileLocksWork) {
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  const std::string table = dir_ / "mountinfo";
  // The device numbers are those of the test file, so the lookup finds this entry for it, with
  // smbfs as the type behind the dash.
  TestSupport::WriteFile(table, "21 1 " + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
                                    " / " + dir_.path() + " rw,relatime shared:1 - smbfs //server/share rw\n");
  const char* saved = Platform::Detail::MountInfoPath;
  // Swapped for the two opens only, since the file system type is settled at open. Nothing in
  // between may leave the test early, or later tests would read this table.
  Platform::Detail::MountInfoPath = table.c_str();
  const int a = Open(), b = Open();
  Platform::Detail::MountInfoPath = saved;

  EXPECT_EQ(Lock(a, F_RDLCK, 0, 10), -1);
  EXPECT_EQ(errno, ENOTSUP);
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 0), 0);
  // The whole-file range is held as a FLOCK entry here, not as a record lock.
  EXPECT_EQ(Kernel(), (Locks{"FLOCK READ"}));
  EXPECT_EQ(Lock(b, F_WRLCK, 0, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(Lock(a, F_UNLCK, 0, 0), 0);
  EXPECT_EQ(Kernel(), Locks{});
  EXPECT_EQ(Lock(b, F_WRLCK, 0, 0), 0);
  EXPECT_EQ(Kernel(), (Locks{"FLOCK WRITE"}));
}

TEST_F(FileLockTest, OpenFailuresKeepTheirErrno) {
  errno = 0;
  EXPECT_EQ(LinuxExOpen((dir_ / "missing").c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(LinuxExOpen(path_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644), -1);
  EXPECT_EQ(errno, EEXIST);
  // Opened past the fixture's Open, which knows only path_, so it also has to be closed by hand.
  const int created = LinuxExOpen((dir_ / "new").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(created, 0);
  EXPECT_EQ(LinuxExClose(created), 0);
  EXPECT_EQ(TestSupport::RunCommand("stat -c %a " + TestSupport::ShellQuote(dir_ / "new")), "600\n");
}

}  // namespace
