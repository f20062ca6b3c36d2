#ifndef PLATFORM_LAUNCH_H
#define PLATFORM_LAUNCH_H

// The one way platform/ starts a child program (the task, the authorization tools, the sleep
// inhibitor, the restart request, the opener of files and addresses). Whatever the site, the child
// holds no descriptor of this process but those it is given, starts with an empty signal mask, the
// signals this process ignored when it started still ignored (nohup) and every other signal at its
// default action (what this process ignores for itself, SIGPIPE and SIGXFSZ, is not passed on), and
// every step of its set-up is checked: a start that cannot
// be made as asked is not made. A child run as a less privileged user gets "/dev/null" on its
// standard descriptors and nothing else of ours.
//
// Linux: fork and exec; between the two the child only makes system calls prepared by the caller.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

// A descriptor's source that is "/dev/null" opened for reading and writing.
constexpr int NullDevice = -1;

struct ChildProgram {
  // The program, started directly (a script names its own interpreter).
  std::string path;
  // Its argument vector, the program's name first.
  std::vector<std::string> arguments;
  // {child's descriptor, this process's descriptor (or NullDevice)}: the child's descriptor becomes a
  // copy of it. A standard descriptor not named stays this process's; any other descriptor is closed.
  std::vector<std::pair<int, int>> descriptors;
  // The child's environment, "NAME=VALUE" each; this process's when none.
  std::optional<std::vector<std::string>> environment;

  // A user to run as instead (from root): the groups, group and user are changed before the exec, for
  // good (the child cannot become root again); its standard descriptors are then "/dev/null" whatever
  // `descriptors` says, and no other descriptor is passed.
  struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
  };
  std::optional<User> user;

  // Left to the system once started: no process of this one's is its parent, so nobody waits for it.
  bool detached = false;
};

// Starts `program`. 0, with the child's process id in `*pid` (0 for a detached child) for the caller
// to wait for (WaitForChild); or the errno of the step that failed, here or in the child up to the
// exec, and then nothing is left running.
int StartChild(const ChildProgram& program, pid_t* pid);

// Takes note of the signals ignored when this process started, for the children of both launchers.
// Program set-up, before the program sets any action of its own and before any thread starts.
void RecordStartSignals();

// Whether `number` was ignored when this process started (false before RecordStartSignals).
bool IgnoredAtStart(int number);

// Waits for the child `pid` to end: its wait status, or -1 when it cannot be waited for. Interrupted
// waits are resumed.
int WaitForChild(pid_t pid);

// The exit status 0-255 of a wait status, or -1 when the child did not exit normally (a signal) or
// could not be waited for.
int ExitStatus(int waitStatus);

}  // namespace Platform

#endif
