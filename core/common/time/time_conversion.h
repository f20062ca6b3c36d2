#ifndef CORE_COMMON_TIME_TIME_CONVERSION_H
#define CORE_COMMON_TIME_TIME_CONVERSION_H

#include <time.h>

namespace Common {
namespace DateTime__V2 {

// The C library's calendar conversions as the date and time code calls them. A failed conversion
// returns null, or -1 and leaves the record as it was.
struct TimeConversions {
  struct tm* (*ToLocal)(const time_t* seconds, struct tm* out);
  struct tm* (*ToUtc)(const time_t* seconds, struct tm* out);
  time_t (*FromLocal)(struct tm* in);
  time_t (*FromUtc)(struct tm* in);
};

// The first second the conversions of the target system handle: 1901-12-13 20:45:52 UTC.
constexpr long long FirstConvertibleSecond = -2147483648LL;

// The conversions in use. They refuse every time before FirstConvertibleSecond, as the target
// system's do, although glibc converts those too: earlier dates then always take the substitute-year
// path, and a date converts the same way in both directions (glibc alone would switch to local mean
// time there, and only for one of them).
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
