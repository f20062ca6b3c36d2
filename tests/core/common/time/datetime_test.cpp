#include "core/common/time/datetime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <climits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/time/time_conversion.h"
#include "tests/support/test_support.h"

namespace {

using Common::DateTimeKind;
using Common::DateTime__V2::DateTime;
using Common::DateTime__V2::TimeConversions;
using TestSupport::RunCommand;
using TestSupport::ShellQuote;

// Sets TZ for the process (and the C library's view of it) for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : zone_("TZ", std::string(zone)) { tzset(); }

 private:
  // Destroyed last: the C library reads TZ again once it is put back.
  struct Reread {
    ~Reread() { tzset(); }
  } reread_;
  TestSupport::ScopedVariable zone_;
};

class ScopedConversions {
 public:
  explicit ScopedConversions(const TimeConversions* conversions) {
    Common::DateTime__V2::SetTimeConversions(conversions);
  }
  ~ScopedConversions() { Common::DateTime__V2::SetTimeConversions(nullptr); }
};

// "Y M D h m s ms weekday yearday linear", the layout of datetime_cases.py.
std::string Fields(const DateTime& t) {
  if (!t.IsValid()) return "invalid";
  std::ostringstream out;
  out << t.GetYear() << ' ' << t.GetMonth() << ' ' << t.GetDay() << ' ' << t.GetHour() << ' ' << t.GetMinute() << ' '
      << t.GetSecond() << ' ' << t.GetMillisecond() << ' ' << t.GetTm().tm_wday << ' ' << t.GetTm().tm_yday << ' '
      << t.GetLinearSeconds();
  return out.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Case {
  std::string zone;  // "UTC" for UTC times
  long long seconds;
  int nanoseconds;
  long long addMs;
};

constexpr long long FirstConvertible = Common::DateTime__V2::FirstConvertibleSecond;
constexpr long long Year2100 = 4102444800LL;
constexpr long long Year9999 = 253402214400LL;  // 9999-12-30

std::vector<std::string> Expected(const std::vector<Case>& cases) {
  TestSupport::TempDir dir;
  std::ostringstream input;
  for (const Case& c : cases) input << c.zone << ' ' << c.seconds << ' ' << c.nanoseconds << ' ' << c.addMs << '\n';
  TestSupport::WriteFile(dir / "cases", input.str());
  int status = 0;
  const std::string out =
      RunCommand(TestSupport::Python() + " " + ShellQuote(TestSupport::SourcePath("tests/core/common/time/datetime_cases.py")) + " < " +
                     ShellQuote(dir / "cases"),
                 &status);
  EXPECT_EQ(status, 0);
  return SplitLines(out);
}

// GNU date's fields for each instant in the given zone: "Y M D h m s weekday yearday(1-based) offset".
std::vector<std::string> GnuDate(const char* zone, const std::vector<long long>& instants) {
  TestSupport::TempDir dir;
  std::ostringstream input;
  for (long long s : instants) input << '@' << s << '\n';
  TestSupport::WriteFile(dir / "instants", input.str());
  int status = 0;
  std::string out = RunCommand(std::string("TZ=") + ShellQuote(zone) + " date -f " + ShellQuote(dir / "instants") +
                                   " '+%Y %-m %-d %-H %-M %-S %w %-j %z'",
                               &status);
  EXPECT_EQ(status, 0);
  return SplitLines(out);
}

std::string DateFields(const DateTime& t) {
  if (!t.IsValid()) return "invalid";
  const struct tm& tm = t.GetTm();
  const long offset = tm.tm_gmtoff;
  char zone[40];
  snprintf(zone, sizeof zone, "%c%02ld%02ld", offset < 0 ? '-' : '+', labs(offset) / 3600, labs(offset) % 3600 / 60);
  std::ostringstream out;
  out << t.GetYear() << ' ' << t.GetMonth() << ' ' << t.GetDay() << ' ' << t.GetHour() << ' ' << t.GetMinute() << ' '
      << t.GetSecond() << ' ' << tm.tm_wday << ' ' << tm.tm_yday + 1 << ' ' << zone;
  return out.str();
}

TEST(DateTime, RandomInstantsMatchPython) {
  std::mt19937_64 random(20240611);
  auto uniform = [&random](long long low, long long high) {
    return std::uniform_int_distribution<long long>(low, high)(random);
  };
  // Before the platform's range, within it, and far beyond it; additions that cross 1901 both ways
  // and leave the valid range for UTC times, a few days for local ones.
  auto instant = [&](int i) {
    switch (i % 3) {
      case 0:
        return uniform(DateTime::FirstSecond, FirstConvertible - 1);
      case 1:
        return uniform(FirstConvertible, Year2100);
      default:
        return uniform(Year2100, Year9999);
    }
  };
  std::vector<Case> cases;
  for (int i = 0; i < 1000; ++i) {
    const char* zone = i < 500 ? "UTC" : i < 750 ? "America/New_York" : "Asia/Tokyo";
    const long long seconds = instant(i);
    long long add = 0;
    if (i % 2 == 1) {
      const long long reach = i < 500 && seconds < Year2100 ? 10000000000000LL : 3 * 86400000LL;
      add = uniform(-reach, reach);
    }
    cases.push_back({zone, seconds, static_cast<int>(uniform(0, 999999999)), add});
  }
  // Besides, the days where the substitute year differs from the real one: around the turn of a year
  // and the end of February, in common and leap years, where a local offset moves the date across.
  auto utc = [](int year, int month, int day, int hour) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    return static_cast<long long>(timegm(&t));
  };
  for (int year : {1601, 1604, 1700, 1704, 1800, 1896, 1897, 1900, 1901}) {
    for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
      for (auto [month, day] : {std::pair{1, 1}, {2, 28}, {2, 29}, {3, 1}, {12, 31}}) {
        for (int hour : {0, 3, 15, 21}) {
          const long long seconds = utc(year, month, day, hour);
          if (seconds < DateTime::FirstSecond) continue;
          for (long long add : {0LL, 3600000LL, -3600000LL, 6 * 3600000LL, -6 * 3600000LL})
            cases.push_back({zone, seconds, 0, add});
        }
      }
    }
  }
  const std::vector<std::string> expected = Expected(cases);
  ASSERT_EQ(expected.size(), cases.size());

  int invalid = 0, substitute = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const bool utc = c.zone == "UTC";
    ScopedTimeZone zone(utc ? "America/New_York" : c.zone.c_str());  // UTC times ignore the zone
    DateTime t(utc ? DateTimeKind::Utc : DateTimeKind::Local, c.seconds, c.nanoseconds);
    t.AddMilliseconds(c.addMs);
    EXPECT_EQ(Fields(t), expected[i]) << c.zone << ' ' << c.seconds << ' ' << c.nanoseconds << " + " << c.addMs;
    if (t.IsValid()) {
      EXPECT_EQ(t.GetNanoseconds() % 1000000, c.nanoseconds % 1000000) << "digits below a millisecond are kept";
      substitute += t.GetLinearSeconds() < FirstConvertible;
    }
    invalid += !t.IsValid();
  }
  // The sample reaches both paths and the end of the range.
  EXPECT_GT(substitute, 250);
  EXPECT_GT(invalid, 5);
}

