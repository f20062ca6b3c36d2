#include "core/linex/create_process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/common/assert.h"
#include "core/linex/close_impl.h"

extern char** environ;

namespace LinuxEx {

namespace {

constexpr char ErrorReportVariable[] = "ORVELIN_ERROR_REPORT_FILE";
constexpr char Shell[] = "/bin/bash";
constexpr int CannotRun = 127;

// The name of an environment entry or change: the text up to the first '='.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

bool ContinuesSearch(int error) {
  return error == ENOENT || error == ENODEV || error == ENOTDIR || error == ETIMEDOUT || error == ESTALE ||
         error == EACCES;
}

// Closes every descriptor from 3 up that is not in the sorted list `keep`.
void CloseInheritedDescriptors(const int* keep, std::size_t count) {
  unsigned from = 3;
  bool ranges = true;
  for (std::size_t i = 0; i <= count && ranges; ++i) {
    const unsigned to = i < count ? static_cast<unsigned>(keep[i]) : ~0U;
    if (i < count && keep[i] < 3) continue;
    if (to > from && ::close_range(from, to - 1, 0) != 0) ranges = false;
    if (i < count) from = std::max(from, to + 1);
  }
  if (ranges) return;
  // A kernel without close_range: one by one up to the open-files limit.
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < limit; ++fd)
    if (!std::binary_search(keep, keep + count, static_cast<int>(fd))) ::close(static_cast<int>(fd));
}

}  // namespace

class Process::Impl {
 public:
  enum ForkStatus { FORK_STATUS_BEFORE = 0, FORK_STATUS_PARENT = 1, FORK_STATUS_CHILD = 2 };

  struct RemapRule {
    int Fd;
    int* NewFd;
    bool ChildWrites;
    int Pipe[2];
    int Status;

    int ChildEnd() const { return ChildWrites ? Pipe[1] : Pipe[0]; }
    int ParentEnd() const { return ChildWrites ? Pipe[0] : Pipe[1]; }
  };

  explicit Impl(bool waitRequired) : waitRequired_(waitRequired) {}

  ~Impl() {
    if (waitRequired_ && childId_ != -1) {
      AssertionFailed("!\"Wait() method is not called\"", __FILE__, __LINE__);
      WaitForChild(childId_);
      childId_ = -1;
    }
    for (auto& entry : rules_) CleanUp(entry.second);
  }

  // A change of the child's environment: "NAME=VALUE" sets, a bare "NAME" removes. A change of a name
  // already listed takes that change's place.
  void SetEnviron(const std::string& change) {
    const std::string name = NameOf(change);
    for (std::string& listed : environment_) {
      if (NameOf(listed) == name) {
        listed = change;
        return;
      }
    }
    environment_.push_back(change);
  }

  void RemapProcessFd(int fd, int* newFd, bool childWrites) {
    if (!newFd) {
      AssertionFailed("NewFd", __FILE__, __LINE__);
      return;
    }
    *newFd = -1;
    if (fd < 0) {
      AssertionFailed("Fd >= 0", __FILE__, __LINE__);
      return;
    }
    rules_.emplace(fd, RemapRule{fd, newFd, childWrites, {-1, -1}, FORK_STATUS_BEFORE});
  }

  int CreateNoWait() {
    if (childId_ != -1) {
      AssertionFailed("!\"process already running\"", __FILE__, __LINE__);
      return childId_;
    }
    if (commandLine_.empty() == args_.empty()) {
      AssertionFailed("!\"both cmdline and args is set or empty\"", __FILE__, __LINE__);
      return -1;
    }
    ForceResolveStdFunctions();
    if (!MakePipes()) return -1;

    // Everything the child needs is made here: between fork and exec it allocates nothing.
    std::vector<std::string> changes = environment_;
    if (std::getenv(ErrorReportVariable)) changes.emplace_back(ErrorReportVariable);
    const std::vector<std::string> environment = ChildEnvironment(changes);
    std::vector<char*> envp = Pointers(environment);
    std::vector<std::string> arguments =
        args_.empty() ? std::vector<std::string>{Shell, "-c", commandLine_} : args_;
    std::vector<char*> argv = Pointers(arguments);
    const std::string searchPath = ExecSearchPath();
    std::vector<int> keep(rules_.size() + 1, -1);

    const pid_t pid = ::fork();
    if (pid < 0) {
      ClosePipes();
      return -1;
    }
    if (pid == 0) {
      for (auto& entry : rules_) entry.second.Status = FORK_STATUS_CHILD;
      SetUpChild(keep.data(), keep.size());
      ::sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (args_.empty())
        ::execve(Shell, argv.data(), envp.data());
      else
        do_execvpe(argv[0], argv.data(), envp.data(), searchPath.c_str());
      ::_exit(CannotRun);
    }
    for (auto& entry : rules_) {
      RemapRule& rule = entry.second;
      rule.Status = FORK_STATUS_PARENT;
      CloseEnd(rule, rule.ChildWrites ? 1 : 0);
    }
    childId_ = pid;
    return pid;
  }

