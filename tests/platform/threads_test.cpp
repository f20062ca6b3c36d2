#include "platform/threads.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/watchdog.h"

namespace {

// Starts a thread when it is destroyed, and reports that thread's run.
struct StartsOnDestruction {
  explicit StartsOnDestruction(std::shared_ptr<std::promise<void>> ran) : ran(std::move(ran)) {}
  StartsOnDestruction(const StartsOnDestruction&) = delete;
  StartsOnDestruction& operator=(const StartsOnDestruction&) = delete;
  std::shared_ptr<std::promise<void>> ran;
  ~StartsOnDestruction() {
    Platform::StartThread([ran = ran] { ran->set_value(); });
  }
};

TEST(StartThread, ACaptureThatStartsAThreadWhenDestroyedNeitherBlocksNorJoinsItself) {
  TestSupport::RunWithWatchdog([] {
    for (int round = 0; round < 20; ++round) {
      auto first = std::make_shared<std::promise<void>>();
      auto second = std::make_shared<std::promise<void>>();
      auto capture = std::make_shared<StartsOnDestruction>(second);
      Platform::StartThread([capture = std::move(capture), first] { first->set_value(); });
      first->get_future().wait();
      Platform::StartThread([] {});  // collects the first thread once its work has ended
      second->get_future().wait();
    }
  });
}

// Counts the works that ran, and lets a waiter see when all expected did.
struct RunCount {
  std::mutex lock;
  std::condition_variable changed;
  int ran = 0;
  void Add() {
    std::lock_guard<std::mutex> locked(lock);
    ++ran;
    changed.notify_all();
  }
};

// A link of a chain of threads: destroying it (with the work that holds it) starts the next link's
// thread, until the chain's depth is spent.
struct ChainLink {
  ChainLink(std::shared_ptr<RunCount> count, int left) : count(std::move(count)), left(left) {}
  ChainLink(const ChainLink&) = delete;
  ChainLink& operator=(const ChainLink&) = delete;
  std::shared_ptr<RunCount> count;
  int left;
  ~ChainLink() {
    if (left == 0) return;
    StartLink(count, left - 1);
  }
  static void StartLink(const std::shared_ptr<RunCount>& count, int left) {
    auto link = std::make_shared<ChainLink>(count, left);
    Platform::StartThread([link = std::move(link)] { link->count->Add(); });
  }
};

// Starts from many threads at once, each start's work starting more threads as it is destroyed, so
// collecting finished threads meets starts on other threads and starts from the threads being
// collected. A thread joined twice or by itself throws from `join` and ends the program.
TEST(StartThread, StartsFromManyThreadsWhoseWorksStartThreadsWhenDestroyedAllRunAndNeverBlock) {
  constexpr int kStarters = 8;
  constexpr int kStartsEach = 40;
  constexpr int kDepth = 3;  // links after the first in each chain
  TestSupport::RunWithWatchdog([] {
    auto count = std::make_shared<RunCount>();
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    auto ready = std::make_shared<std::atomic<int>>(0);
    for (int starter = 0; starter < kStarters; ++starter) {
      Platform::StartThread([count, gate, ready] {
        ready->fetch_add(1);
        gate.wait();
        for (int start = 0; start < kStartsEach; ++start) ChainLink::StartLink(count, kDepth);
      });
    }
    while (ready->load() < kStarters) std::this_thread::yield();
    go.set_value();
    std::unique_lock<std::mutex> locked(count->lock);
    count->changed.wait(locked, [&] { return count->ran >= kStarters * kStartsEach * (kDepth + 1); });
    EXPECT_EQ(count->ran, kStarters * kStartsEach * (kDepth + 1));
  });
}

}  // namespace
