#ifndef LOGGING_CHANNEL_LOCK_H
#define LOGGING_CHANNEL_LOCK_H

// The manager's channel lock: taken for reading by every event sent, for writing only when channels
// change. Readers share no cache line: each thread counts its read sections in a slot of its own
// (threads share one only beyond Slots threads), and a writer waits until no slot counts a reader.
//
// Re-entrant as the manager needs it: a reader may take read again, a thread that holds only its own
// read sections may take write, also while another writer waits (which waits for that very section),
// and the writer may take read and write again. A writer that waits turns new readers away for a
// millisecond at a time and then lets them in again for a moment, so that it is not starved by
// readers that keep coming, and a reader that waits for another thread which still has to take its
// first read section is not blocked for ever. Two threads that both hold read sections and both want
// to write wait for each other.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/common/non_copyable.h"

namespace Logging {

class ChannelLock : private Common::NonCopyable {
 public:
  ChannelLock();
  ~ChannelLock();

  // What the calling thread holds of this lock; a read section may hand it from its start to its end,
  // which then need not look it up again.
  struct Holder;

  Holder& LockForReading();
  void UnlockAfterReading();
  void UnlockAfterReading(Holder& me);
  void LockForWriting();
  void UnlockAfterWriting();

  // The read and write sections of this lock that the calling thread holds.
  int ReadsHeld() const;
  int WritesHeld() const;
  // The threads waiting in LockForWriting now (tests decide from it that a writer blocks).
  int WaitingWriters() const { return waiting_.load(std::memory_order_acquire); }

 private:
  static constexpr int Slots = 64;
  struct alignas(64) Slot {
    std::atomic<std::int64_t> readers{0};
  };
  enum State : int { Idle, Pending, Active };

  // The calling thread's record of this lock.
  Holder& Mine() const;
  std::int64_t Readers() const;
  // Wakes the threads waiting in `changed_` (a writer for the readers to leave, readers for the
  // writer to end).
  void Notify();

  Slot slots_[Slots];
  const std::uint64_t id_;
  // Written by writers only, under waitLock_; readers read it on every section.
  std::atomic<int> state_{Idle};
  std::atomic<int> waiting_{0};
  std::mutex waitLock_;
  bool writing_ = false;  // under waitLock_: a writer holds its section, one at a time
  std::condition_variable changed_;
};

}  // namespace Logging

#endif
