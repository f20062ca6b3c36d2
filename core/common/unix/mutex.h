#ifndef CORE_COMMON_UNIX_MUTEX_H
#define CORE_COMMON_UNIX_MUTEX_H

#include <pthread.h>

#include "core/common/non_copyable.h"

// A recursive lock: the thread that holds it may take it again and releases it as many times.
class Mutex : private Common::NonCopyable {
 public:
  Mutex();
  ~Mutex();
  void Lock();
  // Releasing a lock the calling thread does not hold is reported as an assertion and ignored.
  void Unlock();

 private:
  pthread_mutex_t mutex_;
};

// Holds a mutex for its own lifetime.
class MutexLocker : private Common::NonCopyable {
 public:
  explicit MutexLocker(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLocker() { mutex_.Unlock(); }

 private:
  Mutex& mutex_;
};

#endif
