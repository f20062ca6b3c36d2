#ifndef TESTS_QEL_FAKE_CLOCK_H
#define TESTS_QEL_FAKE_CLOCK_H

// Clocks installed into the library for one scope.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "qel/clock.h"

// Time that passes only when a test moves it or the library sleeps: a sleep returns at once, having
// moved the time to its deadline, and is recorded. A cancelled wait does not sleep.
class FakeClock : public Qel::Clock {
 public:
  FakeClock() { Qel::SetClock(this); }
  ~FakeClock() override { Qel::SetClock(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  TimePoint Now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }

  bool SleepUntil(std::condition_variable&, std::unique_lock<std::mutex>&, TimePoint deadline,
                  const std::function<bool()>& stop) override {
    if (stop()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    pauses_.push_back(Qel::Milliseconds(deadline - now_));
    if (deadline > now_) now_ = deadline;
    return false;
  }

  void Advance(std::chrono::milliseconds step) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += step;
  }

  // Every sleep so far, in milliseconds.
  std::vector<std::int64_t> Pauses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_ = std::chrono::steady_clock::now();
  std::vector<std::int64_t> pauses_;
};

// The steady clock, which also tells the test when a sleep has begun and how long it was to be.
class ObservedClock : public Qel::Clock {
 public:
  ObservedClock() { Qel::SetClock(this); }
  ~ObservedClock() override { Qel::SetClock(nullptr); }
  ObservedClock(const ObservedClock&) = delete;
  ObservedClock& operator=(const ObservedClock&) = delete;

  TimePoint Now() const override { return std::chrono::steady_clock::now(); }

  bool SleepUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                  const std::function<bool()>& stop) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      pauses_.push_back(std::chrono::round<std::chrono::milliseconds>(deadline - Now()).count());
    }
    started_.notify_all();
    return condition.wait_until(lock, deadline, stop);
  }

  // Waits until a sleep has begun (at most a minute); its planned length, or -1.
  std::int64_t AwaitSleep() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_.wait_for(lock, std::chrono::minutes(1), [this] { return !pauses_.empty(); })) return -1;
    return pauses_.front();
  }

 private:
  std::mutex mutex_;
  std::condition_variable started_;
  std::vector<std::int64_t> pauses_;
};

#endif
