#include "platform/launch.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace Platform {

namespace {

// Everything the child needs, made before the fork: between fork and exec the child only makes
// system calls on it (no allocation, no lock, nothing of the C library's that could be held by a thread
// that does not exist in the child).
struct Plan {
  const char* path = nullptr;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::vector<std::pair<int, int>> descriptors;  // {child's, source}
  std::vector<int> moved;                        // the sources' copies above every target
  int highest = STDERR_FILENO;                   // the highest descriptor the child is given
  bool needNull = false;
  const ChildProgram::User* user = nullptr;
  bool detached = false;
};

// The kernel's own layout of a signal's action (x86-64), for rt_sigaction.
struct KernelSignalAction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// Bit n-1 for signal n, as the kernel counts; written once at set-up, before any thread.
unsigned long ignoredAtStart = 0;

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Tells the parent which step failed and ends the child.
[[noreturn]] void Fail(int report, int error) {
  ssize_t written;
  do {
    written = write(report, &error, sizeof error);
  } while (written < 0 && errno == EINTR);
  _exit(127);
}

// Marks every descriptor from `lowest` on close-on-exec.
int CloseOnExecFrom(int lowest) {
  if (syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return 0;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return errno;
  const rlim_t last = limit.rlim_cur == RLIM_INFINITY ? 1 << 20 : limit.rlim_cur;
  for (rlim_t fd = static_cast<rlim_t>(lowest); fd < last; ++fd) {
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0 && fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC) != 0) return errno;
  }
  return 0;
}

// The child, from the fork to the exec.
[[noreturn]] void RunChild(Plan& plan, int report) {
  if (plan.detached) {
    const pid_t program = fork();
    if (program < 0) Fail(report, errno);
    if (program > 0) _exit(0);  // the program is handed to the system
  }
  // The report's end and every source go above every descriptor the child is given, so that putting
  // one in place never replaces one still needed.
  const int above = fcntl(report, F_DUPFD_CLOEXEC, plan.highest + 1);
  if (above < 0) Fail(report, errno);
  report = above;
  int null = -1;
  if (plan.needNull) {
    const int opened = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (opened < 0) Fail(report, errno);
    null = fcntl(opened, F_DUPFD_CLOEXEC, plan.highest + 1);
    if (null < 0) Fail(report, errno);
    if (close(opened) != 0) Fail(report, errno);
  }
  for (std::size_t i = 0; i < plan.descriptors.size(); ++i) {
    const int source = plan.descriptors[i].second;
    plan.moved[i] = source == NullDevice ? null : fcntl(source, F_DUPFD_CLOEXEC, plan.highest + 1);
    if (plan.moved[i] < 0) Fail(report, errno);
  }
  // Nothing of this process's from 3 on survives the exec but what is put in place below.
  if (const int error = CloseOnExecFrom(STDERR_FILENO + 1)) Fail(report, error);
  for (std::size_t i = 0; i < plan.descriptors.size(); ++i)
    if (dup2(plan.moved[i], plan.descriptors[i].first) < 0) Fail(report, errno);

  if (plan.user) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
      if (dup2(null, fd) < 0) Fail(report, errno);
    // The system calls themselves: the C library's wrappers would act for threads this child does not have.
    if (syscall(SYS_setgroups, static_cast<int>(plan.user->groups.size()), plan.user->groups.data()) != 0 ||
        syscall(SYS_setgid, plan.user->gid) != 0 || syscall(SYS_setuid, plan.user->uid) != 0)
      Fail(report, errno);
    if (plan.user->uid != 0 && syscall(SYS_setuid, 0) == 0) Fail(report, EPERM);
  }

  // Each action set through the system call: the C library keeps its own signals (32, 33) out of
  // sigaction's reach, and an "ignore" of theirs would outlive the exec.
  const KernelSignalAction byDefault{SIG_DFL, 0, nullptr, 0};
  const KernelSignalAction ignored{SIG_IGN, 0, nullptr, 0};
  for (int number = 1; number < NSIG; ++number)
    if (number != SIGKILL && number != SIGSTOP)
      (void)syscall(SYS_rt_sigaction, number, IgnoredAtStart(number) ? &ignored : &byDefault, nullptr,
                    sizeof byDefault.mask);
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) Fail(report, errno);

  execve(plan.path, plan.argv.data(), plan.envp.empty() ? environ : plan.envp.data());
  Fail(report, errno);
}

}  // namespace

int StartChild(const ChildProgram& program, pid_t* pid) {
  if (pid) *pid = -1;
  if (program.path.empty() || program.arguments.empty()) return EINVAL;
  std::vector<std::string> environment;
  if (program.environment) environment = *program.environment;
  Plan plan;
  plan.path = program.path.c_str();
  plan.argv = Pointers(program.arguments);
  if (program.environment) plan.envp = Pointers(environment);
  if (!program.user) plan.descriptors = program.descriptors;
  plan.moved.assign(plan.descriptors.size(), -1);
  for (const auto& [child, source] : plan.descriptors) {
    if (child < 0) return EBADF;
    plan.highest = std::max(plan.highest, child);
    plan.needNull = plan.needNull || source == NullDevice;
  }
  plan.user = program.user ? &*program.user : nullptr;
  plan.needNull = plan.needNull || plan.user;
  plan.detached = program.detached;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (child == 0) {
    close(report[0]);
    RunChild(plan, report[1]);
  }
  close(report[1]);
  // The report's end closes at the exec; a failed step writes its errno first.
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    const ssize_t n = read(report[0], reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(report[0]);
  if (got > 0 || program.detached) (void)WaitForChild(child);  // a failed child, or the detached program's parent
  if (got > 0) return got == sizeof error && error != 0 ? error : EIO;
  if (pid) *pid = program.detached ? 0 : child;
  return 0;
}

void RecordStartSignals() {
  ignoredAtStart = 0;
  // Through the C library, which refuses its own signals (32, 33): an ignore of theirs that a caller's
  // spawn left behind is not passed on.
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction current {};
    if (sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      ignoredAtStart |= 1UL << (number - 1);
  }
}

bool IgnoredAtStart(int number) { return number >= 1 && number < NSIG && (ignoredAtStart >> (number - 1) & 1) != 0; }

int WaitForChild(pid_t pid) {
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  return result == pid ? status : -1;
}

int ExitStatus(int waitStatus) {
  if (waitStatus == -1 || !WIFEXITED(waitStatus)) return -1;
  return WEXITSTATUS(waitStatus);
}

}  // namespace Platform
