#include "enterprise/installer/mac/offramp/uninstall_task.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/bundle.h"
#include "platform/system_log.h"
#include "platform/threads.h"
#include "platform/ui/application.h"

namespace Offramp {

namespace {

constexpr char ScriptResource[] = "uninstall.sh";

void PostFinish(int status) {
  (void)Platform::UI::PostToMainThread([status] {  // without an application nobody waits for it
    if (ThisAppDelegate) ThisAppDelegate->FinishWindow(status);
  });
}

}  // namespace

RemovalDelegate::~RemovalDelegate() = default;

RemovalDelegate* ThisAppDelegate = nullptr;

std::shared_ptr<Platform::Task> CreateUninstallTask(const std::vector<std::string>& arguments) {
  const bool existed = access(InstallLogPath, F_OK) == 0;
  // Appending: the installer may write to the same log while the script runs (a rollback), and
  // neither may overwrite the other's lines.
  const int log = Platform::OpenInstallLog(InstallLogPath);
  if (log < 0) {
    Platform::SystemLog(existed ? "Failed to open log file!" : "Failed to create log file!");
    return nullptr;
  }
  (void)lseek(log, 0, SEEK_END);  // an appending descriptor writes at the end whatever its offset
  std::shared_ptr<Platform::Task> task = Platform::Task::Create();
  task->SetLaunchPath(Platform::MainBundleResourcePath(ScriptResource));
  task->SetArguments(arguments);
  task->SetStandardOutput(log);
  task->SetStandardError(log);
  close(log);
  return task;
}

int RunUninstallTask(const std::shared_ptr<Platform::Task>& task, std::function<void()> progress) {
  if (progress) task->SetTerminationHandler([](Platform::Task& ended) { PostFinish(ended.TerminationStatus()); });
  std::string why;
  if (!task->Launch(&why)) {
    Platform::SystemLog("Failed to launch the uninstall script: " + why);
    if (progress) PostFinish(1);
    return 1;
  }
  if (progress) {
    Platform::StartThread(std::move(progress));
    return 0;
  }
  task->WaitUntilExit();
  return task->TerminationStatus();
}

}  // namespace Offramp
