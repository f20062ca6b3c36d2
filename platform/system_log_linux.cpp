#include "platform/system_log.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "core/common/no_destructor.h"
#include "platform/launch.h"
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
// standard error was.
//
// Before standard error becomes the pipe, and before the log's other descriptor is closed, every writer
// that may still hold the descriptor before must have written. A writer counts itself in the current
// phase (EntryWriters[phase]) and then reads the phase again: only when it is unchanged does it read
// the descriptor, else it counts itself anew. The change
// stores the new descriptor, flips the phase and waits until the old phase's count is 0. A writer that
// read the old descriptor was counted in the old phase when the flip came (all sequentially consistent),
// so it is waited for, however many changes came before. Writers take no lock; changes are made one at
// a time (Changes). Not for signal handlers: an entry allocates and reads the time zone.
std::atomic<int> EntryDescriptor{STDERR_FILENO};
std::atomic<unsigned> EntryPhase{0};
std::atomic<int> EntryWriters[2] = {{0}, {0}};

// Sets the entries' descriptor, and returns once no writer can write to the one before.
void SetEntryDescriptor(int fd) {
  EntryDescriptor.store(fd);
  const unsigned old = EntryPhase.fetch_xor(1) & 1;
  while (EntryWriters[old].load() != 0) sched_yield();
}

// Serialises the passing on's beginning and end (also a StandardErrorBack from another thread).
Common::NoDestructor<std::mutex> Changes;
// Under Changes: the LibraryOutputAsEntries that live. While output is passed on (or discarded): the
// log that standard error was; the forwarder's process id and this process's end of the pipe that
// tells it to end, -1 while output is discarded. -1 else.
int Holders = 0;
int PassedOnLog = -1;
pid_t Forwarder = -1;
int ForwarderEnd = -1;
// Given back for good: a program that says its last words starts no passing on again.
bool GivenBack = false;

// The prefix behind the stamp: process name and the process and thread ids.
std::string EntryPrefix() {
  return ProcessName() + "[" + std::to_string(getpid()) + ":" + std::to_string(static_cast<long>(syscall(SYS_gettid))) +
         "] ";
}

// The local date and time of now, as an entry begins.
std::string Stamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03ld ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long>(now.tv_usec) / 1000);
  return stamp;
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

// The forwarder is this executable started anew with these arguments: its mode, then the prefix of
// its entries. Descriptors: what was written to standard error on 0, the log on 2, and on 3 the read
// end of a pipe that only its program holds open (close-on-exec, so no child started by exec keeps it).
constexpr char ForwarderMode[] = "--pass-on-library-output";
constexpr int ProgramEnd = 3;

// The forwarder: reads what was written to standard error and writes each line to the log as an entry,
// escaped; a line longer than a block is cut into entries. It ends when every writer is gone (its input
// ends), or when its program has ended or no longer writes (ProgramEnd closed) after passing on what is
// left in the pipe: a child that a library started keeps the pipe, not the forwarder.
[[noreturn]] void PassOnAsEntries(const char* name, const std::string& prefix) {
  // Started through /proc/self/exe, the system would name it "exe" where processes are listed.
  const char* const slash = std::strrchr(name, '/');
  (void)prctl(PR_SET_NAME, slash && slash[1] != '\0' ? slash + 1 : name);
  // A terminal's signals reach the whole group: it ends with its program, not before, so that what
  // the program wrote last is passed on.
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) signal(number, SIG_IGN);
  constexpr std::size_t Block = 64 * 1024;
  // What is left after the program's end is bounded: a child that writes on does not keep it.
  constexpr std::size_t Leftover = 1024 * 1024;
  // Where the first entry of a text longer than a block ends: between characters, as the escaping reads
  // each piece as UTF-8.
  const auto cutOf = [&](std::string_view text) {
    std::size_t cut = Block;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut == 0 ? Block : cut;
  };
  const auto entry = [&](std::string_view piece) {
    WriteWhole(STDERR_FILENO, Stamp() + prefix + Common::EscapeOutsideText(piece) + "\n");
  };
  const auto emit = [&](std::string_view line) {
    for (std::size_t cut; line.size() > Block; line.remove_prefix(cut)) entry(line.substr(0, cut = cutOf(line)));
    entry(line);
  };
  std::string pending;
  const auto passOn = [&](const char* data, std::size_t size) {
    pending.append(data, size);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      emit(std::string_view(pending).substr(start, end - start));
    pending.erase(0, start);
    // A line still without its line feed goes by the block; one of exactly a block waits for it.
    for (std::size_t cut; pending.size() > Block; pending.erase(0, cut))
      entry(std::string_view(pending).substr(0, cut = cutOf(pending)));
  };
  char buffer[4096];
  pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {ProgramEnd, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;  // the program has ended or given standard error back
    if (watched[0].revents == 0) continue;
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // every writer is gone
    passOn(buffer, static_cast<std::size_t>(got));
  }
  // What is there now, asked for by poll: its input's flags are not this process's alone to change
  // (a terminal shared with a shell when the mode is started by hand).
  for (std::size_t taken = 0; taken < Leftover;) {
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    const int polled = poll(&ready, 1, 0);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0 || (ready.revents & POLLIN) == 0) break;
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    passOn(buffer, static_cast<std::size_t>(got));
    taken += static_cast<std::size_t>(got);
  }
  if (!pending.empty()) emit(pending);
  _exit(0);
}

