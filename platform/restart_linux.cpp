#include "platform/restart.h"

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace Platform {

namespace {

std::string& RestartProgram() {
  static std::string program = "/usr/bin/systemctl";  // changed only by tests, before any call
  return program;
}

}  // namespace

int RequestRestart() {
  const std::string& program = RestartProgram();
  char name[] = "systemctl";
  char verb[] = "reboot";
  char* const arguments[] = {name, verb, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

namespace Detail {
void SetRestartProgram(const std::string& path) { RestartProgram() = path.empty() ? "/usr/bin/systemctl" : path; }
}  // namespace Detail

}  // namespace Platform
