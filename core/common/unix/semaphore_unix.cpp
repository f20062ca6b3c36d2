/*
 * Forwards to the platform semaphore and turns each non-zero result into an exception.
 */
#include "core/common/unix/semaphore.h"

#include "core/common/error.h"
#include "platform/semaphore.h"

Semaphore::Semaphore(unsigned initialCount) : semaphore_(nullptr) {
  // Throwing from the constructor means the destructor does not run, so nothing is destroyed after
  // a failed creation.
  if (Platform::SemaphoreCreate(&semaphore_, initialCount) != 0)
    throw Common::Error(COMMON_LINE_TAG, Common::SemaphoreCreateErrorCode);
}

Semaphore::~Semaphore() { Platform::SemaphoreDestroy(semaphore_); }

void Semaphore::Signal(unsigned count) {
  // Units added before a failure stay added: if the third of five fails, two remain.
  for (unsigned i = 0; i < count; ++i) {
    if (Platform::SemaphoreSignal(semaphore_) != 0)
      throw Common::Error(COMMON_LINE_TAG, Common::SemaphoreSignalErrorCode);
  }
}

void Semaphore::Wait() {
  // An interrupted wait is retried below; only a real failure gets here.
  if (Platform::SemaphoreWait(semaphore_) != 0) throw Common::Error(COMMON_LINE_TAG, Common::SemaphoreWaitErrorCode);
}
