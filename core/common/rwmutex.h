#ifndef CORE_COMMON_RWMUTEX_H
#define CORE_COMMON_RWMUTEX_H

#include <atomic>
#include <cstdint>

#include "core/common/non_copyable.h"
#include "core/common/unix/mutex.h"
#include "core/common/unix/semaphore.h"

namespace Common {

// A reader/writer lock with re-entry: a reader may take read again, a thread that holds only its own
// read locks may take the write lock, and the writer may take read or write again. A waiting writer
// does not hold readers back. Semaphore failures pass through as `Common::Error`.
class RWMutex : private NonCopyable {
 public:
  RWMutex();
  ~RWMutex();
  void LockForReading();
  void LockForWriting();
  void UnlockAfterReading();
  void UnlockAfterWriting();
  // The threads asleep in a lock call now, waiting for their turn (tests decide from it that a call
  // blocks). A release wakes them all; those that still cannot enter count again once asleep.
  std::int64_t WaitingThreads();

 private:
  struct ReaderRecord {
    ReaderRecord* next;
    std::uint64_t threadId;
  };

  // Sleeps on the semaphore with the guard released, and takes the guard again.
  void Block();
  // Wakes every blocked thread; each checks its condition again. Under the guard.
  void WakeAll();

  std::int64_t RecursionCount;
  std::int64_t readerCount_;
  std::int64_t WaitCount;
  // Read without the guard by the unlock checks.
  std::atomic<std::uint64_t> WrOwnerId;
  ReaderRecord* readers_;      // one per read lock held, newest first
  ReaderRecord* freeRecords_;  // kept for reuse until destruction
  Semaphore semaphore_;
  Mutex guard_;
};

}  // namespace Common

#endif
