/*
 * Holds the calendar conversions in use behind one atomic pointer, which starts at the
 * range-limited pair.
 */
#include "core/common/time/time_conversion.h"

#include <atomic>

namespace Common {
namespace DateTime__V2 {

namespace {

struct tm* TargetToLocal(const time_t* seconds, struct tm* out) {
  // The range test comes first: -2147483649 gives null and leaves `out` untouched, while
  // -2147483648 is converted.
  return *seconds < FirstConvertibleSecond ? nullptr : localtime_r(seconds, out);
}

struct tm* TargetToUtc(const time_t* seconds, struct tm* out) {
  return *seconds < FirstConvertibleSecond ? nullptr : gmtime_r(seconds, out);
}

}  // namespace

const TimeConversions CLibraryTimeConversions = {localtime_r, gmtime_r};
const TimeConversions TargetRangeTimeConversions = {TargetToLocal, TargetToUtc};

namespace {
std::atomic<const TimeConversions*> Current{&TargetRangeTimeConversions};
}  // namespace

const TimeConversions& CurrentTimeConversions() { return *Current.load(std::memory_order_acquire); }

void SetTimeConversions(const TimeConversions* conversions) {
  // Only the pointer is stored, so the caller's table must outlive its use here.
  Current.store(conversions ? conversions : &TargetRangeTimeConversions, std::memory_order_release);
}

}  // namespace DateTime__V2
}  // namespace Common
