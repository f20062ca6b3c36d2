#include "logging/channel_lock.h"

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "core/common/assert.h"
#include "logging/hot_path.h"

namespace Logging {

struct ChannelLock::Holder {
  const ChannelLock* lock;
  std::uint64_t id;      // tells the lock from an earlier one at the same address
  std::uint64_t thread;  // the thread's number, the same for every lock
  int reads;
  int writes;
  bool slotted;                     // the outermost read section is counted in the thread's slot
  std::atomic<std::int64_t>* slot;  // the thread's slot of this lock
  // Under the lock's waitLock_: the moment that counted the thread among its eligible readers while
  // it is blocked, and its place among the blocked readers.
  std::uint64_t admitIn;
  Holder* nextBlocked;
  Holder* previousBlocked;
  // Under the lock's waitLock_: whether the outermost read section was let in under waitLock_
  // (`tracked`), when (`stamp`, of the lock's `sequence_`) and its place among such sections inside,
  // oldest first; and whether the thread waits to write from inside that section.
  bool tracked;
  std::uint64_t stamp;
  Holder* nextInside;
  Holder* previousInside;
  bool waitingToWrite;
  // Under the lock's waitLock_: when the outermost read section let in under it came in.
  std::chrono::steady_clock::time_point since;
};

namespace {

std::atomic<std::uint64_t> NextLockId{1};
std::atomic<std::uint64_t> NextThread{1};
std::atomic<unsigned> NextSlot{0};

// Records kept without allocating while a round goes on (one per thread that leaves or is let in).
constexpr std::size_t RecordsReserved = 64;

// The calling thread's slot number, the same for every lock.
unsigned ThreadSlot() {
  thread_local const unsigned slot = NextSlot.fetch_add(1, std::memory_order_relaxed);
  return slot;
}

std::uint64_t ThreadNumber() {
  thread_local const std::uint64_t number = NextThread.fetch_add(1, std::memory_order_relaxed);
  return number;
}

}  // namespace

ChannelLock::ChannelLock(const ChannelLockTiming& timing)
    : id_(NextLockId.fetch_add(1, std::memory_order_relaxed)), timing_(timing) {
  records_.reserve(RecordsReserved);
}

ChannelLock::~ChannelLock() = default;

namespace {

// How many locks one thread may hold sections of at once: one per manager.
constexpr int HoldersPerThread = 32;

}  // namespace

LOGGING_HOT ChannelLock::Holder& ChannelLock::Mine() const {
  // Plain data, never destroyed: a thread may still log while its thread-local objects go away.
  thread_local Holder holders[HoldersPerThread] = {};
  thread_local Holder* last = nullptr;
  if (last && last->lock == this && last->id == id_) return *last;
  Holder* free = nullptr;
  for (Holder& holder : holders) {
    if (holder.lock == this && holder.id == id_) return *(last = &holder);
    if (!free && holder.reads == 0 && holder.writes == 0 && !holder.slotted) free = &holder;
  }
  if (!free) {
    // A programming error: more managers than that in use on one thread at once.
    AssertionFailed("free holder", __FILE__, __LINE__);
    std::abort();
  }
  std::atomic<std::int64_t>& slot = const_cast<Slot&>(slots_[ThreadSlot() % Slots]).readers;
  *free = Holder{this, id_, ThreadNumber(), 0, 0, false, &slot, 0, nullptr, nullptr, false, 0, nullptr, nullptr,
                 false, {}};
  return *(last = free);
}

std::int64_t ChannelLock::Readers() const {
  std::int64_t readers = 0;
  for (const Slot& slot : slots_) readers += slot.readers.load(std::memory_order_seq_cst);
  return readers;
}

LOGGING_HOT bool ChannelLock::Enterable(int state) const {
  return state == Idle || (state == Pending && waiting_.load(std::memory_order_seq_cst) == 0);
}

LOGGING_HOT ChannelLock::Holder& ChannelLock::LockForReading() {
  Holder& me = Mine();
  if (me.reads > 0 || me.writes > 0) {
    ++me.reads;
    return me;
  }
  // A reader that finds writers at work does not touch its slot: a count in the slots is a section
  // inside (or one that passed this test before the writer's state was stored), never a reader on its
  // way to block.
  if (Enterable(state_.load(std::memory_order_seq_cst))) {
    me.slot->fetch_add(1, std::memory_order_seq_cst);
    if (Enterable(state_.load(std::memory_order_seq_cst))) {
      me.reads = 1;
      me.slotted = true;
      return me;
    }
    me.slot->fetch_sub(1, std::memory_order_seq_cst);
  }
  std::unique_lock<std::mutex> guard(waitLock_);
  changed_.notify_all();  // a writer may have counted this slot
  me.admitIn = 0;
  ++blocked_;
  me.previousBlocked = nullptr;
  me.nextBlocked = blockedList_;
  if (blockedList_) blockedList_->previousBlocked = &me;
  blockedList_ = &me;
  changed_.wait(guard, [&] { return Admits(me); });
  --blocked_;
  (me.previousBlocked ? me.previousBlocked->nextBlocked : blockedList_) = me.nextBlocked;
  if (me.nextBlocked) me.nextBlocked->previousBlocked = me.previousBlocked;
  // Admitted under the lock: no writer is inside while the state is not Active, and the next one to
  // store Active counts this slot afterwards.
  me.slot->fetch_add(1, std::memory_order_seq_cst);
  me.tracked = true;
  me.stamp = ++sequence_;
  me.since = std::chrono::steady_clock::now();
  me.nextInside = nullptr;
  me.previousInside = insideLast_;
  (insideLast_ ? insideLast_->nextInside : insideFirst_) = &me;
  insideLast_ = &me;
  ++tracked_;
  if (state_.load(std::memory_order_relaxed) == Pending && me.admitIn == opened_) {
    if (fallback_) {
      if (Record* record = Find(me.thread)) record->admitted = me.stamp;
    }
    if (eligible_ > 0 && --eligible_ == 0) {
      // The last reader the moment was opened for: a writer may close it; with none waiting, it ends.
      if (waiting_.load(std::memory_order_relaxed) == 0) state_.store(Idle, std::memory_order_seq_cst);
      changed_.notify_all();
    }
  }
  me.reads = 1;
  me.slotted = true;
  return me;
}

bool ChannelLock::Admits(const Holder& me) const {
  const int state = state_.load(std::memory_order_relaxed);
  return state == Idle ||
         (state == Pending && (waiting_.load(std::memory_order_relaxed) == 0 || me.admitIn == opened_));
}

void ChannelLock::UnlockAfterReading() { UnlockAfterReading(Mine()); }

LOGGING_HOT void ChannelLock::UnlockAfterReading(Holder& me) {
  if (me.reads <= 0) {
    AssertionFailed("reads > 0", __FILE__, __LINE__);
    return;
  }
  if (--me.reads > 0 || !me.slotted) return;
  me.slotted = false;
  if (me.tracked) {
    // Let in under the lock: it leaves under the lock, so that writers see which sections are inside.
    std::lock_guard<std::mutex> guard(waitLock_);
    me.tracked = false;
    (me.previousInside ? me.previousInside->nextInside : insideFirst_) = me.nextInside;
    (me.nextInside ? me.nextInside->previousInside : insideLast_) = me.previousInside;
    --tracked_;
    me.slot->fetch_sub(1, std::memory_order_seq_cst);
    if (state_.load(std::memory_order_relaxed) != Idle) Left(me);
    return;
  }
  me.slot->fetch_sub(1, std::memory_order_seq_cst);
  // A writer that stored its state before this release counted the slot and may wait for it.
  if (state_.load(std::memory_order_seq_cst) != Idle) {
    std::lock_guard<std::mutex> guard(waitLock_);
    Left(me);
  }
}

void ChannelLock::Left(const Holder& me) {
  ++exits_;
  if (roundOpen_) {
    if (Record* record = Find(me.thread)) record->left = ++sequence_;
  }
  changed_.notify_all();
}

const ChannelLock::Record* ChannelLock::Recorded(std::uint64_t thread) const {
  for (const Record& record : records_) {
    if (record.thread == thread) return &record;
  }
  return nullptr;
}

ChannelLock::Record* ChannelLock::Find(std::uint64_t thread) {
  if (const Record* record = Recorded(thread)) return const_cast<Record*>(record);
  try {
    records_.push_back(Record{thread, 0, 0});
  } catch (const std::bad_alloc&) {
    // Unrecorded, the thread counts as neither having left nor been let in: it is let in sooner, never
    // later.
    return nullptr;
  }
  return &records_.back();
}

void ChannelLock::StartRound() {
  roundOpen_ = true;
  roundBegan_ = std::chrono::steady_clock::now();
  records_.clear();
}

bool ChannelLock::MayWaitFor(const Record& thread) const {
  // Sections let in without the lock came in before the round began: first sections, before all.
  if (Readers() - tracked_ - untrackedWriters_ > 0) return true;
  for (const Holder* inside = insideFirst_; inside; inside = inside->nextInside) {
    if (inside->waitingToWrite) continue;
    if (inside->stamp < thread.admitted) return true;
    // Its thread's first section in the round, also one that came in after `thread` left (it may wait
    // for `thread` all the same): a thread has one such section in a round.
    const Record* other = Recorded(inside->thread);
    if (!(other && other->left)) return true;
  }
  return false;
}

bool ChannelLock::InsideSince(std::chrono::steady_clock::time_point when) const {
  // Sections let in without the lock came in before the round began.
  if (roundBegan_ <= when && Readers() - tracked_ - untrackedWriters_ > 0) return true;
  for (const Holder* inside = insideFirst_; inside && inside->since <= when; inside = inside->nextInside) {
    if (!inside->waitingToWrite) return true;
  }
  return false;
}

bool ChannelLock::Eligible(const Holder& reader, Moment kind) const {
  if (kind == Moment::Leaving || kind == Moment::Stuck) return true;
  const Record* record = Recorded(reader.thread);
  if (!record || !record->left) return true;
  return kind == Moment::Hang && (record->admitted == 0 || MayWaitFor(*record));
}

void ChannelLock::LockForWriting() {
  Holder& me = Mine();
  if (me.writes > 0) {
    ++me.writes;
    return;
  }
  // The caller's own read section, if any, stays counted: the writer waits for everybody else's. A
  // writer waiting for that section must not keep its holder out, so no writer holds anything while
  // it waits: the first to find no other writer and no other reader takes the section.
  const std::int64_t own = me.slotted ? 1 : 0;
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> guard(waitLock_);
  waiting_.fetch_add(1, std::memory_order_seq_cst);
  if (!roundOpen_ && !writing_) StartRound();  // else it begins as that writer leaves
  // A section that waits to write waits for the readers, not for a reader's later section: it lets
  // nobody in again.
  me.waitingToWrite = true;
  const bool untrackedOwn = me.slotted && !me.tracked;
  if (untrackedOwn) ++untrackedWriters_;
  auto stallEnd = Clock::now() + timing_.stall;
  std::uint64_t exitsBefore = exits_;  // at the start of the current stall
  std::uint64_t exitsSeen = exits_;
  auto lastLeft = Clock::now();  // when a reader was last seen leaving, or the wait began again
  const auto watchFrom = [&](Clock::time_point from) {
    stallEnd = from + timing_.stall;
    exitsBefore = exits_;
  };
  for (;;) {
    if (writing_) {
      changed_.wait(guard);
      watchFrom(lastLeft = Clock::now());
      continue;
    }
    if (state_.load(std::memory_order_relaxed) == Pending && eligible_ > 0 && Clock::now() < pendingEnd_) {
      changed_.wait_until(guard, pendingEnd_);
      continue;
    }
    state_.store(Active, std::memory_order_seq_cst);
    if (Readers() == own) break;
    const auto now = Clock::now();
    if (exits_ != exitsSeen) {
      exitsSeen = exits_;
      lastLeft = now;
    }
    if (now < stallEnd) {
      changed_.wait_until(guard, stallEnd);
      continue;
    }
    if (exits_ != exitsBefore) {
      // Readers still leave: wait on without letting more in.
      watchFrom(now);
      continue;
    }
    // No reader left for a while: one of them may wait for a thread that is blocked.
    // A section inside for far longer may wait for any of them (the last resort).
    if (OpenForBlockedReaders(InsideSince(now - timing_.stuck) ? Moment::Stuck
                              : now - lastLeft >= timing_.hang  ? Moment::Hang
                                                                : Moment::Stall)) {
      watchFrom(pendingEnd_);
    } else {
      watchFrom(now);
    }
  }
  writing_ = true;
  roundOpen_ = false;
  waiting_.fetch_sub(1, std::memory_order_seq_cst);
  me.waitingToWrite = false;
  if (untrackedOwn) --untrackedWriters_;
  me.writes = 1;
}

bool ChannelLock::OpenForBlockedReaders(Moment kind) {
  int eligible = 0;
  const std::uint64_t moment = opened_ + 1;
  const auto now = std::chrono::steady_clock::now();
  for (Holder* reader = blockedList_; reader; reader = reader->nextBlocked) {
    if (Eligible(*reader, kind)) {
      reader->admitIn = moment;
      ++eligible;
    }
  }
  if (eligible == 0) return false;
  state_.store(Pending, std::memory_order_seq_cst);
  opened_ = moment;
  fallback_ = kind != Moment::Leaving;
  eligible_ = eligible;
  pendingEnd_ = now + timing_.moment;
  changed_.notify_all();
  return true;
}

void ChannelLock::UnlockAfterWriting() {
  Holder& me = Mine();
  if (me.writes <= 0) {
    AssertionFailed("writes > 0", __FILE__, __LINE__);
    return;
  }
  if (--me.writes > 0) return;
  // Read sections taken under the write lock and still held now become an ordinary reader.
  if (me.reads > 0 && !me.slotted) {
    me.slot->fetch_add(1, std::memory_order_seq_cst);
    me.slotted = true;
  }
  std::lock_guard<std::mutex> guard(waitLock_);
  writing_ = false;
  if (waiting_.load(std::memory_order_relaxed) > 0) StartRound();
  // The readers that waited for this writer go before the next one, also before this one again.
  if (!OpenForBlockedReaders(Moment::Leaving)) {
    state_.store(waiting_.load(std::memory_order_relaxed) > 0 ? Active : Idle, std::memory_order_seq_cst);
  }
  changed_.notify_all();
}

int ChannelLock::ReadsHeld() const { return Mine().reads; }

int ChannelLock::WritesHeld() const { return Mine().writes; }

}  // namespace Logging
