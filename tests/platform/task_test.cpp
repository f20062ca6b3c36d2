/*
 * Runs real programs through Task and checks how their launch, end and failures are reported.
 * Tests of a successful launch write a script into their own temporary directory, set any
 * descriptors or handler before Launch, and call WaitUntilExit before reading the status. Where a
 * running program must be observed, the script polls for a file beside itself, so the test decides
 * when it ends.
 */
#include "platform/task.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using Platform::Task;

// A task over a script of `body` in `dir`.
std::shared_ptr<Task> ScriptTask(const TestSupport::TempDir& dir, const std::string& body,
                                 const std::vector<std::string>& arguments = {}) {
  const std::string path = dir / "script.sh";
  TestSupport::WriteFile(path, "#!/bin/sh\n" + body);
  // The file itself is launched, so it needs the execute bit; without it Launch fails with
  // "Permission denied", as for the plain file in ProgramsThatCannotStart.
  chmod(path.c_str(), 0755);
  std::shared_ptr<Task> task = Task::Create();
  task->SetLaunchPath(path);
  task->SetArguments(arguments);
  return task;
}

TEST(Task, TheTerminationStatusIsTheExitCodeOrTheSignal) {
  TestSupport::TempDir dir;
  struct Case {
    const char* body;
    int status;
    Task::TerminationReason reason;
  };
  // $$ is the shell's own process id, so the last two scripts kill themselves. The status is then
  // the bare signal number, 15 for SIGTERM, and only the reason tells it from "exit 15".
  const Case cases[] = {
      {"exit 0\n", 0, Task::TerminationReason::Exit},
      {"exit 42\n", 42, Task::TerminationReason::Exit},
      {"kill -TERM $$\n", SIGTERM, Task::TerminationReason::UncaughtSignal},
      {"kill -KILL $$\n", SIGKILL, Task::TerminationReason::UncaughtSignal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::shared_ptr<Task> task = ScriptTask(dir, c.body);
    std::string error;
    ASSERT_TRUE(task->Launch(&error)) << error;
    task->WaitUntilExit();
    EXPECT_FALSE(task->IsRunning());
    EXPECT_EQ(task->TerminationStatus(), c.status);
    EXPECT_EQ(task->GetTerminationReason(), c.reason);
  }
}

TEST(Task, OutputAndErrorGoWhereTheyAreSentAndNothingElseIsInherited) {
  TestSupport::TempDir dir;
  // O_APPEND puts each write at the file's end. Without it this descriptor would still stand at
  // offset 0 and the script's output would overwrite "before".
  const int log = open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(log, 0);
  TestSupport::WriteFile(dir / "log", "before\n");
  // A descriptor of this process the script must not see.
  const int other = open((dir / "other").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(other, 0);
  // Arguments must arrive unsplit: "a b" as $1 gives "out a b|", while splitting at the space
  // would give "out a|b".
  const std::shared_ptr<Task> task =
      ScriptTask(dir, "echo \"out $1|$2\"; echo err >&2; if [ -e /proc/self/fd/" + std::to_string(other) +
                          " ]; then echo leaked; fi\n",
                 {"a b", ""});
  task->SetStandardOutput(log);
  task->SetStandardError(log);
  close(log);  // the task keeps its own
  std::string error;
  ASSERT_TRUE(task->Launch(&error)) << error;
  task->WaitUntilExit();
  // Stays open until the script has ended, or its check for an inherited descriptor would prove
  // nothing.
  close(other);
  EXPECT_EQ(task->TerminationStatus(), 0);
  EXPECT_EQ(TestSupport::ReadFile(dir / "log"), "before\nout a b|\nerr\n");
}

TEST(Task, ProgramsThatCannotStart) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "plain", "#!/bin/sh\n");
  const std::pair<std::string, std::string> cases[] = {
      {"", "launch path not set"},
      {dir / "missing", "No such file or directory"},
      {dir / "plain", "Permission denied"},
      {dir.path(), "Permission denied"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    const std::shared_ptr<Task> task = Task::Create();
    task->SetLaunchPath(path);
    std::string error;
    EXPECT_FALSE(task->Launch(&error));
    EXPECT_EQ(error, reason);
    EXPECT_FALSE(task->IsRunning());
    task->WaitUntilExit();  // nothing to wait for
  }
}

TEST(Task, TheTerminationHandlerRunsOnItsOwnThreadOnceTheProgramEnded) {
  TestSupport::TempDir dir;
  // The script ends once its input file appears.
  const std::shared_ptr<Task> task =
      ScriptTask(dir, "while [ ! -e \"$0.go\" ]; do sleep 0.01; done; exit 7\n");
  std::atomic<int> status{-1};
  std::atomic<bool> otherThread{false};
  const std::thread::id self = std::this_thread::get_id();
  task->SetTerminationHandler([&](Task& ended) {
    // Stored before the status because the test's final loop waits on the status alone, then reads
    // this flag and lets the captured locals go.
    otherThread = std::this_thread::get_id() != self;
    status = ended.TerminationStatus();
  });
  std::string error;
  ASSERT_TRUE(task->Launch(&error)) << error;
  EXPECT_TRUE(task->IsRunning());
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(task->Launch(&error));
  EXPECT_EQ(error, "task already launched");
  // $0 is the path the script was launched by, so this is the "$0.go" it polls for.
  TestSupport::WriteFile(dir / "script.sh.go", "");
  task->WaitUntilExit();
  EXPECT_FALSE(task->IsRunning());
  EXPECT_EQ(task->TerminationStatus(), 7);
  // The handler follows the end; it ran on the task's own thread.
  while (status == -1) std::this_thread::yield();
  EXPECT_EQ(status, 7);
  EXPECT_TRUE(otherThread);
}

TEST(Task, RunningIsAskedWhileAnotherThreadWaits) {
  TestSupport::TempDir dir;
  const std::shared_ptr<Task> task = ScriptTask(dir, "while [ ! -e \"$0.go\" ]; do sleep 0.01; done\n");
  std::string error;
  ASSERT_TRUE(task->Launch(&error)) << error;
  std::thread waiter([&task] { task->WaitUntilExit(); });
  // Must answer without waiting for the program: the script ends only after the file below is
  // written, so a call that blocked here would hang the test.
  EXPECT_TRUE(task->IsRunning());
  TestSupport::WriteFile(dir / "script.sh.go", "");
  waiter.join();
  EXPECT_FALSE(task->IsRunning());
  EXPECT_EQ(task->TerminationStatus(), 0);
}

}  // namespace
