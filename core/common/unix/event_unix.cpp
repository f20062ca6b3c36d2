#include "core/common/unix/event.h"

#include <errno.h>
#include <time.h>

#include <cstdint>

#include "core/common/assert.h"
#include "core/common/unix/mutex.h"

namespace {

void InitRecursiveMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// The waker of a waiter that has given up.
Event* const TimedOut = reinterpret_cast<Event*>(~std::uintptr_t{0});

}  // namespace

// One blocking `Wait`, on the waiting thread's stack. The waker is read and written only under the
// waiter's own lock, so a `Set` and a time-out that meet are decided there.
class EventWaiter {
 public:
  EventWaiter() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Deadlines on the monotonic clock: setting the wall clock neither stretches nor cuts a wait.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&condition_, &attributes);
    pthread_condattr_destroy(&attributes);
    InitRecursiveMutex(&lock_);
  }
  ~EventWaiter() {
    pthread_cond_destroy(&condition_);
    pthread_mutex_destroy(&lock_);
  }
  EventWaiter(const EventWaiter&) = delete;
  EventWaiter& operator=(const EventWaiter&) = delete;

  // Wakes the waiter for `event` unless someone else already did or it gave up.
  bool Wake(Event* event) {
    MutexLocker locked(lock_);
    const bool taken = waker_ == nullptr;
    if (taken) {
      waker_ = event;
      pthread_cond_signal(&condition_);
    }
    return taken;
  }

  // The event that woke the waiter, or null after a time-out.
  Event* Wait(unsigned millisec) {
    MutexLocker locked(lock_);
    if (millisec == 0xFFFFFFFFu) {
      while (!waker_) {
        int res = pthread_cond_wait(&condition_, &lock_);
        COMMON_ASSERT(res == 0 || !"pthread_cond_wait() failed");
      }
    } else {
      timespec deadline;
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      deadline.tv_sec += millisec / 1000;
      deadline.tv_nsec += static_cast<long>(millisec % 1000) * 1000000L;
      if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
      }
      while (!waker_) {
        if (pthread_cond_timedwait(&condition_, &lock_, &deadline) == ETIMEDOUT) break;
      }
      // From here a later `Set` passes this waiter by.
      if (!waker_) waker_ = TimedOut;
    }
    return waker_ == TimedOut ? nullptr : waker_;
  }

 private:
  pthread_cond_t condition_;
  pthread_mutex_t lock_;
  Event* waker_ = nullptr;
};

Event::Event(bool manualReset, bool initialState)
    : Waiters(nullptr), manualReset_(manualReset), signalled_(initialState) {
  InitRecursiveMutex(&lock_);
}

Event::~Event() {
  if (Waiters) {
    if (!Waiters->empty())
      AssertionFailed("EVENT_DATA.Waiters->empty() || !\"Destroying Event which is being Wait()'ed for\"",
                      __FILE__, __LINE__);
    delete Waiters;
  }
  pthread_mutex_destroy(&lock_);
}

void Event::Set() {
  MutexLocker locked(lock_);
  if (!signalled_) {
    signalled_ = true;
    if (Waiters) {
      for (EventWaiter* waiter : *Waiters) {
        COMMON_ASSERT(waiter);
        if (!waiter->Wake(this)) continue;
        if (!manualReset_) {
          signalled_ = false;
          break;
        }
      }
    }
  }
}

std::size_t Event::WaitingThreads() {
  MutexLocker locked(lock_);
  return Waiters ? Waiters->size() : 0;
}

void Event::Reset() {
  MutexLocker locked(lock_);
  signalled_ = false;
}

bool Event::Wait(unsigned millisec) {
  EventWaiter waiter;
  MutexLocker locked(lock_);
  if (signalled_) {
    if (!manualReset_) signalled_ = false;
    return true;
  }
  if (millisec == 0) return false;
  if (!Waiters) Waiters = new std::list<EventWaiter*>;
  const auto entry = Waiters->insert(Waiters->end(), &waiter);
  locked.Unlock();

  const bool result = waiter.Wait(millisec) == this;
  COMMON_ASSERT(millisec != ~0U || result);

  locked.Lock();
  Waiters->erase(entry);
  return result;
}
