#ifndef CORE_COMMON_UNIX_SEMAPHORE_H
#define CORE_COMMON_UNIX_SEMAPHORE_H

#include "core/common/non_copyable.h"

namespace Platform {
struct SemaphoreHandle;
}

// A counting semaphore. Failures throw `Common::Error` without a text: 0x14 when it cannot be made,
// 0x15 when a signal fails, 0x16 when a wait fails.
class Semaphore : private Common::NonCopyable {
 public:
  explicit Semaphore(unsigned initialCount);
  ~Semaphore();
  // Raises the count by `count`, one unit at a time; the first failure throws.
  void Signal(unsigned count);
  // Takes one unit, blocking while the count is 0.
  void Wait();

 private:
  Platform::SemaphoreHandle* semaphore_;
};

namespace Common {
constexpr unsigned SemaphoreCreateErrorCode = 0x14;
constexpr unsigned SemaphoreSignalErrorCode = 0x15;
constexpr unsigned SemaphoreWaitErrorCode = 0x16;
}  // namespace Common

#endif
