#ifndef QEL_CANCELLABLE_WAITING_H
#define QEL_CANCELLABLE_WAITING_H

// The back-off wait of the retry loop, and the registry through which another thread cancels every
// wait of a client at once.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace Qel {

class CancellableWaiting;

class CancellableWaitingRegistry {
 public:
  // Adding a wait already present, or removing one that is absent, does nothing.
  void InsertCancellableWaiting(CancellableWaiting& waiting);
  void EraseCancellableWaiting(CancellableWaiting& waiting);
  // Cancels every registered wait and wakes its sleeper.
  void CancelAll();

 private:
  std::mutex mutex_;
  std::set<CancellableWaiting*> waits_;
};

// Exponential back-off within a budget; registered in its registry for its whole life. Once cancelled it
// stays cancelled.
class CancellableWaiting {
 public:
  // Milliseconds each.
  CancellableWaiting(CancellableWaitingRegistry& registry, std::int64_t initialDelay, std::int64_t budget,
                     std::int64_t maximumDelay);
  ~CancellableWaiting();
  CancellableWaiting(const CancellableWaiting&) = delete;
  CancellableWaiting& operator=(const CancellableWaiting&) = delete;

  // Sleeps for the larger of the minimum and the current delay, cut to the remaining budget (nothing
  // when that is 0), and doubles the delay up to the maximum. True when the wait is cancelled.
  bool WaitChunk(std::int64_t minimumDelay);
  std::int64_t RemainingBudget();

 private:
  friend class CancellableWaitingRegistry;
  void Cancel();

  CancellableWaitingRegistry& registry_;
  std::mutex mutex_;
  std::condition_variable condition_;
  bool cancelled_ = false;
  std::int64_t currentDelay_;
  std::int64_t maximumDelay_;
  std::int64_t remainingBudget_;
};

}  // namespace Qel

#endif
