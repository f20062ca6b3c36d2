#ifndef CORE_COMMON_STATIC_MUTEX_H
#define CORE_COMMON_STATIC_MUTEX_H

#include <cstdint>

namespace Platform {
struct SemaphoreHandle;
}

namespace Common {

// A recursive lock for global objects: all-zero memory is an unlocked lock, so it works before any
// constructor has run, and it stays a working lock after its destructor. A kernel semaphore is made
// only at the first contention; after destruction every uncontended entry gives it back.
//
// The fields are public so that the type stays an aggregate without a constructor; only the
// functions below touch them.
struct StaticMutex {
  struct Signal {
    Platform::SemaphoreHandle* semaphore;
  };

  void Lock();
  void Unlock();
  ~StaticMutex();

  static Signal* CreateSignal();
  static void DeleteSignal(Signal* signal);
  static void WaitSignal(Signal* signal);
  static void SetSignal(Signal* signal);
  static void Idle();

  // The owner's recursion depth plus the number of threads waiting; atomic.
  std::int64_t LockCounter;
  // Written only by the owner.
  std::int64_t RecursionCount;
  // Thread id of the owner, 0 when free; atomic.
  std::uint64_t OwnerId;
  // Null until the first contention; `SwappingSignal` while the owner swaps it out; atomic.
  Signal* SignalObject;
  unsigned char Destroyed;

 private:
  Signal* TakeSignal();
  void ReleaseSignalIfDestroyed();
};

}  // namespace Common

#endif