TEST(DateTime, AdditionsAcrossOffsetChangesWithoutADaylightChangeMatchPython) {
  // Zone changes where the offset moves while the daylight flag stays (or the date line moves):
  // an addition is linear, so only the linear time decides the fields.
  const std::pair<const char*, long long> changes[] = {
      {"Europe/Moscow", 1301180400},     // 2011: +03 to +04
      {"Europe/Moscow", 1414274400},     // 2014: +04 to +03
      {"America/Caracas", 1197183600},   // 2007: -04 to -04:30
      {"America/Caracas", 1462086000},   // 2016: -04:30 to -04
      {"Pacific/Apia", 1325239200},      // 2011: -10 to +14, 30 December skipped
      {"Pacific/Apia", 1301752800},      // 2011: an ordinary end of daylight saving
      {"Pacific/Fakaofo", 1325242800},   // 2011: -11 to +13
      {"Europe/London", -781052400},     // 1945: double summer time begins
      {"Europe/London", -772066800},     // 1945: double summer time ends
      {"Europe/London", -764805600},     // 1945: back to GMT
      {"Europe/Berlin", -781052400},     // 1945: summer time begins
      {"Europe/Berlin", -776563200},     // 1945: +02 to +03, both daylight
      {"Europe/Berlin", -765936000},     // 1945: +03 to +02, both daylight
      {"Europe/Berlin", -761180400},     // 1945: back to +01
      {"Asia/Pyongyang", 1439564400},    // 2015: +09 to +08:30
      {"Asia/Pyongyang", 1525446000},    // 2018: +08:30 to +09
      {"Europe/Minsk", 1301184000},      // 2011: +02 to +03
      {"Europe/Volgograd", 1540681200},  // 2018: +03 to +04
      {"Europe/Volgograd", 1609020000},  // 2020: +04 to +03
      {"America/New_York", 1699164000},  // 2023: an ordinary end of daylight saving
  };
  const long long adds[] = {1000,     -1000,     1800000,   -1800000,  3600000,       -3600000,
                            5400000,  -5400000,  7200000,   -7200000,  86400000,      -86400000,
                            90000000, -90000000, 172800000, -172800000, 3 * 3600000 + 1, -(3 * 3600000 + 1)};
  std::vector<Case> cases;
  for (const auto& [zone, change] : changes)
    for (long long k = -4; k <= 4; ++k)
      for (long long add : adds) cases.push_back({zone, change + k * 1800, static_cast<int>(k + 4) * 1000000, add});
  const std::vector<std::string> expected = Expected(cases);
  ASSERT_EQ(expected.size(), cases.size());
  int wrong = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ScopedTimeZone zone(c.zone.c_str());
    DateTime t(DateTimeKind::Local, c.seconds, c.nanoseconds);
    t.AddMilliseconds(c.addMs);
    const std::string actual = Fields(t);
    if (actual != expected[i] && ++wrong <= 20)
      ADD_FAILURE() << c.zone << ' ' << c.seconds << " + " << c.addMs << ": " << actual << ", expected " << expected[i];
    // The same instant built directly has the same fields: the addition left no trace.
    EXPECT_EQ(actual, Fields(DateTime(DateTimeKind::Local, t.GetLinearSeconds(), t.GetNanoseconds())));
  }
  EXPECT_EQ(wrong, 0) << "of " << cases.size();
}