  int Wait() {
    if (childId_ == -1) return -1;
    const int status = WaitForChild(childId_);
    childId_ = -1;
    return status;
  }

  // waitpid, repeated when interrupted: the exit status, or -1 (a signal, or waiting failed).
  static int WaitForChild(pid_t pid) {
    int status = 0;
    pid_t result;
    do {
      result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  std::string commandLine_;
  std::vector<std::string> args_;
  bool merge_ = false;

 private:
  bool MakePipes() {
    for (auto& entry : rules_) {
      RemapRule& rule = entry.second;
      if (rule.Status != FORK_STATUS_BEFORE) AssertionFailed("Status == FORK_STATUS_BEFORE", __FILE__, __LINE__);
      if (rule.Pipe[0] != -1 || rule.Pipe[1] != -1)
        AssertionFailed("Pipe[0] == -1 && Pipe[1] == -1", __FILE__, __LINE__);
      // Close-on-exec, so that no other program this process starts meanwhile holds an end (which
      // would keep the reader from seeing the end of the data); the child's copy drops the flag.
      if (::pipe2(rule.Pipe, O_CLOEXEC) != 0) {
        rule.Pipe[0] = rule.Pipe[1] = -1;
        ClosePipes();
        return false;
      }
      *rule.NewFd = rule.ParentEnd();
    }
    return true;
  }

  // Before a successful fork: both ends of every pipe, and the caller learns of none.
  void ClosePipes() {
    for (auto& entry : rules_) {
      CleanUp(entry.second);
      *entry.second.NewFd = -1;
    }
  }

  void CloseEnd(RemapRule& rule, int which) {
    if (rule.Pipe[which] != -1) ::close(rule.Pipe[which]);
    rule.Pipe[which] = -1;
  }

  void CleanUp(RemapRule& rule) {
    switch (rule.Status) {
      case FORK_STATUS_BEFORE:
        CloseEnd(rule, 0);
        CloseEnd(rule, 1);
        break;
      case FORK_STATUS_PARENT: CloseEnd(rule, rule.ChildWrites ? 1 : 0); break;
      case FORK_STATUS_CHILD: CloseEnd(rule, rule.ChildWrites ? 0 : 1); break;
      default: AssertionFailed("Unknown status", __FILE__, __LINE__); break;
    }
  }

  // The inherited environment with the changes applied: an entry takes the last change of its name
  // (a removal drops it), entries without '=' are dropped, and the changes that met no entry are
  // appended when they set something.
  static std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
    std::vector<bool> used(changes.size(), false);
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string text = *entry;
      if (text.find('=') == std::string::npos) continue;
      const std::string name = NameOf(text);
      const std::string* decided = &text;
      for (std::size_t i = 0; i < changes.size(); ++i) {
        if (used[i] || NameOf(changes[i]) != name) continue;
        used[i] = true;
        decided = changes[i].find('=') == std::string::npos ? nullptr : &changes[i];
      }
      if (decided) result.push_back(*decided);
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const std::string& change = changes[i];
      if (!used[i] && !change.empty() && change[0] != '=' && change.find('=') != std::string::npos)
        result.push_back(change);
    }
    return result;
  }

