#include "platform/authorization.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

#include "platform/launch.h"
#include "platform/locale_variables.h"

namespace Platform {
namespace Authorization {

// polkit keeps what it granted in its own service, not in the process.
struct Reference {};

namespace {

constexpr char Pkcheck[] = "/usr/bin/pkcheck";
constexpr char Pkexec[] = "/usr/bin/pkexec";
constexpr char Env[] = "/usr/bin/env";
// The polkit action of running a program as the administrator.
constexpr char ExecAction[] = "org.freedesktop.policykit.exec";

// What the elevated program needs of the caller's environment to show its windows in the caller's
// session and language and to reach the network as the caller does. Nothing that names code to load
// (plug-in paths, preloads) crosses over, nor a locale variable whose value is no locale name.
constexpr const char* KeptVariables[] = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",  "XDG_RUNTIME_DIR",        "QT_QPA_PLATFORM", "LANG",
    "LANGUAGE", "LC_ALL",         "LC_MESSAGES", "ORVELIN_LANGUAGE_LIST", "http_proxy",      "https_proxy",
};

// The start time of this process in clock ticks after boot, as polkit identifies a process.
std::string OwnStartTime() {
  std::ifstream stat("/proc/self/stat");
  // The whole record: the name in it is the executable's, which may hold a line feed.
  const std::string line{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
  const std::size_t end = line.rfind(')');
  if (end == std::string::npos) return {};
  std::istringstream fields(line.substr(end + 2));
  std::string field;
  // Field 22 of the record; the rest starts at field 3.
  for (int number = 3; number <= 22 && fields >> field; ++number) {
  }
  return field;
}

// The name the kernel gives the process (its executable's name, cut to 15 bytes); empty when gone.
std::string ProcessName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Waits until the launcher `pid` has either replaced itself with the program it starts or exited.
// The caller has seen the end of the launcher's copy of a pipe: it closes at the launcher's exec or
// exit, a moment before the kernel shows which of the two happened.
// With `keepProgram` a program that has already ended after the exec is left for the caller to wait for.
Status AwaitLaunch(pid_t pid, const std::string& launcherName, bool keepProgram) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  Status result = ToolExecuteFailure;
  for (;;) {
    siginfo_t info{};
    const int waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (waited < 0 && errno != EINTR) break;
    if (waited == 0 && info.si_pid == pid) {
      // A zombie keeps its name: an exit after the exec is the started program's own business.
      const bool replaced = ProcessName(pid) != launcherName;
      if (replaced && keepProgram) {
        result = Success;
        break;
      }
      const int status = ExitStatus(WaitForChild(pid));
      if (replaced || status == 0) {
        result = Success;
      } else {
        // pkexec: 126 the user was not authorized or dismissed the request, 127 anything else.
        result = status == 126 ? Denied : ToolExecuteFailure;
      }
      break;
    }
    const std::string name = ProcessName(pid);
    if (!name.empty() && name != launcherName) {
      result = Success;
      break;
    }
    if (pidfd >= 0) {
      pollfd wait{pidfd, POLLIN, 0};
      (void)poll(&wait, 1, 10);  // woken by the exit; the timeout only rechecks the name
    } else {
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return result;
}

}  // namespace

namespace Detail {

std::vector<std::string> RelaunchCommand(const std::string& path, const std::vector<std::string>& arguments,
                                         const char* (*lookup)(const char* name)) {
  std::vector<std::string> command{Pkexec, Env};
  for (const char* name : KeptVariables) {
    const char* value = lookup(name);
    if (value && IsLocaleValue(name, value)) command.push_back(std::string(name) + "=" + value);
  }
  // env takes every leading word with '=' for a variable, so such a path is started through the
  // shell, which takes it as it is.
  if (path.find('=') != std::string::npos) {
    command.insert(command.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\""});
  }
  command.push_back(path);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace Detail

Status Create(Reference** reference) {
  if (!reference) return InvalidPointer;
  *reference = new (std::nothrow) Reference;
  return *reference ? Success : Internal;
}

Status CopyRights(Reference* reference, const char* right, std::uint32_t flags) {
  if (!reference) return InvalidRef;
  if (!right || std::strcmp(right, AdminRight) != 0) return Denied;
  const std::string start = OwnStartTime();
  if (start.empty()) return Internal;
  std::vector<std::string> args{Pkcheck, "--action-id", ExecAction, "--process",
                                std::to_string(getpid()) + "," + start + "," + std::to_string(getuid())};
  if (flags & InteractionAllowed) {
    args.push_back("--allow-user-interaction");
    // A terminal without a desktop session has no agent of its own to ask the user.
    args.push_back("--enable-internal-agent");
  }
  ChildProgram check;
  check.path = Pkcheck;
  check.arguments = args;
  // Its details go to standard output; only its diagnostics on standard error are for the user.
  check.descriptors = {{STDOUT_FILENO, NullDevice}};
  pid_t pid = -1;
  if (StartChild(check, &pid) != 0) return Internal;
  switch (ExitStatus(WaitForChild(pid))) {
    case 0:
      return Success;
    case 1:
      return Denied;
    case 2:
      return InteractionNotAllowed;
    case 3:
      return Canceled;
    default:
      return Internal;
  }
}

namespace {

Status Execute(const char* path, const char* const* arguments, std::FILE** output, pid_t* processId) {
  if (!path || !arguments) return InvalidPointer;
  std::vector<std::string> args;
  for (const char* const* arg = arguments; *arg; ++arg) args.emplace_back(*arg);
  const std::vector<std::string> command = Detail::RelaunchCommand(path, args, [](const char* name) -> const char* {
    return getenv(name);
  });

  // The program's standard output, when the caller reads it.
  int data[2] = {-1, -1};
  if (output && pipe2(data, O_CLOEXEC) != 0) return ToolExecuteFailure;
  const auto closeData = [&data] {
    for (int& end : data) {
      if (end >= 0) close(end);
      end = -1;
    }
  };
  // The launcher keeps a pipe's write end until it replaces itself or exits (pkexec marks its
  // descriptors close-on-exec); this process stays until then, for polkit checks the launcher's parent.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    closeData();
    return ToolExecuteFailure;
  }
  constexpr int LaunchWatch = 3;
  ChildProgram launcher;
  launcher.path = Pkexec;
  launcher.arguments = command;
  if (output) launcher.descriptors.emplace_back(STDOUT_FILENO, data[1]);
  launcher.descriptors.emplace_back(LaunchWatch, ends[1]);
  pid_t pid = -1;
  const int spawned = StartChild(launcher, &pid);
  close(ends[1]);
  if (data[1] >= 0) close(data[1]);
  data[1] = -1;
  if (spawned != 0) {
    close(ends[0]);
    closeData();
    return ToolExecuteFailure;
  }
  for (;;) {
    char byte;
    const ssize_t got = read(ends[0], &byte, 1);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  close(ends[0]);
  const Status status = AwaitLaunch(pid, std::strrchr(Pkexec, '/') + 1, processId != nullptr);
  if (status != Success) {
    closeData();
    return status;
  }
  if (output) {
    *output = fdopen(data[0], "r");
    if (!*output) {
      closeData();
      return Internal;
    }
  }
  if (processId) *processId = pid;
  return Success;
}

}  // namespace

Status ExecuteWithPrivileges(Reference* reference, const char* path, std::uint32_t, const char* const* arguments) {
  if (!reference) return InvalidRef;
  return Execute(path, arguments, nullptr, nullptr);
}

Status ExecuteWithPrivileges(Reference* reference, const char* path, std::uint32_t, const char* const* arguments,
                             std::FILE** communicationsPipe, pid_t* processId) {
  if (!reference) return InvalidRef;
  if (!communicationsPipe) return InvalidPointer;
  *communicationsPipe = nullptr;
  return Execute(path, arguments, communicationsPipe, processId);
}

Status Free(Reference* reference, std::uint32_t) {
  if (!reference) return InvalidRef;
  delete reference;
  return Success;
}

std::optional<unsigned> ElevatingUserId() {
  if (geteuid() != 0) return std::nullopt;
  const char* value = getenv("PKEXEC_UID");
  if (!value || !*value || std::strlen(value) > 10) return std::nullopt;
  unsigned long long id = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    id = id * 10 + static_cast<unsigned>(*p - '0');
  }
  if (id > 0xFFFFFFFEull) return std::nullopt;
  return static_cast<unsigned>(id);
}

}  // namespace Authorization
}  // namespace Platform
