#include "core/common/posixex.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <new>

#include "core/common/static_mutex.h"
#include "platform/semaphore.h"

namespace Common {

void Sleep(unsigned ms) {
  timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

std::uint64_t GetCurrentThreadId() { return static_cast<std::uint64_t>(pthread_self()); }

// The static mutex neither checks nor reports: a semaphore that cannot be made or signalled leaves
// the lock as it is, and a wait is repeated until it succeeds.
StaticMutex::Signal* StaticMutex::CreateSignal() {
  auto* signal = new Signal{nullptr};
  Platform::SemaphoreCreate(&signal->semaphore, 0);
  return signal;
}

void StaticMutex::DeleteSignal(Signal* signal) {
  Platform::SemaphoreDestroy(signal->semaphore);
  delete signal;
}

void StaticMutex::WaitSignal(Signal* signal) {
  while (Platform::SemaphoreWait(signal->semaphore) != 0) {
  }
}

void StaticMutex::SetSignal(Signal* signal) { Platform::SemaphoreSignal(signal->semaphore); }

void StaticMutex::Idle() {}

}  // namespace Common
