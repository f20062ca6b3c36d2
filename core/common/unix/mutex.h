#ifndef CORE_COMMON_UNIX_MUTEX_H
#define CORE_COMMON_UNIX_MUTEX_H

#include <pthread.h>

#include <mutex>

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

namespace Common {
namespace Detail {
// How MutexLocker takes and releases each kind of lock: ours (Lock, Unlock), plain POSIX mutexes
// (statically initialised ones included) and std::mutex.
template <class Lockable>
void TakeLock(Lockable& lock) {
  lock.Lock();
}
template <class Lockable>
void ReleaseLock(Lockable& lock) {
  lock.Unlock();
}
inline void TakeLock(pthread_mutex_t& lock) { pthread_mutex_lock(&lock); }
inline void ReleaseLock(pthread_mutex_t& lock) { pthread_mutex_unlock(&lock); }
inline void TakeLock(std::mutex& lock) { lock.lock(); }
inline void ReleaseLock(std::mutex& lock) { lock.unlock(); }
}  // namespace Detail
}  // namespace Common

// The one scoped holder of a lock: taken at construction, released at destruction unless released
// before; `Unlock` and `Lock` let go of it and take it again within the scope (around a callback or
// a blocking wait).
template <class Lockable>
class MutexLocker : private Common::NonCopyable {
 public:
  explicit MutexLocker(Lockable& lock) : lock_(lock) { Lock(); }
  ~MutexLocker() {
    if (held_) Common::Detail::ReleaseLock(lock_);
  }
  void Lock() {
    Common::Detail::TakeLock(lock_);
    held_ = true;
  }
  void Unlock() {
    held_ = false;
    Common::Detail::ReleaseLock(lock_);
  }

 private:
  Lockable& lock_;
  bool held_ = false;
};

#endif
