/*
 * Wraps a POSIX mutex that is made recursive through its attributes.
 */
#include "core/common/unix/mutex.h"

#include "core/common/assert.h"

Mutex::Mutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }

void Mutex::Lock() { pthread_mutex_lock(&mutex_); }

void Mutex::Unlock() {
  // A recursive mutex answers a thread that does not own it with an error code, which the
  // assertion reports.
  int ret = pthread_mutex_unlock(&mutex_);
  COMMON_ASSERT(ret == 0 && "Probably unlock from non-owner thread!");
}
