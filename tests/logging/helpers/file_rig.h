#ifndef TESTS_LOGGING_HELPERS_FILE_RIG_H
#define TESTS_LOGGING_HELPERS_FILE_RIG_H

// What the tests of the file-writing back ends share: the reports they make, another process that
// holds a file's lock, file ages set by touch, and a look at this process's open descriptors.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/file_io.h"
#include "logging/manager.h"
#include "tests/core/common/unix/thread_probe.h"
#include "tests/logging/helpers/channels.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace LoggingTest {

// Collects the panic reports and the asynchronous self-trace (as the redirector gets them, any
// thread) while it lives.
class Reports {
 public:
  Reports() { installed_ = Logging::Logger.InstallRedirector(std::make_unique<Collector>(&lines_, nullptr, &mutex_)); }
  ~Reports() {
    if (installed_) Logging::Logger.ReleaseRedirector();
  }
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;

  bool Installed() const { return installed_; }
  // The texts, without channel and level.
  Lines Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    Lines texts;
    for (const std::string& line : lines_) texts.push_back(line.substr(line.find('|', line.find('|') + 1) + 1));
    return texts;
  }
  bool Contains(const std::string& text) {
    const Lines texts = Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

 private:
  std::mutex mutex_;
  Lines lines_;
  bool installed_ = false;
};

// Another process (Python, as the build found it) that holds an exclusive flock (or, with
// `recordLock`, a POSIX record lock of the whole file) on a file until Release or its end.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path, bool recordLock = false)
      : child_({TestSupport::PythonPath(), "-S", "-c",
                "import fcntl, sys\n"
                "f = open(sys.argv[1], 'a')\n"
                "(fcntl.lockf if sys.argv[2] == 'record' else fcntl.flock)(f, fcntl.LOCK_EX)\n"
                "print('locked', flush=True)\n"
                "sys.stdin.readline()\n",
                path, recordLock ? "record" : "flock"}) {
    locked_ = child_.ReadLine() == "locked";
  }
  bool Locked() const { return locked_; }
  void Release() { child_.Wait(); }

 private:
  TestSupport::ChildProcess child_;
  bool locked_ = false;
};

// Whether another process can take a POSIX record lock of the whole file now: "free" or "busy".
inline std::string RecordLockProbe(const std::string& path) {
  const std::string out = TestSupport::RunCommand(
      TestSupport::Python() +
      " -c 'import fcntl, sys\n"
      "f = open(sys.argv[1], \"a\")\n"
      "try:\n"
      "    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
      "    print(\"free\")\n"
      "except OSError:\n"
      "    print(\"busy\")\n' " +
      TestSupport::ShellQuote(path));
  return out.substr(0, out.find('\n'));
}

// Sets the file's modification time with touch -d (`when` in its words, e.g. "200 hours ago").
inline void Touch(const std::string& path, const std::string& when) {
  int status = -1;
  TestSupport::RunCommand("touch -d " + TestSupport::ShellQuote(when) + " " + TestSupport::ShellQuote(path), &status);
  ASSERT_EQ(status, 0) << path << " " << when;
}

// The entries of a folder, "." and ".." (and other hidden names) left out.
inline int CountEntries(const char* folder) {
  int count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

// Waits (ten seconds at most) until `done` holds; whether it does.
inline bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

using LockTest::ThreadCount;

// The descriptors this process has open now.
inline int OpenDescriptors() { return CountEntries("/proc/self/fd"); }

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Hands one printf-style event on `channel` to the back end, as the manager does.
inline void Deliver(Logging::Backend& backend, const char* channel, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
inline void Deliver(Logging::Backend& backend, const char* channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Logging::LogEvent event(channel, 2, nullptr, format, args);
  va_end(args);
  MutexLocker locker(*backend.GetLock());
  backend.HandleEvent(event);
}

// A FileIo over one fixed path.
class OneFile : public Logging::FileIo {
 public:
  explicit OneFile(std::string path) : path_(std::move(path)) {}
  std::string GetPathName(int index) override { return index == 0 ? path_ : std::string(); }

 private:
  std::string path_;
};

}  // namespace LoggingTest

#endif
