#include "logging/channel_lock.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/common/assert.h"
#include "logging/hot_path.h"

namespace Logging {

struct ChannelLock::Holder {
  const ChannelLock* lock;
  std::uint64_t id;  // tells the lock from an earlier one at the same address
  int reads;
  int writes;
  bool slotted;                     // the outermost read section is counted in the thread's slot
  std::atomic<std::int64_t>* slot;  // the thread's slot of this lock
  // Under the lock's waitLock_: the number (`exits_`) of the thread's last exit from an outermost
  // read section while the state was not Idle (0: none), and its place among the blocked readers.
  std::uint64_t lastExit;
  Holder* nextBlocked;
  Holder* previousBlocked;
};

namespace {

std::atomic<std::uint64_t> NextLockId{1};
std::atomic<unsigned> NextSlot{0};

// How long readers may stay inside while none leaves before a waiting writer lets in the blocked
// threads that have not left a read section since it began to wait (one of those inside may wait for
// one of them). While readers still leave, none is let in.
constexpr auto ReaderStall = std::chrono::milliseconds(10);
// How long a moment for blocked readers lasts at most, should one of them be slow to come in.
constexpr auto ReaderMoment = std::chrono::milliseconds(1);
// How long no reader may have left before a waiting writer lets in also the blocked threads that
// have left a read section since it began to wait: far longer than a reader section that logs
// through a slow handler, so that such sections taken in turns cannot keep the writer out.
constexpr auto ReaderHang = std::chrono::seconds(1);
// A moment's bound that admits every blocked reader.
constexpr std::uint64_t EveryReader = ~std::uint64_t{0};

// The calling thread's slot number, the same for every lock.
unsigned ThreadSlot() {
  thread_local const unsigned slot = NextSlot.fetch_add(1, std::memory_order_relaxed);
  return slot;
}

}  // namespace

ChannelLock::ChannelLock() : id_(NextLockId.fetch_add(1, std::memory_order_relaxed)) {}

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
  *free = Holder{this, id_, 0, 0, false, &slot, 0, nullptr, nullptr};
  return *(last = free);
}

std::int64_t ChannelLock::Readers() const {
  std::int64_t readers = 0;
  for (const Slot& slot : slots_) readers += slot.readers.load(std::memory_order_seq_cst);
  return readers;
}

LOGGING_HOT ChannelLock::Holder& ChannelLock::LockForReading() {
  Holder& me = Mine();
  if (me.reads > 0 || me.writes > 0) {
    ++me.reads;
    return me;
  }
  me.slot->fetch_add(1, std::memory_order_seq_cst);
  const int state = state_.load(std::memory_order_seq_cst);
  if (state != Idle && !(state == Pending && waiting_.load(std::memory_order_seq_cst) == 0)) {
    me.slot->fetch_sub(1, std::memory_order_seq_cst);
    std::unique_lock<std::mutex> guard(waitLock_);
    changed_.notify_all();  // a writer may have counted this slot
    const std::uint64_t blockedIn = opened_;
    ++blocked_;
    me.previousBlocked = nullptr;
    me.nextBlocked = blockedList_;
    if (blockedList_) blockedList_->previousBlocked = &me;
    blockedList_ = &me;
    changed_.wait(guard, [&] { return Admits(me, blockedIn); });
    --blocked_;
    (me.previousBlocked ? me.previousBlocked->nextBlocked : blockedList_) = me.nextBlocked;
    if (me.nextBlocked) me.nextBlocked->previousBlocked = me.previousBlocked;
    // Admitted under the lock: no writer is inside while the state is not Active, and the next one to
    // store Active counts this slot afterwards.
    me.slot->fetch_add(1, std::memory_order_seq_cst);
    if (state_.load(std::memory_order_relaxed) == Pending && Counted(me, blockedIn) && eligible_ > 0 &&
        --eligible_ == 0) {
      // The last reader the moment was opened for: a writer may close it; with none waiting, it ends.
      if (waiting_.load(std::memory_order_relaxed) == 0) state_.store(Idle, std::memory_order_seq_cst);
      changed_.notify_all();
    }
  }
  me.reads = 1;
  me.slotted = true;
  return me;
}

bool ChannelLock::Admits(const Holder& me, std::uint64_t blockedIn) const {
  const int state = state_.load(std::memory_order_relaxed);
  return state == Idle ||
         (state == Pending && (waiting_.load(std::memory_order_relaxed) == 0 || Counted(me, blockedIn)));
}

bool ChannelLock::Counted(const Holder& me, std::uint64_t blockedIn) const {
  return blockedIn != opened_ && me.lastExit <= momentSince_;
}

void ChannelLock::UnlockAfterReading() { UnlockAfterReading(Mine()); }

LOGGING_HOT void ChannelLock::UnlockAfterReading(Holder& me) {
  if (me.reads <= 0) {
    AssertionFailed("reads > 0", __FILE__, __LINE__);
    return;
  }
  if (--me.reads > 0 || !me.slotted) return;
  me.slotted = false;
  me.slot->fetch_sub(1, std::memory_order_seq_cst);
  // A writer that stored its state before this release counted the slot and may wait for it.
  if (state_.load(std::memory_order_seq_cst) != Idle) {
    std::lock_guard<std::mutex> guard(waitLock_);
    me.lastExit = ++exits_;
    changed_.notify_all();
  }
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
  // Threads whose last exit is numbered after this have left a read section since this writer began
  // to wait.
  const std::uint64_t since = exits_;
  auto stallEnd = Clock::now() + ReaderStall;
  std::uint64_t exitsBefore = exits_;  // at the start of the current stall
  std::uint64_t exitsSeen = exits_;
  auto lastLeft = Clock::now();  // when a reader was last seen leaving, or the wait began again
  const auto watchFrom = [&](Clock::time_point from) {
    stallEnd = from + ReaderStall;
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
    // No reader left for a while: one of them may wait for a thread that has yet to enter since this
    // writer began to wait, or, when none has left for far longer, for any blocked thread.
    if (OpenForBlockedReaders(now - lastLeft >= ReaderHang ? EveryReader : since)) {
      watchFrom(pendingEnd_);
    } else {
      watchFrom(now);
    }
  }
  writing_ = true;
  waiting_.fetch_sub(1, std::memory_order_seq_cst);
  me.writes = 1;
}

bool ChannelLock::OpenForBlockedReaders(std::uint64_t since) {
  int eligible = 0;
  for (const Holder* reader = blockedList_; reader; reader = reader->nextBlocked) {
    if (reader->lastExit <= since) ++eligible;
  }
  if (eligible == 0) return false;
  state_.store(Pending, std::memory_order_seq_cst);
  ++opened_;
  momentSince_ = since;
  eligible_ = eligible;
  pendingEnd_ = std::chrono::steady_clock::now() + ReaderMoment;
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
  // The readers that waited for this writer go before the next one, also before this one again.
  if (!OpenForBlockedReaders(EveryReader)) {
    state_.store(waiting_.load(std::memory_order_relaxed) > 0 ? Active : Idle, std::memory_order_seq_cst);
  }
  changed_.notify_all();
}

int ChannelLock::ReadsHeld() const { return Mine().reads; }

int ChannelLock::WritesHeld() const { return Mine().writes; }

}  // namespace Logging
