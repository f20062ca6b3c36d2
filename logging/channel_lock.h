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
//   Pending  a moment for the readers that were blocked when it opened and that it counted
//            (`admitIn`; `eligible_` of them not in yet). They enter; no writer enters. Readers that
//            arrive meanwhile enter too when no writer waits, else they block until a later moment.
//
// Rounds: a round begins when a writer begins to wait while none waits or holds the section, and again
// when a writer leaves while others wait; it ends when a writer enters. The lock records, per thread and
// for the current round only (`records_`), whether the thread left a read section and the last moment
// of the fallback (below) that let it in. Moments:
//   - A writer that leaves while readers are blocked opens one for every blocked reader, so that
//     writers, also one that keeps coming, cannot starve them.
//   - The fallback: a waiting writer opens one after a while (`stall`) in which readers stayed
//     inside and none left, for the blocked threads that have not left a read section in this round (a
//     thread yet to take its first one is such a thread): a reader inside may wait for one of them.
//     After far longer (`hang`) it lets in also a blocked thread that has left: one it has not let
//     in yet in this round, and one it has only while a section inside may wait for that thread's next
//     section: one that was inside when the fallback last let the thread in, or the first section of
//     its own thread in this round (its thread has not left one).
//     A writer's own read section, waiting to write, is none.
//
// What a waiting writer waits for, besides the sections that other writers let in as they leave, and
// within one round:
//   - the sections inside when the round began;
//   - one section of each thread, let in by the fallback;
//   - further sections of a thread only while a first section (at most one per thread), or a section
//     inside when it was last let in, stays inside. The latter is older than the thread's last
//     section; when the oldest section inside leaves after every first section did, its thread is not
//     let in again. So readers whose sections end within `stuck` (below) cannot keep it out for ever, and
//     readers that take sections in turns, none of them inside across another thread's whole section,
//     add at most one section per thread; a thread that writes from inside its own read sections adds
//     nothing.
// Kept from waiting for good: a reader inside that waits for another thread's later sections, any
// number of them, when it was inside as the round began, or came in as its thread's first section in
// the round (also after that thread left), or came in before the fallback first let that thread in.
// One that came in later still, by the fallback after its thread had left, is to the lock the last of
// readers that took turns once every section that was inside as the fallback last let that thread in
// has left. The last resort keeps it from waiting for good, whatever other readers do meanwhile: once
// a section has been inside far longer still (`stuck`, counted from when it came in; a writer's own
// does not count while it waits to write), the fallback lets in every blocked reader, and goes on
// doing so while such a section stays inside. Such a reader gets another thread's first later section
// about `stuck` after it came in, and each one after at a later fallback moment: the next `stall` in
// which no reader left, so readers let in by the moment before delay it by their sections at most.
// Readers whose sections each end within `stuck` never meet the last resort, so the bound above holds
// for them however often they come. Longer sections that overlap, one always inside, keep a writer out
// for as long as they go on.
//
// A waiting writer turns new readers away but for these moments; the rules above bound what that
// costs a reader. They bound a writer's wait only within a round and for the threads there are: threads that
// keep coming, each taking its first section, and writers that keep opening new rounds as they leave,
// can keep a writer waiting for as long as they go on.
//
// Invariants:
//   - `writing_` implies `state_` == Active: a writer enters only under `waitLock_`, right after it
//     stored Active itself and then counted no reader but its own, with the lock held from that store
//     to `writing_ = true`. While `writing_` is set nobody stores a state but that writer as it leaves.
//   - A reader is inside only when its slot count was raised while `state_` was not Active: either it
//     raised the count and then read the state (a writer stores Active and then counts, so one of
//     the two sees the other), or it was admitted under `waitLock_`, where the state cannot change.
//   - A reader raises its slot count only when it read a state it may enter in, or under `waitLock_`
//     as it is let in (it is then listed, oldest first, in `insideFirst_` and counted in `tracked_`,
//     and leaves under `waitLock_`). So while a round goes on, the slots less `tracked_` count exactly
//     the sections, waiting writers' own among them, that came in without `waitLock_` before it began
//     (or were about to).
//   - Pending ends under `waitLock_`: a waiting writer closes it (stores Active) once no eligible
//     reader is left out or `pendingEnd_` has passed, and no writer enters before; with no writer
//     waiting, the last eligible reader ends it (stores Idle).
//   - While a writer waits, a moment admits a blocked reader exactly when it counted it, and a
//     fallback moment records it as it comes in.
//   - Every exit from an outermost read section while `state_` is not Idle is counted (`exits_`) under
//     `waitLock_`, recorded for the round, and wakes the writers. An exit that read Idle came before
//     any writer that waits now stored Active and counted the slots, so that writer saw it, and the
//     thread counts as not having left in the round.
//   - `state_` is Idle only when no writer holds or waits.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/common/non_copyable.h"

