#ifndef TESTS_LOGGING_HELPERS_LOGSCOPE_RIG_H
#define TESTS_LOGGING_HELPERS_LOGSCOPE_RIG_H

// What the tests of the LogScope back end and its writers share: a clock the test moves, channel
// configurations, and the outside view of the log files (gzip, zcat, Python's zlib).

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "logging/logscope_backend.h"
#include "tests/support/test_support.h"

namespace LoggingTest {

// While it lives, the LogScope back ends read the time from it. Make it before the channels.
class ManualClock {
 public:
  explicit ManualClock(std::time_t now, std::uint32_t millisec = 1000000) {
    now_ = now;
    millisec_ = millisec;
    factor_ = 0;
    Logging::SetLogScopeClock(&clock_);
  }
  ~ManualClock() { Logging::SetLogScopeClock(nullptr); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void Set(std::time_t now) { now_ = now; }
  std::time_t Now() const { return now_; }
  // From now on each real millisecond moves the millisecond clock on by `factor` (0: it stands
  // still again); it moves on with every real microsecond, by a thousandth of that.
  void RunFaster(std::uint32_t factor) {
    start_ = RealMicrosec();
    factor_ = factor;
  }

 private:
  static std::time_t ReadNow() { return now_; }
  static std::uint32_t ReadMillisec() {
    return millisec_ + static_cast<std::uint32_t>((RealMicrosec() - start_) * factor_ / 1000);
  }
  static std::int64_t RealMicrosec() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  static inline std::atomic<std::time_t> now_{0};
  static inline std::atomic<std::uint32_t> millisec_{0};
  static inline std::atomic<std::int64_t> start_{0};
  static inline std::atomic<std::uint32_t> factor_{0};
  const Logging::LogScopeClock clock_{ReadNow, ReadMillisec};
};

// Local midnight that begins the day after `when`.
inline std::time_t NextMidnight(std::time_t when) {
  struct tm local = {};
  localtime_r(&when, &local);
  local.tm_mday += 1;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// Hands one event of `level` to the back end, as the manager does.
inline void Post(Logging::Backend& backend, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
inline void Post(Logging::Backend& backend, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Logging::LogEvent event("app", level, nullptr, format, args);
  {
    MutexLocker locker(*backend.GetLock());
    backend.HandleEvent(event);
  }
  va_end(args);
}

// A LogScope configuration of the files prefix "app", extension "log" in `folder`, whose lines are
// the bare texts.
inline Logging::LogScopeConfig ScopeConfig(const std::string& folder, unsigned compress,
                                           unsigned maxSize = 0xFFFFFFFF, unsigned maxFiles = 10) {
  Logging::LogScopeConfig config;
  config.flags = 0;
  config.folder = folder;
  config.prefix = "app";
  config.compress = compress;
  config.maxSize = maxSize;
  config.maxFiles = maxFiles;
  return config;
}

// The path of file `index` of the "app" series.
inline std::string SeriesFile(const std::string& folder, int index, bool gz) {
  return folder + "/app." + std::to_string(index) + ".log" + (gz ? ".gz" : "");
}

inline int GzipTest(const std::string& path) {
  int status = -1;
  TestSupport::RunCommand("gzip -t " + TestSupport::ShellQuote(path) + " 2>/dev/null", &status);
  return status;
}

// The text of a gzip file as zcat gives it; `status` gets zcat's exit status.
inline std::string Zcat(const std::string& path, int* status = nullptr) {
  return TestSupport::RunCommand("zcat " + TestSupport::ShellQuote(path) + " 2>/dev/null", status);
}

// One gzip member as Python's zlib finds it.
struct Member {
  long long offset = 0;
  long long size = 0;
  long long textLength = 0;
  int flags = -1;
  long long mtime = -1;
  int xfl = -1;
  bool wholeLines = false;
};

// The members of a gzip file; `complete` is false when the walk met a member that does not end.
inline std::vector<Member> Members(const std::string& path, bool* complete = nullptr) {
  int status = -1;
  const std::string out = TestSupport::RunCommand(
      TestSupport::Python() + " " +
          TestSupport::ShellQuote(TestSupport::SourcePath("tests/logging/helpers/gz_members.py")) + " " +
          TestSupport::ShellQuote(path),
      &status);
  if (complete) *complete = status == 0;
  std::vector<Member> members;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("incomplete", 0) == 0) break;
    std::istringstream fields(line);
    Member member;
    int whole = 0;
    fields >> member.offset >> member.size >> member.textLength >> member.flags >> member.mtime >> member.xfl >> whole;
    member.wholeLines = whole == 1;
    members.push_back(member);
  }
  return members;
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace LoggingTest

#endif