TEST(DateTime, BoundaryValues) {
  struct Row {
    long long seconds;
    const char* expected;  // "Y M D h m s ms weekday yearday linear"
  } rows[] = {
      {-11644473600LL, "1601 1 1 0 0 0 0 1 0 -11644473600"},  // a Monday
      {-11644473601LL, "invalid"},
      {922337189107199LL, nullptr},  // compared with GNU date below
      {922337189107200LL, "invalid"},
      {-11544724800LL, "1604 2 29 12 0 0 0 0 59 -11544724800"},  // a leap day before 1901, a Sunday
      {-8515238400LL, "1700 3 1 0 0 0 0 1 59 -8515238400"},      // 1700 is a common year
      {-2147483648LL, "1901 12 13 20 45 52 0 5 346 -2147483648"},
      {-2147483649LL, "1901 12 13 20 45 51 0 5 346 -2147483649"},
      {-1LL, "1969 12 31 23 59 59 0 3 364 -1"},
      {DateTime::InvalidSeconds, "invalid"},
      {LLONG_MAX, "invalid"},
  };
  for (const Row& row : rows) {
    DateTime t(DateTimeKind::Utc, row.seconds, 0);
    if (row.expected) {
      EXPECT_EQ(Fields(t), row.expected) << row.seconds;
    }
  }

  DateTime last(DateTimeKind::Utc, 922337189107199LL, 0);
  EXPECT_EQ(GnuDate("UTC", {922337189107199LL}), std::vector<std::string>{DateFields(last)});
}

