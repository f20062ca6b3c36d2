#include "core/common/unix/semaphore.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "core/common/error.h"
#include "tests/core/common/unix/thread_probe.h"

namespace {

using LockTest::Worker;

TEST(Semaphore, CountsUnitsAndBlocksAtZero) {
  Semaphore semaphore(2);
  semaphore.Wait();
  semaphore.Wait();
  Worker waiter;
  int taken = 0;
  EXPECT_FALSE(waiter.Start([&] {
    semaphore.Wait();
    semaphore.Wait();
    taken = 2;
  }));
  semaphore.Signal(1);
  EXPECT_TRUE(waiter.StillBlocked());
  semaphore.Signal(2);
  waiter.Finish();
  EXPECT_EQ(taken, 2);
  semaphore.Wait();  // the third unit is left
  semaphore.Signal(0);
  EXPECT_FALSE(waiter.Start([&] { semaphore.Wait(); }));
  semaphore.Signal(1);
  waiter.Finish();
}

// The failure the system's limits allow us to cause, with the code and place it must carry.
struct FailureRow {
  const char* name;
  void (*action)();
  unsigned code;
  const char* function;
};

const FailureRow Failures[] = {
    {"CountBeyondTheLimit", [] { Semaphore s(static_cast<unsigned>(INT_MAX) + 1u); }, 0x14, "Semaphore"},
    {"SignalBeyondTheLimit",
     [] {
       Semaphore s(INT_MAX - 1);
       s.Signal(3);
     },
     0x15, "Signal"},
};

void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class SemaphoreFailure : public testing::TestWithParam<FailureRow> {};

TEST_P(SemaphoreFailure, ThrowsTheCoreRuntimeError) {
  const FailureRow& row = GetParam();
  try {
    row.action();
    FAIL() << "no error thrown";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), row.code);
    EXPECT_EQ(e.GetCode() >> 16, 0u);
    EXPECT_EQ(e.GetText(), u"");
    EXPECT_STREQ(e.GetLocation().function, row.function);
    EXPECT_STREQ(e.GetLocation().file, "core/common/unix/semaphore_unix.cpp");
    EXPECT_TRUE(e.GetReason().IsSuccess());
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, SemaphoreFailure, testing::ValuesIn(Failures),
                         [](const testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

}  // namespace
