#ifndef PLATFORM_TASK_H
#define PLATFORM_TASK_H

// A child program run as the target system's task object runs one: a launch path started directly (a
// script names its own interpreter), its arguments, standard output and error on descriptors of the
// caller's choice (standard input and the environment are inherited; no other descriptor is), and a
// termination status that is the exit code or the number of the signal that ended it.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Platform {

class Task : public std::enable_shared_from_this<Task> {
 public:
  enum class TerminationReason { Exit, UncaughtSignal };

  static std::shared_ptr<Task> Create();
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Before Launch.
  void SetLaunchPath(const std::string& path);
  void SetArguments(const std::vector<std::string>& arguments);
  // The child's standard output and error become copies of `fd` (the task keeps its own copy until
  // it is launched or goes; the caller's stays the caller's).
  void SetStandardOutput(int fd);
  void SetStandardError(int fd);
  // Called once the program has ended, on a thread of the task's own; the task lives until then.
  void SetTerminationHandler(std::function<void(Task&)> handler);

  // Starts the program; false, with the system's reason in `error`, when it cannot be started (no
  // launch path, a missing or non-executable file). Once per task.
  bool Launch(std::string* error);
  // Whether a launched program has not ended yet.
  bool IsRunning();
  // Blocks until the launched program has ended (at once when none was launched).
  void WaitUntilExit();
  // After the end: the exit code, or the number of the signal that ended the program.
  int TerminationStatus();
  TerminationReason GetTerminationReason();

 private:
  Task() = default;
  void Reap(bool block);
  void Finished(int status);

  std::string path_;
  std::vector<std::string> arguments_;
  int output_ = -1;
  int error_ = -1;
  std::function<void(Task&)> handler_;

  std::mutex reaping_;
  std::mutex lock_;
  std::condition_variable ended_;
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = 0;
  TerminationReason reason_ = TerminationReason::Exit;
};

}  // namespace Platform

#endif
