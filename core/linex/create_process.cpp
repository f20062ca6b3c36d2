#include "core/linex/create_process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/common/assert.h"
#include "core/linex/close_impl.h"
#include "platform/launch.h"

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
         error == EACCES || error == ENAMETOOLONG;
}

// The PATH search of do_execvpe: `attempt(candidate)` starts the program at `candidate` and gives 0,
// or the errno of its failure. The errno that ended the search, or 0. Uses no heap memory.
template <class Attempt>
int SearchPath(const char* file, const char* path, Attempt attempt) {
  if (!file || !*file) return ENOENT;
  if (std::strchr(file, '/')) return attempt(file);
  const std::size_t fileLength = std::strlen(file);
  char candidate[PATH_MAX];
  int error = ENOENT;
  for (const char* element = path ? path : ""; element;) {
    const char* end = std::strchr(element, ':');
    const std::size_t length = end ? static_cast<std::size_t>(end - element) : std::strlen(element);
    const char* next = end ? end + 1 : nullptr;
    // A separator at the very end adds no element.
    if (next && !*next) next = nullptr;
    if (length == 0) {
      error = attempt(file);
    } else if (length + 1 + fileLength + 1 > sizeof candidate) {
      error = ENAMETOOLONG;
    } else {
      std::memcpy(candidate, element, length);
      candidate[length] = '/';
      std::memcpy(candidate + length + 1, file, fileLength + 1);
      error = attempt(candidate);
    }
    if (error == 0 || !ContinuesSearch(error)) break;
    element = next;
  }
  return error;
}

// The spawn file actions and attributes of one start, released however it ends.
class SpawnPlan {
 public:
  SpawnPlan() {
    ready_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    if (::posix_spawnattr_init(&attributes_) != 0) {
      if (ready_) ::posix_spawn_file_actions_destroy(&actions_);
      ready_ = false;
    }
  }
  ~SpawnPlan() {
    if (!ready_) return;
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  bool ready() const { return ready_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool ready_;
};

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

    // Everything the child needs is made here, in this process.
    std::vector<std::string> changes = environment_;
    if (std::getenv(ErrorReportVariable)) changes.emplace_back(ErrorReportVariable);
    const std::vector<std::string> environment = ChildEnvironment(changes);
    std::vector<char*> envp = Pointers(environment);
    std::vector<std::string> arguments =
        args_.empty() ? std::vector<std::string>{Shell, "-c", commandLine_} : args_;
    std::vector<char*> argv = Pointers(arguments);
    const std::string searchPath = ExecSearchPath();

    pid_t pid = -1;
    const int error = Spawn(argv.data(), envp.data(), searchPath.c_str(), pid);
    if (error == EAGAIN || error == ENOMEM) {
      // No process could be made.
      ClosePipes();
      return -1;
    }
    if (error != 0) {
      // The child's descriptors could not be set up or the program not be executed: as with a
      // failed exec after a fork, a child that ends with 127 stands for it.
      pid = ExitingChild();
      if (pid < 0) {
        ClosePipes();
        return -1;
      }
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

  // Starts the program through posix_spawn, whose child runs only the C library's own steps: the
  // file actions below and the exec, with no allocation, formatting, lock or assertion of ours.
  // 0, or the errno of the failed start (the file actions, the exec, or making the process).
  int Spawn(char* const* argv, char* const* envp, const char* searchPath, pid_t& pid) {
    SpawnPlan plan;
    if (!plan.ready()) return ENOMEM;
    if (const int error = PlanDescriptors(plan.actions())) return error;
    ::sigset_t none;
    ::sigemptyset(&none);
    if (const int error = ::posix_spawnattr_setsigmask(plan.attributes(), &none)) return error;
    // The launchers' one rule: what was ignored when this process started stays ignored, every other
    // signal is at its default (what we ignore for ourselves, SIGPIPE and SIGXFSZ, is not passed on).
    ::sigset_t byDefault;
    ::sigemptyset(&byDefault);
    for (int number = 1; number < NSIG; ++number) {
      if (Platform::IgnoredAtStart(number)) continue;
      // sigaddset refuses the C library's own signals (32, 33), which its spawn otherwise leaves
      // ignored in the child, and an ignore outlives the exec: their bits are set directly.
      constexpr int Bits = 8 * sizeof byDefault.__val[0];
      if (::sigaddset(&byDefault, number) != 0) byDefault.__val[(number - 1) / Bits] |= 1UL << ((number - 1) % Bits);
    }
    if (const int error = ::posix_spawnattr_setsigdefault(plan.attributes(), &byDefault)) return error;
    if (const int error =
            ::posix_spawnattr_setflags(plan.attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
      return error;
    const auto attempt = [&](const char* program) {
      return ::posix_spawn(&pid, program, plan.actions(), plan.attributes(), argv, envp);
    };
    if (args_.empty()) return attempt(Shell);
    return SearchPath(argv[0], searchPath, attempt);
  }

  // The child's descriptors as file actions: each rule's pipe end on its number, "/dev/null" on the
  // standard descriptors without a rule (one descriptor, kept open, serves them all), standard error
  // onto standard output when merged, and nothing else of this process.
  int PlanDescriptors(posix_spawn_file_actions_t* actions) {
    int highest = 2;
    for (auto& entry : rules_) highest = std::max(highest, entry.first);
    bool devNullNeeded = false;
    for (int fd = 0; fd <= 2; ++fd) devNullNeeded = devNullNeeded || rules_.count(fd) == 0;
    const int devNull = highest + 1;
    // The child's ends first go above every number the actions set, so that no step replaces an end
    // that a later one still needs.
    for (auto& entry : rules_) {
      RemapRule& rule = entry.second;
      const int which = rule.ChildWrites ? 1 : 0;
      const int moved = ::fcntl(rule.Pipe[which], F_DUPFD_CLOEXEC, devNull + 1);
      if (moved < 0) return errno;
      CloseEnd(rule, which);
      rule.Pipe[which] = moved;
    }
    for (auto& entry : rules_)
      if (const int error = ::posix_spawn_file_actions_adddup2(actions, entry.second.ChildEnd(), entry.first))
        return error;
    if (devNullNeeded) {
      if (const int error = ::posix_spawn_file_actions_addopen(actions, devNull, "/dev/null", O_RDWR, 0))
        return error;
      for (int fd = 0; fd <= 2; ++fd)
        if (rules_.count(fd) == 0)
          if (const int error = ::posix_spawn_file_actions_adddup2(actions, devNull, fd)) return error;
    }
    if (merge_)
      if (const int error = ::posix_spawn_file_actions_adddup2(actions, 1, 2)) return error;
    // Whatever else is open goes, inheritable or not: the numbers between the rules one by one (a
    // number not open is passed over), all above them at once.
    for (int fd = 3; fd <= highest; ++fd)
      if (rules_.count(fd) == 0)
        if (const int error = ::posix_spawn_file_actions_addclose(actions, fd)) return error;
    return ::posix_spawn_file_actions_addclosefrom_np(actions, devNullNeeded ? devNull + 1 : highest + 1);
  }

  // A child that only ends with 127: the one fork of the launcher, whose child calls nothing else.
  static pid_t ExitingChild() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(CannotRun);
    return pid;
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
  errno = SearchPath(file, path, [&](const char* program) {
    ::execve(program, argv, envp);
    return errno;
  });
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
