#include "enterprise/installer/mac/onramp/runs.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "enterprise/installer/mac/onramp/app_delegate.h"
#include "platform/ui/application.h"

namespace Onramp {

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
