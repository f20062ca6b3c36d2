/*
 * Runs the control tool as a child process, waits for it and returns its exit status; the path
 * comes from one function-local string.
 */
#include "platform/restart.h"

#include "platform/launch.h"

namespace Platform {

namespace {

std::string& RestartProgram() {
  static std::string program = "/usr/bin/systemctl";  // changed only by tests, before any call
  return program;
}

}  // namespace

int RequestRestart() {
  ChildProgram request;
  request.path = RestartProgram();
  // The child's argv[0], unchanged when tests substitute the path.
  request.arguments = {"systemctl", "reboot"};
  pid_t pid = -1;
  if (StartChild(request, &pid) != 0) return -1;
  return ExitStatus(WaitForChild(pid));
}

namespace Detail {
void SetRestartProgram(const std::string& path) { RestartProgram() = path.empty() ? "/usr/bin/systemctl" : path; }
}  // namespace Detail

}  // namespace Platform
