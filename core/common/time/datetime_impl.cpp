#include <sys/time.h>

#include "core/common/assert.h"
#include "core/common/time/datetime.h"
#include "core/common/time/time_conversion.h"

namespace Common {
namespace DateTime__V2 {

namespace {

constexpr long long SecondsPerDay = 86400;
// 1902-01-01 00:00:00 UTC: the substitute year is a common year the platform converts whole.
constexpr long long SubstituteYearFirstSecond = -2145916800LL;
constexpr int SubstituteYear = 2;  // 1902, in years since 1900
// Days from 1601-01-01 to 1970-01-01, and the last day NormalizeTm accepts.
constexpr long long DaysFrom1601To1970 = 134774;
constexpr long long LastNormalizedDay = 10675333723LL;

constexpr long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr long long FloorMod(long long a, long long b) { return a - FloorDiv(a, b) * b; }

bool IsLeap(long long year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }
int YearLength(long long year) { return IsLeap(year) ? 366 : 365; }

const int DaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// Days from 1970-01-01 to 1 January of `year` (proleptic Gregorian; negative before 1970).
long long DaysFrom1970ToYear(long long year) {
  auto daysBefore = [](long long y) {  // from 0001-01-01 to 1 January of y
    const long long n = y - 1;
    return 365 * n + FloorDiv(n, 4) - FloorDiv(n, 100) + FloorDiv(n, 400);
  };
  return daysBefore(year) - daysBefore(1970);
}

// Year and 0-based day of the year of a day counted from 1601-01-01, through the 400-year cycle,
// which starts right after a leap day at 1601.
void YearFromDays(long long days, long long& year, int& yearDay) {
  const long long cycles = FloorDiv(days, 146097);
  long long rest = FloorMod(days, 146097);
  long long centuries = rest / 36524;
  if (centuries > 3) centuries = 3;  // the last day of a 400-year cycle
  rest -= centuries * 36524;
  const long long quads = rest / 1461;
  rest %= 1461;
  long long years = rest / 365;
  if (years > 3) years = 3;  // the leap day at the end of a 4-year group
  rest -= years * 365;
  year = 1601 + 400 * cycles + 100 * centuries + 4 * quads + years;
  yearDay = static_cast<int>(rest);
}

bool InRange(long long seconds) { return seconds >= DateTime::FirstSecond && seconds <= DateTime::LastSecond; }

}  // namespace

DateTime::DateTime(DateTimeKind kind, long long seconds, int nanoseconds)
    : tm_(), seconds_(seconds), nanoseconds_(nanoseconds), kind_(kind) {
  if (!InRange(seconds) || nanoseconds < 0 || nanoseconds > 999999999) {
    Invalidate();
    return;
  }
  const TimeConversions& platform = CurrentTimeConversions();
  const auto toTm = IsLocal() ? platform.ToLocal : platform.ToUtc;
  if (seconds >= FirstConvertibleSecond) {
    const time_t t = static_cast<time_t>(seconds);
    if (!toTm(&t, &tm_)) Invalidate();
    return;
  }
  // Before the platform's range: convert the same day of a substitute year and correct the year.
  const long long since1601 = seconds + SecondsFrom1601;
  long long year;
  int yearDay;
  YearFromDays(since1601 / SecondsPerDay, year, yearDay);
  const int dayShift = IsLeap(year) && yearDay >= 59 ? -1 : 0;
  const long long substitute =
      SubstituteYearFirstSecond + (yearDay + dayShift) * SecondsPerDay + since1601 % SecondsPerDay;
  const time_t t = static_cast<time_t>(substitute);
  if (!toTm(&t, &tm_)) {
    Invalidate();
    return;
  }
  CorrectResultTm({static_cast<int>(year - 1900), SubstituteYear, dayShift, seconds_, tm_}, substitute);
}

DateTime DateTime::Now() {
  timeval now;
  if (gettimeofday(&now, nullptr) == 0)
    return DateTime(DateTimeKind::Local, now.tv_sec, static_cast<int>(now.tv_usec / 1000) * 1000000);
  const time_t seconds = time(nullptr);
  return DateTime(DateTimeKind::Local, seconds == static_cast<time_t>(-1) ? InvalidSeconds : seconds, 0);
}

void DateTime::Invalidate() {
  tm_ = tm();
  seconds_ = InvalidSeconds;
  nanoseconds_ = 0;
}

void DateTime::CorrectResultTm(const CrtCorrection& correction, long long substituteSeconds) {
  struct tm& result = correction.result;
  const long long convertedYear = result.tm_year + 1900LL;
  const long long realYear = correction.realYear + 1900LL;
  // A local offset can move the substitute date into the year before or after it.
  const long long correctedYear = realYear + (result.tm_year - correction.substituteYear);
  int undo;
  if (result.tm_year == correction.substituteYear)
    undo = correction.dayShift;
  else if (result.tm_yday < 59)
    undo = 0;
  else
    undo = (IsLeap(convertedYear) ? 1 : 0) - (!IsLeap(realYear) && IsLeap(correctedYear) ? 1 : 0);
  result.tm_yday -= undo;
  if (result.tm_mon <= 1) result.tm_mday -= undo;
  // Month and day follow from the corrected day of the year. The substitute year has no 29 February,
  // so a local offset that moves 28 February into the next day lands on 1 March there.
  if (result.tm_yday >= 0 && result.tm_yday < YearLength(correctedYear)) {
    const int* before = DaysBeforeMonth[IsLeap(correctedYear) ? 1 : 0];
    int month = 0;
    while (result.tm_yday >= before[month + 1]) ++month;
    result.tm_mon = month;
    result.tm_mday = result.tm_yday - before[month] + 1;
  }
  const long long dayDistance = (correction.realSeconds - substituteSeconds) / SecondsPerDay;
  result.tm_wday = static_cast<int>(FloorMod(result.tm_wday + FloorMod(dayDistance, 7), 7));
  result.tm_year = static_cast<int>(correctedYear - 1900);
}

DateTime& DateTime::AddMilliseconds(long long ms) {
  if (!IsValid()) {
    AssertionFailed("IsValid()", __FILE__, __LINE__);
    return *this;
  }
  if (ms == 0) return *this;
  const long long milliseconds = ms % 1000 + nanoseconds_ / 1000000;
  const int nanoseconds = static_cast<int>(FloorMod(milliseconds, 1000)) * 1000000 + nanoseconds_ % 1000000;
  const long long carry = ms / 1000 + FloorDiv(milliseconds, 1000);
  // A duration moves the linear time; the calendar fields follow from it. Adding to the fields
  // instead would go wrong wherever the zone's offset changes without a change of the daylight flag.
  long long seconds;
  if (__builtin_add_overflow(seconds_, carry, &seconds)) seconds = InvalidSeconds;
  *this = DateTime(kind_, seconds, nanoseconds);
  return *this;
}

bool NormalizeTm(struct tm& tm, long long days) {
  if (!(tm.tm_mon >= 0 && tm.tm_mon < 12)) {
    AssertionFailed("tm.tm_mon >= 0 && tm.tm_mon < 12", __FILE__, __LINE__);
    return false;
  }
  long long year = tm.tm_year + 1900LL;
  long long yearDay = DaysBeforeMonth[IsLeap(year) ? 1 : 0][tm.tm_mon] + static_cast<long long>(tm.tm_mday) - 1;
  if (__builtin_add_overflow(yearDay, days, &yearDay)) return false;

  const long long seconds = FloorMod(tm.tm_sec, 60);
  const long long totalMinutes = tm.tm_min + FloorDiv(tm.tm_sec, 60);
  const long long minutes = FloorMod(totalMinutes, 60);
  const long long totalHours = tm.tm_hour + FloorDiv(totalMinutes, 60);
  const long long hours = FloorMod(totalHours, 24);
  if (__builtin_add_overflow(yearDay, FloorDiv(totalHours, 24), &yearDay)) return false;

  if (yearDay < 0 || yearDay >= YearLength(year)) {
    long long day;
    if (__builtin_add_overflow(DaysFrom1970ToYear(year) + DaysFrom1601To1970, yearDay, &day)) return false;
    // A local date shortly before 1601 can still be a valid time; one a cycle earlier cannot.
    if (day < -146097 || day > LastNormalizedDay) return false;
    int newYearDay;
    YearFromDays(day, year, newYearDay);
    yearDay = newYearDay;
  }
  tm.tm_sec = static_cast<int>(seconds);
  tm.tm_min = static_cast<int>(minutes);
  tm.tm_hour = static_cast<int>(hours);
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_yday = static_cast<int>(yearDay);
  tm.tm_mon = 0;
  tm.tm_mday = static_cast<int>(yearDay + 1);
  return true;
}

// The getters of an invalid value read its zeroed fields.
int DateTime::GetMillisecond() const {
  COMMON_ASSERT(IsValid());
  return nanoseconds_ / 1000000;
}
int DateTime::GetSecond() const {
  COMMON_ASSERT(IsValid());
  return tm_.tm_sec;
}
int DateTime::GetMinute() const {
  COMMON_ASSERT(IsValid());
  return tm_.tm_min;
}
int DateTime::GetHour() const {
  COMMON_ASSERT(IsValid());
  return tm_.tm_hour;
}
int DateTime::GetDay() const {
  COMMON_ASSERT(IsValid());
  return tm_.tm_mday;
}
int DateTime::GetMonth() const {
  COMMON_ASSERT(IsValid());
  return tm_.tm_mon + 1;
}
int DateTime::GetYear() const {
  COMMON_ASSERT(IsValid());
  return tm_.tm_year + 1900;
}

long long DateTime::operator-(const DateTime& rhs) const {
  if (!(IsValid() && rhs.IsValid())) {
    // The invalid marker has no distance to anything.
    AssertionFailed("IsValid() && rhs.IsValid()", __FILE__, __LINE__);
    return 0;
  }
  return (seconds_ - rhs.seconds_) * 1000 + (nanoseconds_ - rhs.nanoseconds_) / 1000000;
}

}  // namespace DateTime__V2
}  // namespace Common
