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

#endif