// Run by the C library with the program's arguments as it starts the program, before `main`: the
// forwarder's mode is recognised before the program has done anything of its own.
void RunForwarderWhenAsked(int argc, char** argv, char**) {
  if (argc == 3 && std::strcmp(argv[1], ForwarderMode) == 0) PassOnAsEntries(argv[0], argv[2]);
}
__attribute__((section(".init_array"), used)) void (*ForwarderModeCheck)(int, char**, char**) = &RunForwarderWhenAsked;

// How a forwarder ended, for an entry; empty when it ended as it should.
std::string EndedEarly(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status)) : "unknown";
}

// Gives standard error back to the log and ends the forwarder: it passes on what is still in the pipe
// and ends, and is waited for, so that later entries follow what it passed on; when it ended early,
// an entry says so. A child started meanwhile that kept standard error keeps only the pipe: its later
// lines are not passed on. Under Changes.
void EndPassingOn() {
  if (PassedOnLog < 0) return;
  // Closes this process's end of the pipe (or /dev/null).
  (void)dup2(PassedOnLog, STDERR_FILENO);
  SetEntryDescriptor(STDERR_FILENO);
  // No writer is left that could still write to it.
  close(PassedOnLog);
  PassedOnLog = -1;
  if (Forwarder < 0) return;  // output was discarded
  close(ForwarderEnd);
  ForwarderEnd = -1;
  int status = 0;
  pid_t ended;
  do {
    ended = waitpid(Forwarder, &status, 0);
  } while (ended < 0 && errno == EINTR);
  Forwarder = -1;
  if (ended < 0) return;
  if (const std::string how = EndedEarly(status); !how.empty())
    SystemLog(Common::OwnText("Library output was lost: the process that passed it on to the log ended early (" + how +
                              ")"));
}

// Starts a forwarder that writes to `log`: 0, with this process's end of the pipe it reads in `*input`;
// or the errno of the step that failed, and then nothing is left. Under Changes.
int StartForwarder(int log, int* input) {
  int output[2], end[2];
  if (pipe2(output, O_CLOEXEC) != 0) return errno;
  if (pipe2(end, O_CLOEXEC) != 0) {
    const int error = errno;
    close(output[0]);
    close(output[1]);
    return error;
  }
  ChildProgram forwarder;
  forwarder.path = "/proc/self/exe";
  forwarder.arguments = {ProcessName(), ForwarderMode, EntryPrefix()};
  forwarder.descriptors = {{STDIN_FILENO, output[0]}, {STDOUT_FILENO, NullDevice}, {STDERR_FILENO, log}, {ProgramEnd, end[0]}};
  pid_t child = -1;
  const int error = StartChild(forwarder, &child);
  close(output[0]);
  close(end[0]);
  if (error != 0) {
    close(output[1]);
    close(end[1]);
    return error;
  }
  Forwarder = child;
  ForwarderEnd = end[1];
  *input = output[1];
  return 0;
}

std::string ErrorText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

// Standard error becomes the pipe to a forwarder. When none can be started (no process or descriptor
// to spare, no /proc), it becomes /dev/null, and an entry says so: what a library writes is outside
// text, which may write no line of its own into the log. Under Changes.
void BeginPassingOn() {
  int input = -1;
  const int log = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int error = log < 0 ? errno : StartForwarder(log, &input);
  if (error != 0) {
    if (log >= 0) input = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Once for the program (under Changes): a start's several passings on would say it again and again.
    static bool said = false;
    if (!std::exchange(said, true))
      SystemLog(Common::OwnText(std::string("Library output is not passed on to the log") +
                                (input >= 0 ? " but discarded" : "") +
                                ": the process that passes it on cannot be started (" + ErrorText(error) + ")"));
  }
  if (input < 0) {
    if (log >= 0) close(log);
    return;
  }
  SetEntryDescriptor(log);
  PassedOnLog = log;
  const bool moved = dup2(input, STDERR_FILENO) >= 0;
  close(input);
  if (!moved) EndPassingOn();
}

}  // namespace

std::string SystemLogEntry(const std::string& text) {
  std::string entry = Stamp() + EntryPrefix() + text;
  if (entry.back() != '\n') entry += '\n';
  return entry;
}

void SystemLog(const std::string& text) { SystemLog(Common::OwnText(Common::EscapeOutsideLine(text))); }

void SystemLog(const Common::OwnText& text) {
  const std::string entry = SystemLogEntry(text.Text());
  unsigned phase;
  for (;;) {
    phase = EntryPhase.load() & 1;
    EntryWriters[phase].fetch_add(1);
    if ((EntryPhase.load() & 1) == phase) break;
    EntryWriters[phase].fetch_sub(1);
  }
  WriteWhole(EntryDescriptor.load(), entry);
  EntryWriters[phase].fetch_sub(1);
}

LibraryOutputAsEntries::LibraryOutputAsEntries() {
  const std::lock_guard<std::mutex> lock(*Changes);
  if (Holders++ == 0 && !GivenBack) BeginPassingOn();
}

void LibraryOutputAsEntries::StandardErrorBack() {
  const std::lock_guard<std::mutex> lock(*Changes);
  GivenBack = true;
  EndPassingOn();
}

LibraryOutputAsEntries::~LibraryOutputAsEntries() {
  const std::lock_guard<std::mutex> lock(*Changes);
  if (--Holders == 0) EndPassingOn();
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
