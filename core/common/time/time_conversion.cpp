#include "core/common/time/time_conversion.h"

#include <atomic>

namespace Common {
namespace DateTime__V2 {

namespace {

struct tm* TargetToLocal(const time_t* seconds, struct tm* out) {
  return *seconds < FirstConvertibleSecond ? nullptr : localtime_r(seconds, out);
}

struct tm* TargetToUtc(const time_t* seconds, struct tm* out) {
  return *seconds < FirstConvertibleSecond ? nullptr : gmtime_r(seconds, out);
}

// Converts a copy so that a refused time leaves the caller's record untouched.
template <time_t (*Convert)(struct tm*)>
time_t TargetFrom(struct tm* in) {
  struct tm copy = *in;
  copy.tm_wday = -1;
  const time_t result = Convert(&copy);
  const bool converted = result != -1 || copy.tm_wday != -1;
  if (!converted || result < FirstConvertibleSecond) return -1;
  *in = copy;
  return result;
}

}  // namespace

const TimeConversions CLibraryTimeConversions = {localtime_r, gmtime_r, mktime, timegm};
const TimeConversions TargetRangeTimeConversions = {TargetToLocal, TargetToUtc, TargetFrom<mktime>,
                                                    TargetFrom<timegm>};

namespace {
std::atomic<const TimeConversions*> Current{&TargetRangeTimeConversions};
}  // namespace

const TimeConversions& CurrentTimeConversions() { return *Current.load(std::memory_order_acquire); }

void SetTimeConversions(const TimeConversions* conversions) {
  Current.store(conversions ? conversions : &TargetRangeTimeConversions, std::memory_order_release);
}

}  // namespace DateTime__V2
}  // namespace Common
