#include "platform/system_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "core/common/no_destructor.h"
#include "platform/process_image.h"

namespace Platform {

namespace {

// The executable's name, as the system names the process in its log. Whoever copied the program
// chose it: escaped like any outside text, so that it starts no line of its own in any entry.
const std::string& ProcessName() {
  static const Common::NoDestructor<std::string> name([] {
    const std::string path = ExecutablePath();
    return path.empty() ? std::string("?") : Common::EscapeOutsideText(path.substr(path.rfind('/') + 1));
  }());
  return *name;
}

// Where entries go: standard error, or while library output is passed on as entries, the log that
// standard error was. A descriptor stored here is never closed, so a writer that read it a moment
// before it changed still writes to the log.
//
// Before standard error becomes the pipe, every writer that may still hold "standard error" must have
// written: writers count themselves in the phase they began in (EntryWriters[phase]) before they read
// the descriptor. The change stores the log's descriptor, flips the phase and waits until the old
// phase's count is 0. A writer that read the old descriptor counted itself in the old phase before
// the store (all sequentially consistent), so it is waited for; one of the new phase reads the log.
// Lock-free for writers, so a writer may be a signal handler. Changes: one at a time.
std::atomic<int> EntryDescriptor{STDERR_FILENO};
std::atomic<unsigned> EntryPhase{0};
std::atomic<int> EntryWriters[2] = {{0}, {0}};

// Sets the entries' descriptor, and returns once no writer can write to the one before.
void SetEntryDescriptor(int fd) {
  EntryDescriptor.store(fd);
  const unsigned old = EntryPhase.fetch_xor(1) & 1;
  while (EntryWriters[old].load() != 0) sched_yield();
}
// The log that standard error was while a LibraryOutputAsEntries lives; -1 else.
std::atomic<int> PassedOnLog{-1};

// The prefix behind the stamp: process name and the process and thread ids.
std::string EntryPrefix() {
  return ProcessName() + "[" + std::to_string(getpid()) + ":" + std::to_string(static_cast<long>(syscall(SYS_gettid))) +
         "] ";
}

std::string Stamp(int year, unsigned month, unsigned day, long seconds, long microseconds) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02u %02ld:%02ld:%02ld.%03ld ", year, month, day, seconds / 3600,
                seconds / 60 % 60, seconds % 60, microseconds / 1000);
  return stamp;
}

// The local stamp of `now` at a fixed offset from UTC, without the time zone's lock: usable in a child
// forked while another thread may hold that lock. Days to a civil date in the proleptic Gregorian
// calendar, in eras of 400 years.
std::string StampAtOffset(const timeval& now, long offset) {
  const long long local = static_cast<long long>(now.tv_sec) + offset;
  long long days = local / 86400;
  long long second = local % 86400;
  if (second < 0) {
    second += 86400;
    --days;
  }
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long shifted = (5 * dayOfYear + 2) / 153;
  const unsigned day = static_cast<unsigned>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(shifted < 10 ? shifted + 3 : shifted - 9);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  return Stamp(year, month, day, static_cast<long>(second), static_cast<long>(now.tv_usec));
}

void WriteWhole(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

// The forwarder: reads what was written to standard error from `in` and writes each line to `out`
// as an entry, escaped; a line longer than a block is cut into entries. Ends when the last writer has
// closed its end: after the program, when that crashed.
[[noreturn]] void PassOnAsEntries(int in, int out, long offset, const std::string& prefix) {
  constexpr std::size_t Block = 64 * 1024;
  std::string pending;
  const auto emit = [&](std::string_view line) {
    timeval now{};
    gettimeofday(&now, nullptr);
    WriteWhole(out, StampAtOffset(now, offset) + prefix + Common::EscapeOutsideText(line) + "\n");
  };
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      emit(std::string_view(pending).substr(start, end - start));
    pending.erase(0, start);
    while (pending.size() >= Block) {
      // Cut between characters: the escaping reads the piece as UTF-8.
      std::size_t cut = Block;
      while (cut > 0 && (static_cast<unsigned char>(pending[cut]) & 0xC0) == 0x80) --cut;
      if (cut == 0) cut = Block;
      emit(std::string_view(pending).substr(0, cut));
      pending.erase(0, cut);
    }
    if (got <= 0) {
      if (!pending.empty()) emit(pending);
      _exit(0);
    }
  }
}

// Closes every descriptor but `keep` and `alsoKeep`.
void CloseAllBut(int keep, int alsoKeep) {
  const int low = std::min(keep, alsoKeep), high = std::max(keep, alsoKeep);
  if (low > 0) (void)close_range(0, static_cast<unsigned>(low - 1), 0);
  if (high > low + 1) (void)close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
  (void)close_range(static_cast<unsigned>(high + 1), ~0U, 0);
}

}  // namespace

std::string SystemLogEntry(const std::string& text) {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  std::string entry = Stamp(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                            static_cast<unsigned>(local.tm_mday), local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec,
                            static_cast<long>(now.tv_usec)) +
                      EntryPrefix() + text;
  if (entry.back() != '\n') entry += '\n';
  return entry;
}

void SystemLog(const std::string& text) { SystemLog(Common::OwnText(Common::EscapeOutsideLine(text))); }

void SystemLog(const Common::OwnText& text) {
  const std::string entry = SystemLogEntry(text.Text());
  const unsigned phase = EntryPhase.load() & 1;
  EntryWriters[phase].fetch_add(1);
  WriteWhole(EntryDescriptor.load(), entry);
  EntryWriters[phase].fetch_sub(1);
}

LibraryOutputAsEntries::LibraryOutputAsEntries() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const int log = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (log < 0) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  const time_t seconds = time(nullptr);
  tm local{};
  localtime_r(&seconds, &local);
  const std::string prefix = EntryPrefix();
  // The child starts with no handler of ours running; it restores an empty mask itself.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t child = fork();
  if (child == 0) {
    // A terminal's signals reach the whole group: it ends when its writers have gone, not before.
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTOU}) signal(number, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    CloseAllBut(ends[0], log);
    PassOnAsEntries(ends[0], log, local.tm_gmtoff, prefix);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(ends[0]);
  if (child < 0) {
    close(ends[1]);
    close(log);
    return;
  }
  SetEntryDescriptor(log);
  PassedOnLog.store(log);
  if (dup2(ends[1], STDERR_FILENO) < 0) StandardErrorBack();
  close(ends[1]);
  forwarder_ = child;
}

void LibraryOutputAsEntries::StandardErrorBack() {
  const int log = PassedOnLog.exchange(-1);
  if (log < 0) return;
  // Closes this process's end of the pipe; the log's descriptor stays open (see EntryDescriptor).
  (void)dup2(log, STDERR_FILENO);
  SetEntryDescriptor(STDERR_FILENO);
}

LibraryOutputAsEntries::~LibraryOutputAsEntries() {
  if (forwarder_ < 0) return;
  StandardErrorBack();
  // A child started meanwhile that kept standard error holds the pipe on: then its lines follow later.
  for (int waited = 0; waited < 2000; ++waited) {
    const pid_t ended = waitpid(forwarder_, nullptr, WNOHANG);
    if (ended == forwarder_ || (ended < 0 && errno != EINTR)) return;
    usleep(1000);
  }
}

int OpenInstallLog(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)fchmod(fd, 0644);
    return fd;
  }
  if (errno != EEXIST) return -1;
  fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  struct stat status;
  if (fd >= 0 && geteuid() == 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    (void)fchmod(fd, status.st_mode & 07777 & ~(S_IWGRP | S_IWOTH));
  return fd;
}

}  // namespace Platform
