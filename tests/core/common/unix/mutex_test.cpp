#include "core/common/unix/mutex.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "core/common/posixex.h"
#include "core/common/rwmutex.h"
#include "core/common/static_mutex.h"
#include "tests/core/common/unix/thread_probe.h"

namespace {

using LockTest::Worker;

// A static mutex used by a constructor that runs before the lock's own place in this file: all-zero
// memory is already a working lock.
extern Common::StaticMutex earlyLock;
struct EarlyUser {
  EarlyUser() {
    earlyLock.Lock();
    earlyLock.Lock();
    depth = earlyLock.RecursionCount;
    earlyLock.Unlock();
    earlyLock.Unlock();
  }
  long depth = 0;
} earlyUser;
Common::StaticMutex earlyLock;

template <class T>
T Peek(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}

// Whether a thread waits for the static mutex that the calling thread holds: it has counted itself
// in and the semaphore it sleeps on is there.
bool StaticMutexHasWaiter(Common::StaticMutex& lock) {
  return Peek(lock.LockCounter) > Peek(lock.RecursionCount) && Peek(lock.SignalObject) != nullptr;
}

// The three recursive locks behind one face; `Waiting` tells that another thread waits for the lock
// (null: the lock keeps no count, the kernel's view of the thread decides).
struct PlainMutex {
  Mutex lock;
  void Lock() { lock.Lock(); }
  void Unlock() { lock.Unlock(); }
  std::function<bool()> Waiting() { return nullptr; }
};
struct StaticLock {
  Common::StaticMutex lock{};
  void Lock() { lock.Lock(); }
  void Unlock() { lock.Unlock(); }
  std::function<bool()> Waiting() {
    return [this] { return StaticMutexHasWaiter(lock); };
  }
};
struct WriteLock {
  Common::RWMutex lock;
  void Lock() { lock.LockForWriting(); }
  void Unlock() { lock.UnlockAfterWriting(); }
  std::function<bool()> Waiting() {
    return [this] { return lock.WaitingThreads() > 0; };
  }
};

template <class T>
class RecursiveLock : public testing::Test {};
using LockKinds = testing::Types<PlainMutex, StaticLock, WriteLock>;
TYPED_TEST_SUITE(RecursiveLock, LockKinds);

TYPED_TEST(RecursiveLock, ReentryNeedsAsManyReleases) {
  TypeParam lock;
  lock.Lock();
  lock.Lock();
  lock.Lock();
  Worker other;
  bool entered = false;
  EXPECT_FALSE(other.Start(
      [&] {
        lock.Lock();
        entered = true;
        lock.Unlock();
      },
      lock.Waiting()));
  lock.Unlock();
  lock.Unlock();
  EXPECT_TRUE(other.StillBlocked(lock.Waiting()));
  lock.Unlock();
  other.Finish();
  EXPECT_TRUE(entered);
}

TYPED_TEST(RecursiveLock, ExcludesOtherThreads) {
  TypeParam lock;
  long counter = 0;  // plain on purpose: the lock alone protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        lock.Lock();
        lock.Lock();
        ++counter;
        lock.Unlock();
        lock.Unlock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 5000);
}

TEST(StaticMutex, WorksBeforeConstructionAndAfterDestruction) {
  EXPECT_EQ(earlyUser.depth, 2);
  EXPECT_EQ(Peek(earlyLock.LockCounter), 0);

  alignas(Common::StaticMutex) unsigned char storage[sizeof(Common::StaticMutex)];
  std::memset(storage, 0, sizeof storage);
  auto* lock = reinterpret_cast<Common::StaticMutex*>(storage);

  // Contention makes the semaphore; it stays while the lock lives.
  lock->Lock();
  Worker other;
  const auto waiting = [lock] { return StaticMutexHasWaiter(*lock); };
  EXPECT_FALSE(other.Start(
      [&] {
        lock->Lock();
        lock->Unlock();
      },
      waiting));
  EXPECT_NE(Peek(lock->SignalObject), nullptr);
  lock->Unlock();
  other.Finish();
  EXPECT_NE(Peek(lock->SignalObject), nullptr);

  // The destructor gives it back; the lock still works, and each later uncontended entry gives
  // back the semaphore that a contention made.
  lock->~StaticMutex();
  EXPECT_EQ(Peek(lock->SignalObject), nullptr);
  EXPECT_EQ(Peek(lock->LockCounter), 0);
  lock->Lock();
  EXPECT_FALSE(other.Start(
      [&] {
        lock->Lock();
        lock->Lock();
        lock->Unlock();
        lock->Unlock();
      },
      waiting));
  lock->Unlock();
  other.Finish();
  lock->Lock();
  EXPECT_EQ(Peek(lock->SignalObject), nullptr);
  lock->Unlock();
  EXPECT_EQ(Peek(lock->LockCounter), 0);
  EXPECT_EQ(Peek(lock->OwnerId), 0u);
}

TEST(Mutex, UnlockByNonOwnerIsReportedAndIgnored) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer stops at the misuse this test makes on purpose";
#endif
  Mutex lock;
  lock.Lock();
  std::string report;
  std::thread([&] {
    testing::internal::CaptureStderr();
    lock.Unlock();
    report = testing::internal::GetCapturedStderr();
  }).join();
  EXPECT_NE(report.find("Assertion failed: ret == 0 && \"Probably unlock from non-owner thread!\", file "
                        "core/common/unix/mutex_unix.cpp, line "),
            std::string::npos)
      << report;
  // The owner's hold was not released.
  Worker other;
  EXPECT_FALSE(other.Start([&] {
    lock.Lock();
    lock.Unlock();
  }));
  lock.Unlock();
  other.Finish();
}

TEST(ThreadId, IsThePosixIdentityOfEachThread) {
  const std::uint64_t mine = Common::GetCurrentThreadId();
  std::uint64_t theirs = 0, theirsPosix = 0;
  std::thread([&] {
    theirs = Common::GetCurrentThreadId();
    theirsPosix = static_cast<std::uint64_t>(pthread_self());
  }).join();
  EXPECT_EQ(mine, static_cast<std::uint64_t>(pthread_self()));
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(theirs, theirsPosix);
  EXPECT_NE(theirs, mine);
}

}  // namespace
