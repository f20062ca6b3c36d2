#include "platform/workspace.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/authorization.h"

extern char** environ;

namespace Platform {
namespace Workspace {

namespace {

constexpr char Opener[] = "/usr/bin/xdg-open";

// Who the handler runs as, looked up before forking (the child may only make system calls).
struct Identity {
  bool drop = false;  // root hands over to the user; anyone else stays who they are
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::vector<std::string> environment;  // this process's, with the user's HOME, USER and LOGNAME
};

std::optional<Identity> TargetUser() {
  uid_t uid = getuid();
  if (geteuid() == 0) {
    const std::optional<unsigned> launcher = Authorization::ElevatingUserId();
    if (!launcher || *launcher == 0) return std::nullopt;
    uid = *launcher;
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  Identity identity;
  identity.drop = geteuid() == 0;
  identity.uid = uid;
  identity.gid = entry.pw_gid;
  int count = 64;
  identity.groups.resize(count);
  if (getgrouplist(entry.pw_name, entry.pw_gid, identity.groups.data(), &count) < 0) {
    identity.groups.resize(count);
    if (getgrouplist(entry.pw_name, entry.pw_gid, identity.groups.data(), &count) < 0) count = 0;
  }
  identity.groups.resize(count);
  for (char** variable = environ; variable && *variable; ++variable) {
    const std::string text = *variable;
    if (text.rfind("HOME=", 0) == 0 || text.rfind("USER=", 0) == 0 || text.rfind("LOGNAME=", 0) == 0) continue;
    identity.environment.push_back(text);
  }
  identity.environment.push_back(std::string("HOME=") + entry.pw_dir);
  identity.environment.push_back(std::string("USER=") + entry.pw_name);
  identity.environment.push_back(std::string("LOGNAME=") + entry.pw_name);
  return identity;
}

}  // namespace

bool OpenURL(const std::string& url) {
  const std::optional<Identity> identity = TargetUser();
  if (!identity) return false;
  std::vector<char*> environment;
  for (const std::string& variable : identity->environment) environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  char* const arguments[] = {const_cast<char*>(Opener), const_cast<char*>(url.c_str()), nullptr};

  // The exec's failure comes back over a pipe that a successful exec closes.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t middle = fork();
  if (middle < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (middle == 0) {
    // The handler is left to init, so nobody here waits for it.
    const pid_t handler = fork();
    int failure = 0;
    if (handler > 0) _exit(0);
    if (handler < 0) {
      failure = errno;
      (void)!write(report[1], &failure, sizeof failure);
      _exit(1);
    }
    if (identity->drop && (setgroups(identity->groups.size(), identity->groups.data()) != 0 ||
                           setgid(identity->gid) != 0 || setuid(identity->uid) != 0 || setuid(0) == 0)) {
      failure = EPERM;
    } else {
      const int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
      }
      execve(Opener, arguments, environment.data());
      failure = errno;
    }
    (void)!write(report[1], &failure, sizeof failure);
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int failure = 0;
  ssize_t got;
  while ((got = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  return got == 0;
}

}  // namespace Workspace
}  // namespace Platform
