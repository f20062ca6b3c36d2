#ifndef PLATFORM_UI_APPLICATION_H
#define PLATFORM_UI_APPLICATION_H

// The windowed application: its run loop on the main thread, the delegate that hears of launch,
// activation and termination, and work posted to the main thread from any thread.
//
// Linux: a Qt Widgets application. Nothing here makes one unless ApplicationMain is called, so a
// windowless run of a program never needs a display.

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;

namespace Platform::UI {

// The application's delegate: every hook runs on the main thread.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate();

  // The run loop is about to take its first event; the delegate's windows exist (the delegate makes
  // them when it is made).
  virtual void ApplicationDidFinishLaunching() {}
  // The application became the active one (also at launch, once it is activated).
  virtual void ApplicationDidBecomeActive() {}
  // Asked after the last visible window closed; true ends the application.
  virtual bool ApplicationShouldTerminateAfterLastWindowClosed() { return false; }
  // The last call before the run loop ends.
  virtual void ApplicationWillTerminate() {}
};

// Makes the application, then the delegate (`makeDelegate`, after the application exists), runs the
// loop and returns the exit code: 0 after Terminate. The delegate is deleted before the return.
// Main thread, once per process.
//
// A window system that fails to start (whichever plugin: its fatal message, where it would abort the
// process) calls `startFailed` with why, then ends the process with status 1, the standard streams
// flushed. Start-up lasts until the first window is shown. Without `startFailed` the window system
// aborts as it does. With `startFailed`, a window system that talks to a display server (X, Wayland)
// has its server watched from before the application is made until the launch hook has returned
// (its first windows shown): a server that leaves a question unanswered for 5 s ends the start the
// same way, saying the display does not answer; the watch's connection, when the server ends it, is
// made again and is such a question. The program's own work and the time it is stopped do not count.
//
// From the start on, the window system's own messages are system-log entries (platform/system_log.h).
int ApplicationMain(int argc, char** argv, const std::function<std::unique_ptr<ApplicationDelegate>()>& makeDelegate,
                    const std::function<void(const std::string& why)>& startFailed = nullptr);

// Why no window can be shown in this session (no display to connect to, or one whose server does not
// answer what a connection needs within 5 s), or none when one can; asks before ApplicationMain,
// which cannot start without one.
std::optional<std::string> WindowSystemUnavailable();

// Hooks a delegate to an application made elsewhere (one at a time; null unhooks). ApplicationMain
// does this itself; tests that make their own application use it to reach the delegate's hooks.
void SetApplicationDelegate(ApplicationDelegate* delegate);

// True while an application exists (ApplicationMain runs, or a test made one).
bool HaveApplication();

// True on the thread that runs (or will run) the application's loop.
bool IsMainThread();

// Runs `work` on the main thread from the loop, after what is already queued; never waits. Any
// thread. Without an application the work is dropped and false is returned.
bool PostToMainThread(std::function<void()> work);

// Brings the application to the front, ignoring other applications; the delegate hears
// ApplicationDidBecomeActive when it was not active.
void ActivateIgnoringOtherApps();

// Ends the application: ApplicationWillTerminate, then the loop ends and ApplicationMain returns 0.
// Main thread.
void Terminate();

// Asks for the user's attention (the task bar entry flashes) when the application is not active.
void RequestUserAttention();

// The system's alert sound.
void Beep();

// Runs the menu or window command of the target system's standard names that the application
// answers itself ("terminate:", "hide:", "performClose:", "performMiniaturize:", "copy:",
// "selectAll:"); false for any other name. `sender` is the control that sent it.
bool PerformStandardAction(const char* name, QObject* sender);

}  // namespace Platform::UI

#endif