  static std::vector<char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
  }

  // Between fork and exec: no allocation, no lock. Any failure ends the child with 127.
  void SetUpChild(int* keep, std::size_t capacity) {
    std::size_t kept = 0;
    int highest = 2;
    for (auto& entry : rules_) highest = std::max(highest, entry.first);
    // The child's ends first go above every rule's number, so that no dup2 below replaces an end
    // that another rule still needs.
    for (auto& entry : rules_) {
      RemapRule& rule = entry.second;
      if (rule.Status != FORK_STATUS_CHILD) AssertionFailed("Status == FORK_STATUS_CHILD", __FILE__, __LINE__);
      const int which = rule.ChildWrites ? 1 : 0;
      const int moved = ::fcntl(rule.Pipe[which], F_DUPFD_CLOEXEC, highest + 1);
      if (moved < 0) ::_exit(CannotRun);
      rule.Pipe[which] = moved;
    }
    // The parent's ends go before any dup2: their numbers may be the very descriptors the rules set.
    for (auto& entry : rules_) CleanUp(entry.second);
    for (auto& entry : rules_) {
      RemapRule& rule = entry.second;
      if (::dup2(rule.ChildEnd(), rule.Fd) < 0) ::_exit(CannotRun);
      keep[kept++] = rule.Fd;
    }

    int devNull = -1;
    for (int fd = 0; fd <= 2; ++fd) {
      if (rules_.count(fd)) continue;
      if (devNull < 0) {
        devNull = ::open("/dev/null", O_RDWR);
        if (devNull < 0) ::_exit(CannotRun);
        if (kept + 1 != capacity) AssertionFailed("noclose_num + 1 == noclose_max", __FILE__, __LINE__);
        if (kept < capacity) keep[kept++] = devNull;
      }
      if (devNull != fd && ::dup2(devNull, fd) < 0) ::_exit(CannotRun);
    }
    if (merge_ && ::dup2(1, 2) < 0) ::_exit(CannotRun);

    DisableErrorsOnCloseCheck();
    std::sort(keep, keep + kept);
    CloseInheritedDescriptors(keep, kept);
  }

  std::vector<std::string> environment_;
  std::map<int, RemapRule> rules_;
  pid_t childId_ = -1;
  bool waitRequired_;
};

Process::Process() : impl_(new Impl(true)) {}

Process::~Process() = default;

void Process::SetArgs(const std::vector<std::string>& args) { impl_->args_ = args; }

void Process::RemapProcessFd(int fd, int* newFd, bool childWrites) { impl_->RemapProcessFd(fd, newFd, childWrites); }

void Process::RedirectStderrToStdout() { impl_->merge_ = true; }

int Process::CreateNoWait() { return impl_->CreateNoWait(); }

int Process::Wait() { return impl_->Wait(); }

int CreateProcessNoWait(const char* commandLine, bool clearLoaderVariables, int* input, int* output,
                        const char** environment) {
  if (input && output && *input == *output) {
    AssertionFailed("!\"fd of input and output should be different\"", __FILE__, __LINE__);
    return -1;
  }
  Process::Impl launch(false);
  launch.commandLine_ = commandLine ? commandLine : "";
  if (clearLoaderVariables) {
    launch.SetEnviron("DYLD_LIBRARY_PATH");
    launch.SetEnviron("DYLD_INSERT_LIBRARIES");
  }
  for (const char** change = environment; change && *change; ++change) launch.SetEnviron(*change);
  if (input) launch.RemapProcessFd(*input, input, false);
  if (output) launch.RemapProcessFd(*output, output, true);
  return launch.CreateNoWait();
}

int CreateProcessWaitCollectOut(std::string& output, const char* commandLine, bool clearLoaderVariables,
                                const char** environment) {
  output.clear();
  int out = 1;
  const int pid = CreateProcessNoWait(commandLine, clearLoaderVariables, nullptr, &out, environment);
  if (pid < 0) return -1;
  char block[4096];
  for (;;) {
    const ssize_t got = ::read(out, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(block, static_cast<std::size_t>(got));
  }
  ::close(out);
  return Process::Impl::WaitForChild(pid);
}

int do_execvpe(const char* file, char* const argv[], char* const envp[], const char* path) {
  if (!file || !*file) {
    errno = ENOENT;
    return -1;
  }
  if (std::strchr(file, '/')) return ::execve(file, argv, envp);
  const std::size_t fileLength = std::strlen(file);
  char candidate[PATH_MAX];
  int error = ENOENT;
  for (const char* element = path ? path : ""; element;) {
    const char* end = std::strchr(element, ':');
    const std::size_t length = end ? static_cast<std::size_t>(end - element) : std::strlen(element);
    const char* next = end ? end + 1 : nullptr;
    // A separator at the very end adds no element.
    if (next && !*next) next = nullptr;
    int result;
    if (length == 0) {
      result = ::execve(file, argv, envp);
    } else if (length + 1 + fileLength + 1 > sizeof candidate) {
      errno = ENAMETOOLONG;
      result = -1;
    } else {
      std::memcpy(candidate, element, length);
      candidate[length] = '/';
      std::memcpy(candidate + length + 1, file, fileLength + 1);
      result = ::execve(candidate, argv, envp);
    }
    (void)result;
    error = errno;
    if (!ContinuesSearch(error) && error != ENAMETOOLONG) break;
    element = next;
  }
  errno = error;
  return -1;
}

std::string ExecSearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  // Without PATH only the system's folders: a root process must not run what lies in its working
  // folder.
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  std::string path(size, '\0');
  if (size > 0) ::confstr(_CS_PATH, path.data(), size);
  path.resize(size ? size - 1 : 0);
  return path.empty() ? std::string("/bin:/usr/bin") : path;
}

}  // namespace LinuxEx
