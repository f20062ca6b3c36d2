#ifndef CORE_COMMON_TIME_TIME_CONVERSION_H
#define CORE_COMMON_TIME_TIME_CONVERSION_H

#include <time.h>

namespace Common {
namespace DateTime__V2 {

// The C library's calendar conversions as the date and time code calls them (linear seconds to
// calendar fields; nothing converts back, since additions are made to the linear time). A failed
// conversion returns null.
struct TimeConversions {
  struct tm* (*ToLocal)(const time_t* seconds, struct tm* out);
  struct tm* (*ToUtc)(const time_t* seconds, struct tm* out);
};

// The first second the conversions of the target system handle: 1901-12-13 20:45:52 UTC.
constexpr long long FirstConvertibleSecond = -2147483648LL;

// The conversions in use. They refuse every time before FirstConvertibleSecond, as the target
// system's do, although glibc converts those too: earlier dates then always take the substitute-year
// path (glibc alone would switch to local mean time there).
const TimeConversions& CurrentTimeConversions();

// glibc's conversions over their whole range.
extern const TimeConversions CLibraryTimeConversions;
// The default: the same, refusing times before FirstConvertibleSecond.
extern const TimeConversions TargetRangeTimeConversions;

// Replaces the conversions (null restores the default); for tests, before any date is in use.
void SetTimeConversions(const TimeConversions* conversions);

}  // namespace DateTime__V2
}  // namespace Common

#endif
