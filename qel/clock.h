#ifndef QEL_CLOCK_H
#define QEL_CLOCK_H

// The library's time source: the monotonic clock for token expiry, attempt durations and back-off waits.
// Tests install their own, so retries never sleep for real.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace Qel {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Sleeps on the condition variable (whose mutex `lock` holds) until the deadline or until `stop`
  // holds; wake-ups before that sleep on. Returns stop().
  virtual bool SleepUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                          const std::function<bool()>& stop) = 0;
};

// The installed clock, else the steady clock.
Clock& GetClock();
// Installs a clock for the whole library; null restores the steady clock. The caller keeps it alive
// until it is replaced.
void SetClock(Clock* clock);

// Whole milliseconds of a duration.
inline std::int64_t Milliseconds(Clock::TimePoint::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace Qel

#endif
