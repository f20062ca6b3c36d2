#ifndef CORE_COMMON_TIME_DATETIME_H
#define CORE_COMMON_TIME_DATETIME_H

#include <time.h>

namespace Common {

// How the calendar fields of a time are read; every value other than Local is converted as UTC.
enum class DateTimeKind : int { Local = 1, Utc = 2 };

namespace DateTime__V2 {

// A point in time from 1601-01-01 00:00:00 UTC on, held both as calendar fields (local or UTC) and
// as seconds since 1970-01-01 00:00:00 UTC, with nanoseconds beside them. Times before 1901-12-13,
// which the platform's conversions refuse, are converted through a substitute year and corrected.
class DateTime {
 public:
  // Marks an invalid time.
  static constexpr long long InvalidSeconds = static_cast<long long>(0x8000000000000000ull);
  // Seconds from 1601-01-01 00:00:00 UTC to 1970-01-01 00:00:00 UTC.
  static constexpr long long SecondsFrom1601 = 11644473600LL;
  // 1601-01-01 00:00:00 UTC, and the last second before 1 January 29229672.
  static constexpr long long FirstSecond = -SecondsFrom1601;
  static constexpr long long LastSecond = 922337189107199LL;

  // An out-of-range time or nanoseconds outside 0-999999999, or a failed conversion, give an invalid
  // value.
  DateTime(DateTimeKind kind, long long seconds, int nanoseconds);

  // The local time, to the millisecond.
  static DateTime Now();

  // Adds a signed duration to the linear time and derives the calendar fields anew; a result outside
  // the range gives an invalid value, and nothing happens on an invalid value.
  DateTime& AddMilliseconds(long long ms);

  int GetMillisecond() const;
  int GetSecond() const;
  int GetMinute() const;
  int GetHour() const;
  int GetDay() const;    // of the month, 1-31
  int GetMonth() const;  // 1-12
  int GetYear() const;

  // Milliseconds from `rhs` to this time: whole seconds first, then the nanosecond difference
  // truncated toward zero.
  long long operator-(const DateTime& rhs) const;

  bool IsValid() const { return seconds_ != InvalidSeconds; }
  DateTimeKind GetKind() const { return kind_; }
  long long GetLinearSeconds() const { return seconds_; }
  int GetNanoseconds() const { return nanoseconds_; }
  // The calendar fields as the platform fills them (weekday, day of year, daylight-saving flag and
  // zone included).
  const struct tm& GetTm() const { return tm_; }

 private:
  // One conversion through the substitute year, and what it takes to correct its result.
  struct CrtCorrection {
    int realYear;        // years since 1900
    int substituteYear;  // years since 1900
    int dayShift;        // days added to the real day of the year to get the substitute one
    const long long& realSeconds;
    struct tm& result;
  };

  bool IsLocal() const { return kind_ == DateTimeKind::Local; }
  void Invalidate();
  static void CorrectResultTm(const CrtCorrection& correction, long long substituteSeconds);

  struct tm tm_;
  long long seconds_;
  int nanoseconds_;
  DateTimeKind kind_;
};

// Brings the calendar fields into their ranges after adding `days`, with the date expressed as the
// day of the year (month 0, day of month = day of year + 1); false when the date leaves the range of
// DateTime or the arithmetic would overflow.
bool NormalizeTm(struct tm& tm, long long days);

}  // namespace DateTime__V2
}  // namespace Common

#endif
