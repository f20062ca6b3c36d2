/*
 * Keeps the retry loop's waits in a registry, so that one call can end them all, and paces each
 * wait by a delay and a budget.
 */
#include "qel/cancellable_waiting.h"

#include <algorithm>
#include <chrono>

#include "qel/clock.h"

namespace Qel {

void CancellableWaitingRegistry::InsertCancellableWaiting(CancellableWaiting& waiting) {
  std::lock_guard<std::mutex> lock(mutex_);
  waits_.insert(&waiting);
}

void CancellableWaitingRegistry::EraseCancellableWaiting(CancellableWaiting& waiting) {
  std::lock_guard<std::mutex> lock(mutex_);
  waits_.erase(&waiting);
}

void CancellableWaitingRegistry::CancelAll() {
  // Holding the registry's mutex keeps each waiting alive during the loop, as its destructor must
  // take the same mutex to leave the set.
  std::lock_guard<std::mutex> lock(mutex_);
  for (CancellableWaiting* waiting : waits_) waiting->Cancel();
}

CancellableWaiting::CancellableWaiting(CancellableWaitingRegistry& registry, std::int64_t initialDelay,
                                       std::int64_t budget, std::int64_t maximumDelay)
    : registry_(registry), currentDelay_(initialDelay), maximumDelay_(maximumDelay), remainingBudget_(budget) {
  registry_.InsertCancellableWaiting(*this);
}

CancellableWaiting::~CancellableWaiting() { registry_.EraseCancellableWaiting(*this); }

void CancellableWaiting::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  condition_.notify_one();
}

bool CancellableWaiting::WaitChunk(std::int64_t minimumDelay) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A cancel that came before the sleep is seen here, so no wake-up is lost.
  if (cancelled_) return true;
  const std::int64_t delay = std::max(minimumDelay, currentDelay_);
  currentDelay_ = delay;
  // With initial delay 100, budget 250 and maximum 1000 the waits are 100, then 200 cut to 150;
  // the third call finds budget 0 and returns false at once.
  const std::int64_t wait = std::min(delay, remainingBudget_);
  if (wait <= 0) return false;
  remainingBudget_ -= wait;
  // min(2 * delay, maximum) without overflow for a server's huge retry-after.
  currentDelay_ = delay >= maximumDelay_ - delay ? maximumDelay_ : delay * 2;
  Clock& clock = GetClock();
  const Clock::TimePoint deadline = clock.Now() + std::chrono::milliseconds(wait);
  return clock.SleepUntil(condition_, lock, deadline, [this] { return cancelled_; });
}

std::int64_t CancellableWaiting::RemainingBudget() {
  std::lock_guard<std::mutex> lock(mutex_);
  return remainingBudget_;
}

}  // namespace Qel