TEST(DateTime, LastAndFirstSecondsBoundTheArithmetic) {
  DateTime last(DateTimeKind::Utc, DateTime::LastSecond, 999000000);
  DateTime beyond = last;
  beyond.AddMilliseconds(1);
  EXPECT_FALSE(beyond.IsValid());
  EXPECT_EQ(beyond.GetKind(), DateTimeKind::Utc) << "an invalid value keeps its kind";

  DateTime first(DateTimeKind::Utc, DateTime::FirstSecond, 0);
  DateTime before = first;
  before.AddMilliseconds(-1);
  EXPECT_FALSE(before.IsValid());

  // A local date on the last evening of 1600 in New York is still a time of 1601.
  ScopedTimeZone zone("America/New_York");
  DateTime local(DateTimeKind::Local, DateTime::FirstSecond + 86400, 0);
  local.AddMilliseconds(-86400000);
  EXPECT_EQ(Fields(local), "1600 12 31 19 0 0 0 0 365 -11644473600");
  local.AddMilliseconds(-1000);
  EXPECT_FALSE(local.IsValid());

  for (long long ms : {LLONG_MAX, LLONG_MIN, LLONG_MAX / 2, LLONG_MIN / 2}) {
    DateTime t(DateTimeKind::Utc, 0, 0);
    t.AddMilliseconds(ms);
    EXPECT_FALSE(t.IsValid()) << ms;
    DateTime l(DateTimeKind::Local, 0, 0);
    l.AddMilliseconds(ms);
    EXPECT_FALSE(l.IsValid()) << ms;
  }
}

TEST(DateTime, AddMillisecondsCarriesAndKeepsSubMillisecondDigits) {
  struct Row {
    long long seconds;
    int nanoseconds;
    long long add;
    const char* expected;
    int expectedNanoseconds;
  } rows[] = {
      // 2024-05-17 12:00:59.800 + 1500 ms
      {1715947259, 800000000, 1500, "2024 5 17 12 1 1 300 5 137 1715947261", 300000000},
      // 2024-01-01 00:00:00.000 - 1 ms
      {1704067200, 0, -1, "2023 12 31 23 59 59 999 0 364 1704067199", 999000000},
      {1704067200, 123456, -1, "2023 12 31 23 59 59 999 0 364 1704067199", 999123456},
      {1715947259, 800123456, 1500, "2024 5 17 12 1 1 300 5 137 1715947261", 300123456},
      {1715947259, 800000000, -1801, "2024 5 17 12 0 57 999 5 137 1715947257", 999000000},
      {1715947259, 0, 0, "2024 5 17 12 0 59 0 5 137 1715947259", 0},
      // A whole leap year, across 29 February, and a day carried into the next month.
      {1704067200, 0, 366LL * 86400000, "2025 1 1 0 0 0 0 3 0 1735689600", 0},
      {1709078400, 0, 86400000, "2024 2 29 0 0 0 0 4 59 1709164800", 0},
  };
  for (const Row& row : rows) {
    DateTime t(DateTimeKind::Utc, row.seconds, row.nanoseconds);
    t.AddMilliseconds(row.add);
    EXPECT_EQ(Fields(t), row.expected) << row.seconds << " + " << row.add;
    EXPECT_EQ(t.GetNanoseconds(), row.expectedNanoseconds);
  }
}

TEST(DateTime, DifferenceInMilliseconds) {
  struct Row {
    long long s1;
    int n1;
    long long s2;
    int n2;
    long long expected;
  } rows[] = {
      {10, 999000000, 10, 1000000, 998},
      {10, 0, 9, 999500000, 1},  // whole seconds first, then the nanoseconds truncated toward zero
      {9, 999500000, 10, 0, -1},
      {10, 1999999, 10, 1000000, 0},
      {DateTime::LastSecond, 999999999, DateTime::FirstSecond, 0, 922348833580799999LL},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DateTime(DateTimeKind::Utc, row.s1, row.n1) - DateTime(DateTimeKind::Utc, row.s2, row.n2), row.expected)
        << row.s1 << '.' << row.n1 << " - " << row.s2 << '.' << row.n2;
  }
  DateTime a(DateTimeKind::Local, 1700000000, 250000000);
  DateTime b = a;
  b.AddMilliseconds(-123456789);
  EXPECT_EQ(a - b, 123456789);
}

