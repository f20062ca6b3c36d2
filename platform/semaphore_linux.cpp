#include "platform/semaphore.h"

#include <errno.h>
#include <semaphore.h>

#include <climits>
#include <new>

// POSIX semaphores. Unlike the FIFO policy of the target system's semaphores, the order in which
// waiters wake is the kernel's; no caller depends on it.

namespace Platform {

struct SemaphoreHandle {
  sem_t sem;
};

int SemaphoreCreate(SemaphoreHandle** out, unsigned initialCount) {
  *out = nullptr;
  if (initialCount > static_cast<unsigned>(SEM_VALUE_MAX)) return EINVAL;
  auto* handle = new (std::nothrow) SemaphoreHandle;
  if (!handle) return ENOMEM;
  if (sem_init(&handle->sem, 0, initialCount) != 0) {
    int error = errno;
    delete handle;
    return error;
  }
  *out = handle;
  return 0;
}

int SemaphoreDestroy(SemaphoreHandle* semaphore) {
  if (!semaphore) return EINVAL;
  int result = sem_destroy(&semaphore->sem) == 0 ? 0 : errno;
  delete semaphore;
  return result;
}

int SemaphoreSignal(SemaphoreHandle* semaphore) {
  if (!semaphore) return EINVAL;
  return sem_post(&semaphore->sem) == 0 ? 0 : errno;
}

int SemaphoreWait(SemaphoreHandle* semaphore) {
  if (!semaphore) return EINVAL;
  while (sem_wait(&semaphore->sem) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace Platform
