/*
 * Hands out the process-wide time source: GetClock reads one atomic pointer that SetClock swaps,
 * and falls back to a steady clock while it is null.
 */
#include "qel/clock.h"

#include <atomic>

#include "core/common/no_destructor.h"

namespace Qel {

namespace {

class SteadyClock : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  bool SleepUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                  const std::function<bool()>& stop) override {
    // The predicate is tested before any wait, so a stop that already holds returns true at once,
    // even past the deadline.
    return condition.wait_until(lock, deadline, stop);
  }
};

std::atomic<Clock*> Installed{nullptr};

}  // namespace

Clock& GetClock() {
  // Never destroyed, so a thread still waiting at exit finds it.
  static Common::NoDestructor<SteadyClock> steady;
  Clock* clock = Installed.load();
  return clock ? *clock : *steady;
}

void SetClock(Clock* clock) { Installed.store(clock); }

}  // namespace Qel
