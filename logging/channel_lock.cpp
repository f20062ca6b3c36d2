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
};

namespace {

std::atomic<std::uint64_t> NextLockId{1};
std::atomic<unsigned> NextSlot{0};

// How long a waiting writer turns new readers away before it lets them in for a moment.
constexpr auto WriterTurn = std::chrono::milliseconds(1);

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
  *free = Holder{this, id_, 0, 0, false, &slot};
  return *(last = free);
}

std::int64_t ChannelLock::Readers() const {
  std::int64_t readers = 0;
  for (const Slot& slot : slots_) readers += slot.readers.load(std::memory_order_seq_cst);
  return readers;
}

void ChannelLock::Notify() {
  // Taken so that a waiter between its test and its wait does not miss the change.
  { std::lock_guard<std::mutex> guard(waitLock_); }
  changed_.notify_all();
}

LOGGING_HOT ChannelLock::Holder& ChannelLock::LockForReading() {
  Holder& me = Mine();
  if (me.reads > 0 || me.writes > 0) {
    ++me.reads;
    return me;
  }
  for (;;) {
    me.slot->fetch_add(1, std::memory_order_seq_cst);
    if (state_.load(std::memory_order_seq_cst) != Active) break;
    me.slot->fetch_sub(1, std::memory_order_seq_cst);
    Notify();  // the writer may be waiting for this slot
    std::unique_lock<std::mutex> guard(waitLock_);
    changed_.wait(guard, [&] { return state_.load(std::memory_order_seq_cst) != Active; });
  }
  me.reads = 1;
  me.slotted = true;
  return me;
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
  if (state_.load(std::memory_order_seq_cst) != Idle) Notify();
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
  std::unique_lock<std::mutex> guard(waitLock_);
  bool counted = false;  // counted as waiting once readers are turned away or another writer is waited for
  for (;;) {
    if (!writing_) state_.store(Active, std::memory_order_seq_cst);
    if (!counted) {
      counted = true;
      waiting_.fetch_add(1, std::memory_order_release);
    }
    if (writing_) {
      changed_.wait(guard, [&] { return !writing_; });
      continue;
    }
    if (changed_.wait_for(guard, WriterTurn, [&] { return !writing_ && Readers() == own; })) break;
    if (writing_) continue;  // another writer got in meanwhile: readers stay out
    // A reader still inside may wait for a thread that has yet to enter: let those in for a moment.
    state_.store(Pending, std::memory_order_seq_cst);
    guard.unlock();
    changed_.notify_all();
    std::this_thread::yield();
    guard.lock();
  }
  writing_ = true;
  waiting_.fetch_sub(1, std::memory_order_release);
  me.writes = 1;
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
  {
    std::lock_guard<std::mutex> guard(waitLock_);
    writing_ = false;
    // A writer still waiting goes on turning readers away.
    state_.store(waiting_.load(std::memory_order_acquire) > 0 ? Active : Idle, std::memory_order_seq_cst);
  }
  changed_.notify_all();
}

int ChannelLock::ReadsHeld() const { return Mine().reads; }

int ChannelLock::WritesHeld() const { return Mine().writes; }

}  // namespace Logging
