/*
 * Runs a child program and records how it ended. The setters gather the path, arguments and stream
 * descriptors, Launch starts the child, and Reap collects its wait status and hands it to
 * Finished. With a termination handler, a watcher thread does the reaping; without one, IsRunning
 * and WaitUntilExit do it themselves. lock_ guards the recorded outcome, while reaping_ admits one
 * waitpid caller at a time.
 */
#include "platform/task.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/launch.h"
#include "platform/threads.h"

namespace Platform {

namespace {

// Keeps a duplicate numbered 3 or higher, so it never takes a standard stream's number, and closed
// on exec; the caller still owns `with`. A negative `with` only clears the slot.
void Replace(int& fd, int with) {
  if (fd >= 0) close(fd);
  fd = with >= 0 ? fcntl(with, F_DUPFD_CLOEXEC, 3) : -1;
}

}  // namespace

std::shared_ptr<Task> Task::Create() { return std::shared_ptr<Task>(new Task); }

Task::~Task() {
  if (output_ >= 0) close(output_);
  if (error_ >= 0) close(error_);
  // A program still running is left to itself; it is reaped when this process ends.
}

void Task::SetLaunchPath(const std::string& path) { path_ = path; }

void Task::SetArguments(const std::vector<std::string>& arguments) { arguments_ = arguments; }

void Task::SetStandardOutput(int fd) { Replace(output_, fd); }

void Task::SetStandardError(int fd) { Replace(error_, fd); }

void Task::SetTerminationHandler(std::function<void(Task&)> handler) { handler_ = std::move(handler); }

bool Task::Launch(std::string* error) {
  if (pid_ >= 0 || done_) {
    if (error) *error = "task already launched";
    return false;
  }
  if (path_.empty()) {
    if (error) *error = "launch path not set";
    return false;
  }
  ChildProgram program;
  program.path = path_;
  program.arguments = {path_};
  program.arguments.insert(program.arguments.end(), arguments_.begin(), arguments_.end());
  if (output_ >= 0) program.descriptors.emplace_back(STDOUT_FILENO, output_);
  if (error_ >= 0) program.descriptors.emplace_back(STDERR_FILENO, error_);
  pid_t pid = -1;
  if (const int failed = StartChild(program, &pid)) {
    if (error) *error = std::strerror(failed);
    return false;
  }
  // While these copies stayed open, the reader of a pipe passed here would see no end of file
  // after the child ended.
  Replace(output_, -1);
  Replace(error_, -1);
  {
    std::lock_guard<std::mutex> locked(lock_);
    pid_ = pid;
  }
  if (handler_) {
    // The watcher holds the task until the handler has run.
    StartThread([self = shared_from_this()] {
      self->Reap(true);
      self->handler_(*self);
    });
  }
  return true;
}

void Task::Reap(bool block) {
  // One waiter at a time; a look that finds another waiting leaves the answer to it.
  std::unique_lock<std::mutex> reaping(reaping_, std::defer_lock);
  if (block) {
    reaping.lock();
  } else if (!reaping.try_lock()) {
    return;
  }
  pid_t pid;
  {
    std::lock_guard<std::mutex> locked(lock_);
    // A waiter that queued on reaping_ finds done_ set here and must not wait again: the pid is
    // already reaped and the system may reuse it.
    if (done_ || pid_ < 0) return;
    pid = pid_;
  }
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return;  // still running
  // 255 << 8 is 0xFF00, which Finished decodes as an ordinary exit with status 255.
  if (result < 0) status = W_EXITCODE(255, 0);  // lost: counts as a failure
  Finished(status);
}

void Task::Finished(int status) {
  std::lock_guard<std::mutex> locked(lock_);
  done_ = true;
  if (WIFSIGNALED(status)) {
    reason_ = TerminationReason::UncaughtSignal;
    status_ = WTERMSIG(status);
  } else {
    reason_ = TerminationReason::Exit;
    status_ = WEXITSTATUS(status);
  }
  ended_.notify_all();
}

bool Task::IsRunning() {
  if (!handler_) Reap(false);
  std::lock_guard<std::mutex> locked(lock_);
  return pid_ >= 0 && !done_;
}

void Task::WaitUntilExit() {
  if (!handler_) {
    Reap(true);
    return;
  }
  std::unique_lock<std::mutex> locked(lock_);
  // Finished wakes this before the watcher calls the handler, so the handler may still be running
  // on return.
  ended_.wait(locked, [this] { return pid_ < 0 || done_; });
}

int Task::TerminationStatus() {
  std::lock_guard<std::mutex> locked(lock_);
  return status_;
}

Task::TerminationReason Task::GetTerminationReason() {
  std::lock_guard<std::mutex> locked(lock_);
  return reason_;
}

}  // namespace Platform
