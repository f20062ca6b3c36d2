/*
 * Checks an event's two reset modes, with one thread polling and with workers blocked in Wait.
 * Wait(0) serves as a probe for the signalled state, but on an automatic-reset event a successful
 * probe also uses up the signal. The blocking tests pass Start a WaitingThreads condition, call
 * Set, then Finish the worker before reading what its lambda wrote.
 */
#include "core/common/unix/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "tests/core/common/unix/thread_probe.h"

namespace {

using LockTest::Worker;

TEST(Event, PollingAnswersAtOnceAndRegistersNoWaiter) {
  Event automatic(false, false);
  EXPECT_FALSE(automatic.Wait(0));
  automatic.Set();
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0)) << "an automatic-reset event is consumed by one wait";

  Event manual(true, true);
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));
}

TEST(Event, SetWithoutWaitersStaysPendingForTheNextWait) {
  Event event(false, false);
  event.Set();
  // Signals do not add up: after two Sets the first Wait succeeds and the poll after it fails.
  event.Set();  // already signalled: no change
  EXPECT_TRUE(event.Wait());
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(60000));
  EXPECT_FALSE(event.Wait(0));
}

TEST(Event, AutomaticResetWakesWaitersInTheOrderTheyCame) {
  Event event(false, false);
  std::vector<int> order;
  std::atomic<int> woken{0};
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < 3; ++i) {
    workers.push_back(std::make_unique<Worker>());
    // Worker i needs a count above i, so worker 1 needs two waiters, itself and worker 0. This
    // fixes the arrival order that the test compares.
    EXPECT_FALSE(workers[i]->Start(
        [&, i] {
          // The middle waiter has a time limit, so timed and untimed waits share one queue.
          EXPECT_TRUE(i == 1 ? event.Wait(600000) : event.Wait());
          order.push_back(i);
          ++woken;
        },
        [&event, i] { return event.WaitingThreads() > static_cast<std::size_t>(i); }));
  }
  for (int i = 0; i < 3; ++i) {
    event.Set();
    workers[i]->Finish();
    EXPECT_EQ(woken.load(), i + 1);
    // After the first Set (i = 0) two waiters are left; after the last, none, and the inner loop
    // does not run.
    const auto left = static_cast<std::size_t>(2 - i);
    for (int j = i + 1; j < 3; ++j)
      EXPECT_TRUE(workers[j]->StillBlocked([&event, left] { return event.WaitingThreads() >= left; }));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(event.Wait(0)) << "each signal went to one waiter";
}

TEST(Event, ManualResetWakesEveryWaiterAndStaysSignalled) {
  Event event(true, false);
  std::vector<std::unique_ptr<Worker>> workers;
  std::atomic<int> woken{0};
  for (int i = 0; i < 3; ++i) {
    workers.push_back(std::make_unique<Worker>());
    EXPECT_FALSE(workers[i]->Start(
        [&] {
          EXPECT_TRUE(event.Wait());
          ++woken;
        },
        [&event, i] { return event.WaitingThreads() > static_cast<std::size_t>(i); }));
  }
  event.Set();
  for (auto& w : workers) w->Finish();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_TRUE(event.Wait(0));
}

TEST(Event, TimedOutWaiterDoesNotTakeALaterSignal) {
  Event event(false, false);
  EXPECT_FALSE(event.Wait(20));
  Worker late;
  // Starts as true so that the check below proves Wait returned false.
  bool result = true;
  // Two waiters, the first gives up; the signal goes to the second one.
  Worker first;
  first.Start([&] { result = event.Wait(30); });
  first.Finish();
  EXPECT_FALSE(result);
  bool second = false;
  EXPECT_FALSE(late.Start([&] { second = event.Wait(); }, [&event] { return event.WaitingThreads() > 0; }));
  event.Set();
  late.Finish();
  EXPECT_TRUE(second);
  EXPECT_FALSE(event.Wait(0));
  // With nobody waiting any more the signal stays pending.
  EXPECT_FALSE(event.Wait(10));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
}

TEST(Event, LongTimedWaitEndsWithTheSignal) {
  Event event(false, false);
  Worker waiter;
  bool result = false;
  // The limit is far beyond the test's run, so true comes from the signal.
  EXPECT_FALSE(waiter.Start([&] { result = event.Wait(3600000); }, [&event] { return event.WaitingThreads() > 0; }));
  event.Set();
  waiter.Finish();
  EXPECT_TRUE(result);
}

}  // namespace
