#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_BACKGROUND_STEPS_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_BACKGROUND_STEPS_H

// The steps that the installer's end (and the uninstaller's) abandons as they are. Nothing is stopped
// before the process ends, nothing waits for a step, and the end takes no lock a step may hold.
//
// Which steps, and how the process ends around them:
// - the windowed run's background initialisation, download, installation, registration, rollback and
//   the disk-access assistant's start, each on a thread of its own (StartBackgroundStep): the run ends
//   in AppDelegate::ApplicationWillTerminate ("Quit anyway", Close, the menu's Quit) with ExitNow, and
//   a prerequisite refusal with ExitNow at once;
// - in both runs, whatever step runs when SIGINT, SIGTERM or SIGHUP comes (signals.h), and the thread
//   that waits for those signals (Platform::StartThread): the process then ends by that signal;
// - the uninstaller's windowed run: its progress loop (Offramp's RunUninstallTask, on
//   Platform::StartThread), which the run's end leaves where it is; it holds the uninstall task (a
//   shared_ptr), reaches its window only through a weak pointer and posts to the main thread.
//
// What a step may hold or touch when the end comes, all of which therefore lives until the process
// ends (NoDestructor, the heap, or objects the step shares by shared_ptr):
// - a child program and the C stream of its output (the system installer's, read under the stream's
//   lock: only standard output and error are flushed at the end), the registration tool, the
//   registration application, the uninstaller, the package tool, the process-naming tool;
// - the engine (Installer, shared with the controller), its package folder (Detail::RememberPackageFolder)
//   and its file lock; the idle-sleep hold (platform power assertions);
// - a libcurl transfer (the download, the branding and enrollment-token services);
// - the registry and its key files' locks, the injected parameters (GetInjectedParameters), the
//   distribution (GetDistributionParams), the command line, the message texts, the install log's
//   path, the system log's process name;
// - the agent-core client and its configuration store (the legacy proxy, the approval page's agent
//   id), and posting to the main thread (Platform::UI::PostToMainThread, whose hub is never destroyed).

#include <functional>

namespace Onramp {

// Runs `step` on a thread of its own that the end may abandon (Platform::StartThread). Any thread.
void StartBackgroundStep(std::function<void()> step);

}  // namespace Onramp

#endif
