#include "core/common/rwmutex.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/common/unix/thread_probe.h"

namespace {

using LockTest::Worker;

enum Op { R, W, UR, UW };

// One call by one thread: it either enters at once or blocks; `wakes` names the thread whose blocked
// call must complete once this call is made.
struct Step {
  char thread;
  Op op;
  bool blocks;
  char wakes;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

const Scenario Scenarios[] = {
    {"ReaderReentersWhileOthersRead",
     {{'A', R, false, 0}, {'B', R, false, 0}, {'A', R, false, 0}, {'A', UR, false, 0}, {'A', UR, false, 0},
      {'B', UR, false, 0}}},
    {"WriterTakesReadAndWriteAgain",
     {{'A', W, false, 0}, {'A', R, false, 0}, {'A', W, false, 0}, {'A', UW, false, 0}, {'A', UR, false, 0},
      {'A', UW, false, 0}, {'B', W, false, 0}, {'B', UW, false, 0}}},
    {"LoneReaderTakesTheWriteLock",
     {{'A', R, false, 0}, {'A', R, false, 0}, {'A', W, false, 0}, {'B', R, true, 0}, {'A', UW, false, 'B'},
      {'A', UR, false, 0}, {'A', UR, false, 0}, {'B', UR, false, 0}}},
    {"WriterWaitsForAnotherThreadsRead",
     {{'A', R, false, 0}, {'B', R, false, 0}, {'A', W, true, 0}, {'B', UR, false, 'A'}, {'A', UW, false, 0},
      {'A', UR, false, 0}}},
    {"WaitingWriterDoesNotHoldReadersBack",
     {{'A', R, false, 0}, {'B', W, true, 0}, {'C', R, false, 0}, {'A', UR, false, 0}, {'C', UR, false, 'B'},
      {'B', UW, false, 0}}},
    {"WriterHoldsOtherReadersBack",
     {{'A', W, false, 0}, {'A', W, false, 0}, {'B', R, true, 0}, {'A', UW, false, 0}, {'A', UW, false, 'B'},
      {'B', UR, false, 0}}},
    {"WriterHoldsOtherWritersBack",
     {{'A', W, false, 0}, {'B', W, true, 0}, {'A', R, false, 0}, {'A', UR, false, 0}, {'A', UW, false, 'B'},
      {'B', UW, false, 0}}},
};

class RWMutexReentry : public testing::TestWithParam<Scenario> {};

TEST_P(RWMutexReentry, FollowsTheScript) {
  Common::RWMutex lock;
  std::map<char, std::unique_ptr<Worker>> threads;
  for (const Step& step : GetParam().steps) {
    auto& worker = threads[step.thread];
    if (!worker) worker = std::make_unique<Worker>();
    // At most one thread of a script waits at a time: a step blocks when it makes the count grow.
    const std::int64_t before = lock.WaitingThreads();
    const bool finished = worker->Start(
        [&lock, op = step.op] {
          switch (op) {
            case R: lock.LockForReading(); break;
            case W: lock.LockForWriting(); break;
            case UR: lock.UnlockAfterReading(); break;
            case UW: lock.UnlockAfterWriting(); break;
          }
        },
        [&lock, before] { return lock.WaitingThreads() > before; });
    EXPECT_EQ(finished, !step.blocks) << "thread " << step.thread << " op " << step.op;
    for (auto& [name, other] : threads) {
      if (other == worker || other->Done()) continue;
      if (name == step.wakes)
        other->Finish();
      else
        EXPECT_TRUE(other->StillBlocked([&lock] { return lock.WaitingThreads() > 0; }))
            << "thread " << name << " woke early";
    }
  }
  for (auto& [name, worker] : threads) EXPECT_TRUE(worker->Done()) << "thread " << name << " still blocked";
}

INSTANTIATE_TEST_SUITE_P(Scripts, RWMutexReentry, testing::ValuesIn(Scenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST(RWMutex, MisuseIsReported) {
  std::string report;
  {
    Common::RWMutex lock;
    lock.LockForWriting();
    std::thread([&] {
      testing::internal::CaptureStderr();
      lock.UnlockAfterWriting();
      report = testing::internal::GetCapturedStderr();
    }).join();
    EXPECT_NE(report.find("Assertion failed: WrOwnerId == 0 || WrOwnerId == Common::GetCurrentThreadId(), file "
                          "core/common/rwmutex.cpp"),
              std::string::npos)
        << report;
  }
  testing::internal::CaptureStderr();
  {
    Common::RWMutex lock;
    lock.LockForWriting();
  }
  report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("Assertion failed: WrOwnerId == 0 && RecursionCount == 0 && WaitCount == 0, file "
                        "core/common/rwmutex.cpp"),
            std::string::npos)
      << report;
}

TEST(RWMutex, ManyReadersAndWritersKeepTheDataConsistent) {
  Common::RWMutex lock;
  long a = 0, b = 0;  // a writer keeps them equal
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 3 == 0) {
          lock.LockForWriting();
          ++a;
          lock.LockForReading();
          ++b;
          lock.UnlockAfterReading();
          lock.UnlockAfterWriting();
        } else {
          lock.LockForReading();
          lock.LockForReading();
          if (a != b) ++mismatches;
          lock.UnlockAfterReading();
          lock.UnlockAfterReading();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(a, b);
  EXPECT_GT(a, 0);
}

}  // namespace
