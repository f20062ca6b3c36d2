#include "enterprise/installer/mac/onramp/runs.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "core/common/outside_text.h"
#include "enterprise/installer/mac/onramp/app_delegate.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "platform/ui/application.h"

namespace Onramp {

namespace {

void SayWhyNoWindow(const std::string& reason) {
  // The reason may quote the environment's display or plugin names, or the window system's words.
  // Standard error is the install log by now: the terminal hears of it on standard output.
  std::printf("The installer window cannot be shown: %s\n", Common::EscapeOutsideText(reason).c_str());
  std::fflush(stdout);
  Log("The installer window cannot be shown: %s", reason);
}

}  // namespace

int RunApplication(int argc, char** argv) {
  if (const std::optional<std::string> unavailable = Platform::UI::WindowSystemUnavailable()) {
    SayWhyNoWindow(*unavailable);
    return 1;
  }
  const int code = Platform::UI::ApplicationMain(
      argc, argv,
      []() -> std::unique_ptr<Platform::UI::ApplicationDelegate> {
        auto delegate = std::make_unique<AppDelegate>();
        if (!delegate->LoadInterfaceFiles()) {
          std::fprintf(stderr, "The installer window cannot be shown: its interface file cannot be read\n");
          ExitNow(1);  // no window, nothing to run
        }
        return delegate;
      },
      SayWhyNoWindow);
  // A step abandoned by "Quit anyway" (or the start-up work) may still run on its thread.
  ExitNow(code);
}

void ExitNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace Onramp