namespace Logging {

// How long a waiting writer lets readers be before it lets blocked ones in (the waits named above).
struct ChannelLockTiming {
  // Readers inside and none left: the blocked threads that have not left a section in the round.
  std::chrono::milliseconds stall{10};
  // How long a moment for blocked readers lasts at most, should one of them be slow to come in.
  std::chrono::milliseconds moment{1};
  // No reader left: also blocked threads that have left, as the fallback allows. Far longer than a
  // reader section that logs through a slow handler.
  std::chrono::milliseconds hang{1000};
  // The last resort: a section has been inside: every blocked reader.
  std::chrono::milliseconds stuck{10000};
};

class ChannelLock : private Common::NonCopyable {
 public:
  // The manager's lock takes the default timing; tests shorten it.
  explicit ChannelLock(const ChannelLockTiming& timing = ChannelLockTiming());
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
  // Who a moment lets in: every blocked reader (a writer leaves); the blocked threads that have not
  // left a read section in this round (`stall`); also those that have, as the fallback allows
  // (`hang`); every blocked reader (a section has been inside for `stuck`).
  enum class Moment { Leaving, Stall, Hang, Stuck };
  // A thread's record for the current round.
  struct Record {
    std::uint64_t thread;
    std::uint64_t left;      // when (`sequence_`) it last left a read section (0: not in this round)
    std::uint64_t admitted;  // when the fallback last let it in (0: not in this round)
  };

  // The calling thread's record of this lock.
  Holder& Mine() const;
  std::int64_t Readers() const;
  // Whether a reader may enter without waitLock_ in `state`.
  bool Enterable(int state) const;
  // Under waitLock_: `me` left its outermost read section while the state was not Idle.
  void Left(const Holder& me);
  // Under waitLock_: the record of `thread` in this round, made when missing (null when memory ran out).
  Record* Find(std::uint64_t thread);
  const Record* Recorded(std::uint64_t thread) const;
  void StartRound();
  // Under waitLock_: whether a section inside may wait for the next section of the blocked `thread`,
  // which the fallback let in before: one inside when it let it in, or the first section of its
  // thread in this round (waiting writers' own sections aside).
  bool MayWaitFor(const Record& thread) const;
  // Under waitLock_: whether a section other than a waiting writer's own has been inside since `when`.
  bool InsideSince(std::chrono::steady_clock::time_point when) const;
  // Under waitLock_: whether a moment of `kind` lets in the blocked reader `reader`.
  bool Eligible(const Holder& reader, Moment kind) const;
  // Under waitLock_: lets in first the readers blocked now that a moment of `kind` lets in (Pending);
  // false, and nothing changed, when there are none.
  bool OpenForBlockedReaders(Moment kind);
  // Under waitLock_: whether the blocked reader `me` may enter now.
  bool Admits(const Holder& me) const;

  Slot slots_[Slots];
  const std::uint64_t id_;
  const ChannelLockTiming timing_;
  std::atomic<int> state_{Idle};
  std::atomic<int> waiting_{0};  // changed under waitLock_; read without it by readers and tests
  std::mutex waitLock_;
  bool writing_ = false;  // under waitLock_: a writer holds its section, one at a time
  int blocked_ = 0;       // under waitLock_: readers waiting to be admitted
  int eligible_ = 0;      // under waitLock_: readers counted by the open moment and not admitted yet
  std::uint64_t opened_ = 0;  // under waitLock_: how many times Pending was opened (the open moment's number)
  bool fallback_ = false;     // under waitLock_: the open moment is the fallback's
  std::uint64_t sequence_ = 0;  // under waitLock_: numbers the sections let in under it and the exits
  std::uint64_t exits_ = 0;   // under waitLock_: outermost read sections ended while the state was not Idle
  Holder* blockedList_ = nullptr;  // under waitLock_: the readers counted in blocked_
  // Under waitLock_: the sections let in under waitLock_ and still inside, oldest first, and their number.
  Holder* insideFirst_ = nullptr;
  Holder* insideLast_ = nullptr;
  std::int64_t tracked_ = 0;
  std::int64_t untrackedWriters_ = 0;  // under waitLock_: waiting writers inside a section not so let in
  bool roundOpen_ = false;             // under waitLock_
  std::chrono::steady_clock::time_point roundBegan_;  // under waitLock_: when the round began
  std::vector<Record> records_;        // under waitLock_: this round's, one per thread
  std::chrono::steady_clock::time_point pendingEnd_;  // under waitLock_: when Pending may be closed
  // Every change of `state_`, `writing_`, `blocked_` and of a slot that a writer may wait for is
  // announced here, under `waitLock_`.
  std::condition_variable changed_;
};

}  // namespace Logging

#endif
