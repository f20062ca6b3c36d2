#include "enterprise/installer/mac/onramp/runs.h"

#include <cstdio>

#include <unistd.h>

#include <memory>

#include "enterprise/installer/mac/onramp/app_delegate.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "platform/ui/application.h"

// The windowless run is not built yet: until then it says so and ends with the failure code, so
// nothing mistakes this build for an unattended installer.

namespace Onramp {

namespace {

int NotBuilt(const char* run) {
  Log("The %s installation is not part of this build", run);
  std::fprintf(stderr, "The %s installation is not part of this build\n", run);
  return 1;
}

}  // namespace

int RunUnattendedInstallation() { return NotBuilt("unattended"); }

int RunApplication(int argc, char** argv) {
  return Platform::UI::ApplicationMain(argc, argv, []() -> std::unique_ptr<Platform::UI::ApplicationDelegate> {
    auto delegate = std::make_unique<AppDelegate>();
    if (!delegate->LoadInterfaceFiles()) {
      std::fprintf(stderr, "The installer window cannot be shown: its interface file cannot be read\n");
      std::fflush(nullptr);
      ::_exit(1);  // no window, nothing to run
    }
    return delegate;
  });
}

}  // namespace Onramp
