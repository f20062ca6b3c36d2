/*
 * Keeps the lock's state in plain counters and a list of reader records guarded by one short-held
 * mutex, with a semaphore for sleeping. A lock call tests its condition under the guard and, while
 * it cannot enter, goes through `Block` and tests again. Releases pass through `WakeAll`, so a
 * wake-up is only a hint and grants nothing by itself.
 */
#include "core/common/rwmutex.h"

#include <initializer_list>

#include "core/common/assert.h"
#include "core/common/posixex.h"

namespace Common {

RWMutex::RWMutex()
    : RecursionCount(0),
      readerCount_(0),
      WaitCount(0),
      WrOwnerId(0),
      readers_(nullptr),
      freeRecords_(nullptr),
      semaphore_(0) {}

RWMutex::~RWMutex() {
  if (!(WrOwnerId == 0 && RecursionCount == 0 && WaitCount == 0))
    AssertionFailed("WrOwnerId == 0 && RecursionCount == 0 && WaitCount == 0", __FILE__, __LINE__);
  // `readers_` can still hold records here, because read unlocks made by other threads leave them
  // behind.
  for (ReaderRecord* list : {readers_, freeRecords_}) {
    while (list) {
      ReaderRecord* next = list->next;
      delete list;
      list = next;
    }
  }
}

void RWMutex::Block() {
  // Counted before the guard is released, so a release that comes before the wait still posts a
  // unit for this thread and the wake-up is not lost.
  ++WaitCount;
  guard_.Unlock();
  try {
    semaphore_.Wait();
  } catch (...) {
    // The caller's `MutexLocker` unlocks the guard during unwinding, so it must be held again.
    guard_.Lock();
    throw;
  }
  guard_.Lock();
}

void RWMutex::WakeAll() {
  if (WaitCount > 0) {
    const std::int64_t count = WaitCount;
    // Woken threads that still cannot enter count themselves again in `Block`.
    WaitCount = 0;
    semaphore_.Signal(static_cast<unsigned>(count));
  }
}

void RWMutex::LockForReading() {
  const std::uint64_t id = GetCurrentThreadId();
  COMMON_ASSERT(id != 0);
  MutexLocker lock(guard_);
  while (WrOwnerId != 0 && WrOwnerId != id) Block();
  ++readerCount_;
  ReaderRecord* record = freeRecords_;
  if (record)
    freeRecords_ = record->next;
  else
    record = new ReaderRecord;
  record->threadId = id;
  record->next = readers_;
  readers_ = record;
}

void RWMutex::LockForWriting() {
  const std::uint64_t id = GetCurrentThreadId();
  COMMON_ASSERT(id != 0);
  MutexLocker lock(guard_);
  for (;;) {
    if (WrOwnerId == id) {
      ++RecursionCount;
      return;
    }
    if (WrOwnerId == 0) {
      bool onlyOwn = true;
      // Stays true for an empty list; two records of this thread allow the upgrade, one of another
      // thread prevents it.
      for (ReaderRecord* r = readers_; r; r = r->next) onlyOwn = onlyOwn && r->threadId == id;
      if (onlyOwn || readerCount_ == 0) {
        // With no read lock counted, leftover records belong to unlocks made by other threads.
        if (!onlyOwn) {
          while (ReaderRecord* r = readers_) {
            readers_ = r->next;
            r->next = freeRecords_;
            freeRecords_ = r;
          }
        }
        WrOwnerId = id;
        RecursionCount = 1;
        return;
      }
    }
    Block();
  }
}

void RWMutex::UnlockAfterReading() {
  const std::uint64_t id = GetCurrentThreadId();
  COMMON_ASSERT(id != 0);
  const std::uint64_t writer = WrOwnerId;
  if (writer != 0 && writer != id) AssertionFailed("WrOwnerId == 0 || WrOwnerId == id", __FILE__, __LINE__);
  MutexLocker lock(guard_);
  for (ReaderRecord** link = &readers_; *link; link = &(*link)->next) {
    ReaderRecord* r = *link;
    if (r->threadId == id) {
      *link = r->next;
      r->next = freeRecords_;
      freeRecords_ = r;
      break;
    }
  }
  --readerCount_;
  // Wakes even while readers remain: with A and B reading and A waiting to write, B's release
  // leaves one reader, yet A can enter.
  WakeAll();
}

std::int64_t RWMutex::WaitingThreads() {
  MutexLocker lock(guard_);
  return WaitCount;
}

void RWMutex::UnlockAfterWriting() {
  const std::uint64_t writer = WrOwnerId;
  if (writer != 0 && writer != GetCurrentThreadId())
    AssertionFailed("WrOwnerId == 0 || WrOwnerId == Common::GetCurrentThreadId()", __FILE__, __LINE__);
  // At depth 2 this leaves 1 and the lock stays held; at depth 1 it goes on to release.
  if (RecursionCount-- > 1) return;
  MutexLocker lock(guard_);
  WrOwnerId = 0;
  WakeAll();
}

}  // namespace Common
