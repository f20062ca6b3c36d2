// Blocking calls of the runtime's locks and `Common::Sleep` survive signals delivered to a handler
// installed without SA_RESTART: they neither fail nor end early.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "core/common/posixex.h"
#include "core/common/rwmutex.h"
#include "core/common/static_mutex.h"
#include "core/common/unix/event.h"
#include "core/common/unix/mutex.h"
#include "core/common/unix/semaphore.h"
#include "tests/core/common/unix/thread_probe.h"

namespace {

using LockTest::Worker;

std::atomic<int> handled{0};
void OnSignal(int) { handled.fetch_add(1); }

class Interrupted : public testing::Test {
 protected:
  void SetUp() override {
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: interrupted system calls fail with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous_), 0);
  }
  void TearDown() override { sigaction(SIGUSR1, &previous_, nullptr); }

  // Interrupts the blocked worker a few times, each time waiting until the kernel has delivered the
  // signal (a sanitizer may run the handler only once the call returns).
  static void Interrupt(Worker& worker, int times) {
    for (int i = 0; i < times; ++i) {
      ASSERT_EQ(tgkill(getpid(), worker.Tid(), SIGUSR1), 0);
      while (LockTest::SignalPending(worker.Tid(), SIGUSR1)) std::this_thread::yield();
      ASSERT_TRUE(worker.StillBlocked()) << "the call ended after signal " << i + 1;
    }
  }

 private:
  struct sigaction previous_{};
};

// A thread blocked in one of the locks: `block` blocks (after `setUp` on the test's thread), `release`
// lets it go on.
struct Blocker {
  std::function<void()> setUp, block, release;
};

TEST_F(Interrupted, BlockedLocksKeepWaiting) {
  Mutex mutex;
  static Common::StaticMutex staticMutex;
  Common::RWMutex rw;
  Semaphore semaphore(0);
  Event event(false, false), timedEvent(true, false);
  bool woke = false, timedWoke = false;
  const std::pair<const char*, Blocker> blockers[] = {
      {"Semaphore", {[] {}, [&] { semaphore.Wait(); }, [&] { semaphore.Signal(1); }}},
      {"Mutex", {[&] { mutex.Lock(); }, [&] { mutex.Lock(); mutex.Unlock(); }, [&] { mutex.Unlock(); }}},
      {"StaticMutex",
       {[&] { staticMutex.Lock(); }, [&] { staticMutex.Lock(); staticMutex.Unlock(); },
        [&] { staticMutex.Unlock(); }}},
      {"RWMutexReader",
       {[&] { rw.LockForWriting(); }, [&] { rw.LockForReading(); rw.UnlockAfterReading(); },
        [&] { rw.UnlockAfterWriting(); }}},
      {"EventUnlimited", {[] {}, [&] { woke = event.Wait(); }, [&] { event.Set(); }}},
      {"EventTimed", {[] {}, [&] { timedWoke = timedEvent.Wait(3600000); }, [&] { timedEvent.Set(); }}},
  };
  const int before = handled.load();
  for (const auto& [name, blocker] : blockers) {
    SCOPED_TRACE(name);
    Worker worker;
    bool threw = false;
    blocker.setUp();
    ASSERT_FALSE(worker.Start([&] {
      try {
        blocker.block();
      } catch (...) {
        threw = true;
      }
    }));
    Interrupt(worker, 3);
    blocker.release();
    worker.Finish();
    EXPECT_FALSE(threw);
  }
  EXPECT_TRUE(woke);
  EXPECT_TRUE(timedWoke);
  EXPECT_GT(handled.load(), before);
}

TEST_F(Interrupted, SleepLastsTheFullTime) {
  Common::Sleep(0);
  Worker sleeper;
  std::chrono::steady_clock::duration slept{};
  ASSERT_FALSE(sleeper.Start([&] {
    const auto begin = std::chrono::steady_clock::now();
    Common::Sleep(300);
    slept = std::chrono::steady_clock::now() - begin;
  }));
  const int before = handled.load();
  while (!sleeper.Done()) {
    if (LockTest::ThreadState(sleeper.Tid()) == 'S') tgkill(getpid(), sleeper.Tid(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sleeper.Finish();
  EXPECT_GT(handled.load(), before);
  EXPECT_GE(slept, std::chrono::milliseconds(300));
}

}  // namespace
