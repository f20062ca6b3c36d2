#include "core/common/posixex.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <new>

#include "core/common/no_destructor.h"
#include "core/common/static_mutex.h"
#include "core/common/text_conversion.h"
#include "platform/process_image.h"
#include "platform/semaphore.h"

namespace {
// Taken by the program's set-up (or the first call before it); never destroyed, as the resource
// module may still be looked for while the program exits.
const std::string& SoName() {
  static const Common::NoDestructor<std::string> name(Platform::ExecutablePath());
  return *name;
}
}  // namespace

std::string DoGetExeFullPath() { return SoName(); }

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

std::u16string GetModulePath() {
  std::u16string path;
  ConvertFromUtf8(path, DoGetExeFullPath().c_str());
  return path;
}

}  // namespace Common