TEST(DateTime, NowIsLocalToTheMillisecond) {
  const time_t before = time(nullptr);
  DateTime now = DateTime::Now();
  const time_t after = time(nullptr);
  ASSERT_TRUE(now.IsValid());
  EXPECT_EQ(now.GetKind(), DateTimeKind::Local);
  EXPECT_EQ(now.GetNanoseconds() % 1000000, 0);
  EXPECT_GE(now.GetLinearSeconds(), before);
  EXPECT_LE(now.GetLinearSeconds(), after);
  struct tm local;
  const time_t seconds = now.GetLinearSeconds();
  localtime_r(&seconds, &local);
  EXPECT_EQ(now.GetHour(), local.tm_hour);
  EXPECT_EQ(now.GetDay(), local.tm_mday);
}

TEST(DateTime, InvalidValues) {
  for (int nanoseconds : {-1, 1000000000, INT_MIN, INT_MAX})
    EXPECT_FALSE(DateTime(DateTimeKind::Utc, 0, nanoseconds).IsValid()) << nanoseconds;

  DateTime invalid(DateTimeKind::Local, DateTime::FirstSecond - 1, 5);
  ASSERT_FALSE(invalid.IsValid());
  EXPECT_EQ(invalid.GetLinearSeconds(), DateTime::InvalidSeconds);
  EXPECT_EQ(invalid.GetNanoseconds(), 0);
  EXPECT_EQ(invalid.GetKind(), DateTimeKind::Local);
  EXPECT_EQ(invalid.GetTm().tm_zone, nullptr);

  // Each use reports an assertion (to standard error by default) and goes on with the zeroed fields.
  TestSupport::ScopedVariable unsafe("ORVELIN_SAFE_ASSERT", std::nullopt);
  testing::internal::CaptureStderr();
  const int year = invalid.GetYear(), month = invalid.GetMonth(), day = invalid.GetDay();
  const int rest = invalid.GetHour() + invalid.GetMinute() + invalid.GetSecond() + invalid.GetMillisecond();
  invalid.AddMilliseconds(1000);
  DateTime valid(DateTimeKind::Utc, 100, 0);
  const long long difference1 = valid - invalid, difference2 = invalid - valid;
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(year, 1900);
  EXPECT_EQ(month, 1);
  EXPECT_EQ(day, 0);
  EXPECT_EQ(rest, 0);
  EXPECT_FALSE(invalid.IsValid()) << "adding to an invalid value does nothing";
  EXPECT_EQ(difference1, 0);
  EXPECT_EQ(difference2, 0);
  auto count = [&err](const std::string& text) {
    int n = 0;
    for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Assertion failed: IsValid(), file core/common/time/datetime_impl.cpp, line "), 8) << err;
  EXPECT_EQ(count("Assertion failed: IsValid() && rhs.IsValid(), file core/common/time/"), 2) << err;
}

TEST(DateTime, KindsOtherThanLocalConvertAsUtc) {
  ScopedTimeZone zone("Asia/Tokyo");
  EXPECT_EQ(Fields(DateTime(static_cast<DateTimeKind>(3), 0, 0)), "1970 1 1 0 0 0 0 4 0 0");
  EXPECT_EQ(Fields(DateTime(static_cast<DateTimeKind>(0), -3000000000LL, 0)),
            Fields(DateTime(DateTimeKind::Utc, -3000000000LL, 0)));
  EXPECT_EQ(Fields(DateTime(DateTimeKind::Local, 0, 0)), "1970 1 1 9 0 0 0 4 0 0");
}

TEST(DateTime, NewYorkAcrossDaylightSavingChangesMatchesGnuDate) {
  ScopedTimeZone zone("America/New_York");
  // The hours around spring-forward and fall-back in several rule eras, and the first and the
  // year-round daylight saving.
  const long long changes[] = {
      1678604400,  // 2023-03-12 07:00 UTC
      1699164000,  // 2023-11-05 06:00 UTC
      1173596400,  // 2007-03-11 07:00 UTC
      1162706400,  // 2006-10-29 06:00 UTC
      126248400,   // 1974-01-06 07:00 UTC
      -1633280400,  // 1918-03-31 07:00 UTC
      -1615140000,  // 1918-10-27 06:00 UTC
  };
  std::vector<long long> instants;
  for (long long change : changes) {
    for (long long d = -7200; d <= 7200; d += 900) instants.push_back(change + d);
    instants.push_back(change - 1);
    instants.push_back(change + 1);
  }
  const std::vector<std::string> expected = GnuDate("America/New_York", instants);
  ASSERT_EQ(expected.size(), instants.size());
  for (std::size_t i = 0; i < instants.size(); ++i)
    EXPECT_EQ(DateFields(DateTime(DateTimeKind::Local, instants[i], 0)), expected[i]) << instants[i];

  // Walking across each change in steps: the calendar follows the clock, and the linear time
  // advances exactly by what was added.
  for (long long change : changes) {
    std::vector<long long> walk;
    DateTime t(DateTimeKind::Local, change - 5400, 0);
    std::vector<DateTime> steps;
    for (int k = 0; k <= 18; ++k) {
      walk.push_back(change - 5400 + k * 600);
      steps.push_back(t);
      t.AddMilliseconds(600000);
    }
    DateTime back = steps.back();
    back.AddMilliseconds(-18 * 600000);
    EXPECT_EQ(back.GetLinearSeconds(), change - 5400);
    EXPECT_EQ(DateFields(back), DateFields(steps.front()));
    const std::vector<std::string> walked = GnuDate("America/New_York", walk);
    ASSERT_EQ(walked.size(), steps.size());
    for (std::size_t k = 0; k < steps.size(); ++k) {
      EXPECT_EQ(steps[k].GetLinearSeconds(), walk[k]);
      EXPECT_EQ(DateFields(steps[k]), walked[k]) << "step " << k << " from " << change;
    }
  }

  // The repeated hour of fall-back: one hour after 01:30 EDT is 01:30 EST.
  DateTime repeated(DateTimeKind::Local, 1699162200, 0);  // 2023-11-05 05:30 UTC
  ASSERT_EQ(repeated.GetHour(), 1);
  ASSERT_EQ(repeated.GetTm().tm_isdst, 1);
  repeated.AddMilliseconds(3600000);
  EXPECT_EQ(repeated.GetHour(), 1);
  EXPECT_EQ(repeated.GetTm().tm_isdst, 0);
  EXPECT_EQ(repeated.GetLinearSeconds(), 1699162200 + 3600);
}

TEST(DateTime, NewYorkBefore1901MatchesGnuDateWhereTheZoneHadStandardTime) {
  // From 1883-11-18 the zone keeps Eastern Standard Time until 1918, so the substitute year's
  // offset is also the true one: GNU date is an outside truth for the corrected results.
  ScopedTimeZone zone("America/New_York");
  const long long instants[] = {
      -2208970800,  // 1900-01-01 05:00 UTC: midnight
      -2208970801,  // 1899-12-31 23:59:59 local
      -2208988800,  // 1900-01-01 00:00 UTC: still 1899 here
      -2203891200,  // 1900-03-01 00:00 UTC: 28 February 19:00 local, 1900 being a common year
      -2335564800,  // 1895-12-28 00:00 UTC
      -2330121600,  // 1896-03-03 ... around the leap day of 1896
      -2330208000, -2330294400, -2330380800, -2330395200,
      -2147483649,  // the last second before the platform's range
      -2147502000,  // 1901-12-13 15:40 UTC
      -2650000000,  // 1886
  };
  std::vector<long long> all(std::begin(instants), std::end(instants));
  const std::vector<std::string> expected = GnuDate("America/New_York", all);
  ASSERT_EQ(expected.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    DateTime t(DateTimeKind::Local, all[i], 0);
    EXPECT_EQ(DateFields(t), expected[i]) << all[i];
    // Back through the calendar fields: one second on and one second back is where it started.
    DateTime moved = t;
    moved.AddMilliseconds(86400000 + 1000);
    moved.AddMilliseconds(-86400000 - 1000);
    EXPECT_EQ(moved.GetLinearSeconds(), all[i]);
    EXPECT_EQ(DateFields(moved), expected[i]);
  }
}

TEST(DateTime, LeapDayReachedByAnEasternOffsetBefore1901) {
  // 1896-02-28 15:00 UTC is 29 February at midnight in Tokyo. The substitute year has no 29
  // February, so its conversion lands on 1 March; the day of the year decides.
  ScopedTimeZone zone("Asia/Tokyo");
  const long long midnight = -2330208000LL + 15 * 3600;  // 1896-02-28 15:00 UTC
  DateTime t(DateTimeKind::Local, midnight, 0);
  EXPECT_EQ(Fields(t), "1896 2 29 0 0 0 0 6 59 " + std::to_string(midnight));
  DateTime before(DateTimeKind::Local, midnight - 1, 0);
  EXPECT_EQ(Fields(before), "1896 2 28 23 59 59 0 5 58 " + std::to_string(midnight - 1));
  before.AddMilliseconds(1000);
  EXPECT_EQ(Fields(before), Fields(t));
  DateTime next(DateTimeKind::Local, midnight + 86400, 0);
  EXPECT_EQ(Fields(next), "1896 3 1 0 0 0 0 0 60 " + std::to_string(midnight + 86400));
}

// Conversions that record what they were asked, over the default ones.
struct Recorder {
  static std::vector<long long> toTm;
  static struct tm* ToUtc(const time_t* t, struct tm* out) {
    toTm.push_back(*t);
    return Common::DateTime__V2::TargetRangeTimeConversions.ToUtc(t, out);
  }
};
std::vector<long long> Recorder::toTm;

TEST(DateTime, TimesBefore1901GoThroughTheSubstituteYear) {
  const TimeConversions recording = {Common::DateTime__V2::TargetRangeTimeConversions.ToLocal, Recorder::ToUtc};
  ScopedConversions use(&recording);

  Recorder::toTm.clear();
  DateTime direct(DateTimeKind::Utc, -2147483648LL, 0);
  EXPECT_EQ(Recorder::toTm, std::vector<long long>{-2147483648LL});
  Recorder::toTm.clear();
  DateTime corrected(DateTimeKind::Utc, -2147483649LL, 0);
  // 13 December of the substitute 1902, at the same time of day.
  EXPECT_EQ(Recorder::toTm, std::vector<long long>{-2145916800LL + 346 * 86400 + 20 * 3600 + 45 * 60 + 51});
  EXPECT_EQ(Fields(corrected), "1901 12 13 20 45 51 0 5 346 -2147483649");

  // Adding: the sum is converted like any early time, through the same day of 1902.
  Recorder::toTm.clear();
  DateTime t(DateTimeKind::Utc, -3786825600LL, 0);  // 1850-01-01 00:00 UTC
  t.AddMilliseconds(86400000LL * 59 + 1000);
  EXPECT_EQ(Recorder::toTm, (std::vector<long long>{-2145916800LL, -2145916800LL + 59 * 86400 + 1}));
  EXPECT_EQ(Fields(t), "1850 3 1 0 0 1 0 5 59 -3781727999");

  // The same additions over glibc's whole range give the same results.
  std::mt19937_64 random(7);
  for (int i = 0; i < 200; ++i) {
    const long long start = std::uniform_int_distribution<long long>(DateTime::FirstSecond, 0)(random);
    const long long add = std::uniform_int_distribution<long long>(-4000000000000LL, 4000000000000LL)(random);
    DateTime a(DateTimeKind::Utc, start, 0);
    a.AddMilliseconds(add);
    ScopedConversions glibc(&Common::DateTime__V2::CLibraryTimeConversions);
    DateTime b(DateTimeKind::Utc, start, 0);
    b.AddMilliseconds(add);
    EXPECT_EQ(Fields(a), Fields(b)) << start << " + " << add;
    Common::DateTime__V2::SetTimeConversions(&recording);
  }
}

struct tm* FailToTm(const time_t*, struct tm*) { return nullptr; }

TEST(DateTime, FailedConversionsGiveInvalidValues) {
  const TimeConversions failing = {FailToTm, FailToTm};
  DateTime valid(DateTimeKind::Utc, 1700000000, 0);
  DateTime old(DateTimeKind::Local, -3786825600LL, 0);
  {
    ScopedConversions use(&failing);
    EXPECT_FALSE(DateTime(DateTimeKind::Utc, 0, 0).IsValid());
    EXPECT_FALSE(DateTime(DateTimeKind::Local, -3786825600LL, 0).IsValid());
    valid.AddMilliseconds(60000);
    EXPECT_FALSE(valid.IsValid());
    old.AddMilliseconds(1000);
    EXPECT_FALSE(old.IsValid());
  }
  // The value 1969-12-31 23:59:59 UTC is -1, which is not a failure.
  DateTime minusOne(DateTimeKind::Utc, -2, 0);
  minusOne.AddMilliseconds(1000);
  EXPECT_EQ(Fields(minusOne), "1969 12 31 23 59 59 0 3 364 -1");
}

TEST(DateTime, NormalizeTmMovesDaysIntoTheYear) {
  using Common::DateTime__V2::NormalizeTm;
  auto make = [](int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
  };
  struct Row {
    struct tm in;
    long long days;
    bool ok;
    int year, yearDay, hour, minute, second;
  } rows[] = {
      {make(2023, 12, 31, 12, 0, 0), 1, true, 2024, 0, 12, 0, 0},
      {make(2024, 1, 1, 0, 0, 0), -1, true, 2023, 364, 0, 0, 0},
      {make(2024, 3, 1, 0, 0, 0), 0, true, 2024, 60, 0, 0, 0},
      {make(2023, 3, 1, 23, 59, 60), 0, true, 2023, 60, 0, 0, 0},
      {make(2023, 1, 1, -1, 0, 0), 0, true, 2022, 364, 23, 0, 0},
      {make(2023, 1, 1, 0, -61, 0), 0, true, 2022, 364, 22, 59, 0},
      {make(1601, 1, 1, 0, 0, 0), -1, true, 1600, 365, 0, 0, 0},
      {make(1970, 1, 1, 0, 0, 0), 10675333723LL - 134774, true, 29229672, 1, 0, 0, 0},
      {make(1970, 1, 1, 0, 0, 0), 10675333724LL - 134774, false, 0, 0, 0, 0, 0},
      {make(1970, 1, 1, 0, 0, 0), LLONG_MAX, false, 0, 0, 0, 0, 0},
      {make(1970, 1, 1, 0, 0, 0), LLONG_MIN, false, 0, 0, 0, 0, 0},
      {make(1970, 12, 1, 0, 0, 0), 0, true, 1970, 334, 0, 0, 0},
      {make(1970, 13, 1, 0, 0, 0), 0, false, 0, 0, 0, 0, 0},
      {make(1970, 0, 1, 0, 0, 0), 0, false, 0, 0, 0, 0, 0},
  };
  for (Row& row : rows) {
    struct tm t = row.in;
    const bool ok = NormalizeTm(t, row.days);
    EXPECT_EQ(ok, row.ok) << row.in.tm_year << '/' << row.in.tm_mon << " + " << row.days;
    if (!ok || !row.ok) continue;
    EXPECT_EQ(t.tm_year + 1900, row.year);
    EXPECT_EQ(t.tm_yday, row.yearDay);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, row.yearDay + 1);
    EXPECT_EQ(t.tm_hour, row.hour);
    EXPECT_EQ(t.tm_min, row.minute);
    EXPECT_EQ(t.tm_sec, row.second);
  }
}

}  // namespace
