#ifndef LOGGING_CHANNEL_LOCK_H
#define LOGGING_CHANNEL_LOCK_H

// The manager's channel lock: taken for reading by every event sent, for writing only when channels
// change. Readers share no cache line: each thread counts its read sections in a slot of its own
// (threads share one only beyond Slots threads), and a writer waits until no slot counts a reader
// but its own.
//
// Re-entrant as the manager needs it: a reader may take read again, a thread that holds only its own
// read sections may take write, also while another writer waits (which waits for that very section),
// and the writer may take read and write again. Two threads that both hold read sections and both
// want to write wait for each other.
//
// States (`state_`, stored only under `waitLock_`, read by readers without it):
//   Idle     no writer holds or waits, and no blocked reader waits to be let in. Readers enter.
//   Active   a writer holds the section, or writers wait and turn new readers away. Readers that
//            arrive block (counted in `blocked_`, listed in `blockedList_`); a writer may enter.
//   Pending  a moment for readers that were blocked when it opened (`eligible_` of them not in yet).
//            They enter; no writer enters. Readers that arrive meanwhile enter too when no writer
//            waits, else they block until a later moment. Two kinds:
//            - A writer that leaves while readers are blocked opens one for every blocked reader, so
//              that writers, also one that keeps coming, cannot starve them.
//            - A waiting writer opens one after a while (ReaderStall) in which readers stayed inside
//              and none left, for the blocked threads that have not left a read section since that
//              writer began to wait (a thread yet to take its first read section is one). A reader
//              inside may be waiting for such a thread, which must not be blocked for ever. A thread
//              that has left is let in by a later writer's leaving moment, not by this writer's: so
//              the writer waits at most for the sections that were inside when it began to wait and
//              for one more section of each thread, besides those that other writers let in as they
//              leave. Readers that keep coming, in turns or not, and a thread that writes from inside
//              its own read sections cannot keep it out longer.
//            - Only when no reader at all has left for a long time (ReaderHang) does a waiting
//              writer's moment let in every blocked reader: a reader inside may be waiting for a
//              thread's second read section, which would otherwise wait for the writer for ever.
//
// Invariants:
//   - `writing_` implies `state_` == Active: a writer enters only under `waitLock_`, right after it
//     stored Active itself and then counted no reader but its own, with the lock held from that store
//     to `writing_ = true`. While `writing_` is set nobody stores a state but that writer as it leaves.
//   - A reader is inside only when its slot count was raised while `state_` was not Active: either it
//     raised the count and then read the state (a writer stores Active and then counts, so one of
//     the two sees the other), or it was admitted under `waitLock_`, where the state cannot change.
//   - Pending ends under `waitLock_`: a waiting writer closes it (stores Active) once no eligible
//     reader is left out or `pendingEnd_` has passed, and no writer enters before; with no writer
//     waiting, the last eligible reader ends it (stores Idle).
//   - While a writer waits, a moment admits a blocked reader exactly when it counted it in
//     `eligible_`: the reader blocked before the moment opened and its last exit (`Holder::lastExit`)
//     is not later than the moment's `momentSince_`.
//   - Every exit from an outermost read section while `state_` is not Idle is numbered (`exits_`)
//     under `waitLock_`, stamped on the thread's holder, and wakes the writers. An exit that read
//     Idle came before any writer that waits now stored Active and counted the slots, so that writer
//     saw it, and the thread counts as not having left since that writer began to wait.
//   - `state_` is Idle only when no writer holds or waits.

#include <atomic>
#include <chrono>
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
  // Under waitLock_: lets in first the readers blocked now whose last exit is not later than
  // `since` (Pending); false, and nothing changed, when there are none.
  bool OpenForBlockedReaders(std::uint64_t since);
  // Under waitLock_: whether the blocked reader `me`, blocked while `opened_` was `blockedIn`, may
  // enter now; and whether the moment open now counted it among its eligible readers.
  bool Admits(const Holder& me, std::uint64_t blockedIn) const;
  bool Counted(const Holder& me, std::uint64_t blockedIn) const;

  Slot slots_[Slots];
  const std::uint64_t id_;
  std::atomic<int> state_{Idle};
  std::atomic<int> waiting_{0};  // changed under waitLock_; read without it by readers and tests
  std::mutex waitLock_;
  bool writing_ = false;  // under waitLock_: a writer holds its section, one at a time
  int blocked_ = 0;       // under waitLock_: readers waiting to be admitted
  int eligible_ = 0;      // under waitLock_: readers blocked when Pending opened and not admitted yet
  std::uint64_t opened_ = 0;  // under waitLock_: how many times Pending was opened
  std::uint64_t momentSince_ = 0;  // under waitLock_: the open moment admits readers whose last exit is not later
  std::uint64_t exits_ = 0;  // under waitLock_: outermost read sections ended while the state was not Idle
  Holder* blockedList_ = nullptr;  // under waitLock_: the readers counted in blocked_
  std::chrono::steady_clock::time_point pendingEnd_;  // under waitLock_: when Pending may be closed
  // Every change of `state_`, `writing_`, `blocked_` and of a slot that a writer may wait for is
  // announced here, under `waitLock_`.
  std::condition_variable changed_;
};

}  // namespace Logging

#endif
