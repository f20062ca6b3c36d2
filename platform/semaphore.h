#ifndef PLATFORM_SEMAPHORE_H
#define PLATFORM_SEMAPHORE_H

// A counting kernel semaphore, the interface the runtime's `Semaphore` and `Common::StaticMutex`
// sleep on. Every call returns 0 on success or an errno value; nothing throws.

namespace Platform {

struct SemaphoreHandle;

// A semaphore with the given count; fails with EINVAL when the count is beyond what the system allows.
int SemaphoreCreate(SemaphoreHandle** out, unsigned initialCount);
int SemaphoreDestroy(SemaphoreHandle* semaphore);
// Raises the count by one and wakes one waiter; EOVERFLOW at the system's largest count.
int SemaphoreSignal(SemaphoreHandle* semaphore);
// Takes one unit, sleeping while the count is 0. A signal delivered meanwhile does not end the wait.
int SemaphoreWait(SemaphoreHandle* semaphore);

}  // namespace Platform

#endif
