#include "platform/workspace.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/authorization.h"
#include "platform/launch.h"

extern char** environ;

namespace Platform {
namespace Workspace {

namespace {

constexpr char Opener[] = "/usr/bin/xdg-open";

// Who the handler runs as: the user who asked for the privileged start, when this process runs as
// root; this process's user otherwise.
struct Identity {
  std::optional<ChildProgram::User> user;  // root hands over to the user; anyone else stays who they are
  std::vector<std::string> environment;    // this process's, with the user's HOME, USER and LOGNAME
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
  if (geteuid() == 0) {
    ChildProgram::User user;
    user.uid = uid;
    user.gid = entry.pw_gid;
    int count = 64;
    user.groups.resize(count);
    if (getgrouplist(entry.pw_name, entry.pw_gid, user.groups.data(), &count) < 0) {
      user.groups.resize(count);
      if (getgrouplist(entry.pw_name, entry.pw_gid, user.groups.data(), &count) < 0) count = 0;
    }
    user.groups.resize(count);
    identity.user = std::move(user);
  }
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
  std::optional<Identity> identity = TargetUser();
  if (!identity) return false;
  ChildProgram opener;
  opener.path = Opener;
  opener.arguments = {Opener, url};
  // A user's own run keeps its standard error; the user's handler of a root run gets nothing of root's.
  opener.descriptors = {{STDIN_FILENO, NullDevice}, {STDOUT_FILENO, NullDevice}};
  opener.environment = std::move(identity->environment);
  opener.user = std::move(identity->user);
  opener.detached = true;  // nobody here waits for the handler
  pid_t pid = -1;
  return StartChild(opener, &pid) == 0;
}

}  // namespace Workspace
}  // namespace Platform
