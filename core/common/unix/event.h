#ifndef CORE_COMMON_UNIX_EVENT_H
#define CORE_COMMON_UNIX_EVENT_H

#include <pthread.h>

#include <cstddef>
#include <list>

#include "core/common/non_copyable.h"

class EventWaiter;

// A manual- or automatic-reset event. A manual-reset event wakes every waiter and stays signalled;
// an automatic-reset one wakes the oldest waiter, or stays signalled until one `Wait` consumes it.
class Event : private Common::NonCopyable {
 public:
  Event(bool manualReset, bool initialState);
  ~Event();
  void Set();
  void Reset();
  bool Wait() { return Wait(0xFFFFFFFFu); }
  // True when this event woke the caller. 0 only polls; 0xFFFFFFFF waits without limit; any other
  // value is a time-out in milliseconds, measured on the monotonic clock.
  bool Wait(unsigned millisec);
  // The threads waiting for the event now (tests decide from it that a wait blocks).
  std::size_t WaitingThreads();

 private:
  pthread_mutex_t lock_;
  std::list<EventWaiter*>* Waiters;  // oldest first; made at the first blocking wait
  bool manualReset_;
  bool signalled_;
};

#endif
