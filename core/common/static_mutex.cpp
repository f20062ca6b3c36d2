#include "core/common/static_mutex.h"

#include <cstdint>

#include "core/common/posixex.h"

namespace Common {

namespace {

StaticMutex::Signal* const SwappingSignal = reinterpret_cast<StaticMutex::Signal*>(~std::uintptr_t{0});

template <class T>
T Load(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}

}  // namespace

// The installed signal, installing a new one when there is none; waits while the owner swaps it.
StaticMutex::Signal* StaticMutex::TakeSignal() {
  for (;;) {
    Signal* signal = Load(SignalObject);
    if (signal == SwappingSignal) {
      Idle();
      continue;
    }
    if (signal) return signal;
    Signal* fresh = CreateSignal();
    Signal* expected = nullptr;
    if (__atomic_compare_exchange_n(&SignalObject, &expected, fresh, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return fresh;
    DeleteSignal(fresh);
  }
}

// After destruction the lock gives its semaphore back whenever nobody waits for it.
void StaticMutex::ReleaseSignalIfDestroyed() {
  if (!Load(Destroyed)) return;
  Signal* old = __atomic_exchange_n(&SignalObject, SwappingSignal, __ATOMIC_SEQ_CST);
  if (Load(LockCounter) > RecursionCount) {
    __atomic_store_n(&SignalObject, old, __ATOMIC_SEQ_CST);
  } else {
    __atomic_store_n(&SignalObject, static_cast<Signal*>(nullptr), __ATOMIC_SEQ_CST);
    if (old) DeleteSignal(old);
  }
}

void StaticMutex::Lock() {
  const std::uint64_t self = GetCurrentThreadId();
  const std::int64_t previous = __atomic_fetch_add(&LockCounter, 1, __ATOMIC_SEQ_CST);
  if (previous == 0) {
    RecursionCount = 1;
    __atomic_exchange_n(&OwnerId, self, __ATOMIC_SEQ_CST);
  } else if (Load(OwnerId) == self) {
    ++RecursionCount;
  } else {
    WaitSignal(TakeSignal());
    RecursionCount = 1;
    __atomic_exchange_n(&OwnerId, self, __ATOMIC_SEQ_CST);
  }
  ReleaseSignalIfDestroyed();
}

void StaticMutex::Unlock() {
  if (--RecursionCount > 0) {
    __atomic_fetch_sub(&LockCounter, 1, __ATOMIC_SEQ_CST);
    return;
  }
  __atomic_exchange_n(&OwnerId, std::uint64_t{0}, __ATOMIC_SEQ_CST);
  if (__atomic_sub_fetch(&LockCounter, 1, __ATOMIC_SEQ_CST) <= 0) return;
  // A thread waits: hand the lock over; it becomes the owner when it wakes.
  SetSignal(TakeSignal());
}

StaticMutex::~StaticMutex() {
  Lock();
  __atomic_store_n(&Destroyed, static_cast<unsigned char>(1), __ATOMIC_SEQ_CST);
  ReleaseSignalIfDestroyed();
  Unlock();
}

}  // namespace Common
