#ifndef ENTERPRISE_INSTALLER_MAC_OFFRAMP_UNINSTALL_TASK_H
#define ENTERPRISE_INSTALLER_MAC_OFFRAMP_UNINSTALL_TASK_H

// The removal task both runs of the uninstaller share: the agent's uninstall script (the bundle's
// resource "uninstall.sh"), its output appended to the installer's install log.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/task.h"

namespace Offramp {

// The install log the installer and the uninstaller share.
constexpr char InstallLogPath[] = "/var/log/orvelin_install.log";

// The windowed run's application delegate, as the removal task reaches it.
class RemovalDelegate {
 public:
  virtual ~RemovalDelegate();
  // The script has ended with `status` (its exit code, or the signal that ended it). Main thread.
  virtual void FinishWindow(int status) = 0;
};

// The windowed run's delegate, set when it has launched; null in the run without windows. Set and
// read on the main thread only.
extern RemovalDelegate* ThisAppDelegate;

// The removal task for the script arguments, not launched: the script with `arguments`, its standard
// output and error appended to the install log (made empty when missing). Null, with a system-log
// line, when the log can neither be found nor made, or cannot be opened for writing.
std::shared_ptr<Platform::Task> CreateUninstallTask(const std::vector<std::string>& arguments);

// Launches the task. With `progress` (the windowed run): the script's end reaches ThisAppDelegate's
// FinishWindow on the main thread, `progress` runs on a thread of its own, and the result is 0 at
// once. Without: waits for the script and returns its termination status. A script that cannot be
// started gives 1, with a system-log line (and, windowed, FinishWindow(1)).
int RunUninstallTask(const std::shared_ptr<Platform::Task>& task, std::function<void()> progress);

}  // namespace Offramp

#endif
