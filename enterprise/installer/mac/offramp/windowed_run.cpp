#include "enterprise/installer/mac/offramp/windowed_run.h"

#include "enterprise/installer/mac/offramp/app_delegate.h"

namespace Offramp {

int RunApplication(int argc, char** argv) {
  bool loaded = false;
  const int code = Platform::UI::ApplicationMain(argc, argv, [&loaded] {
    auto delegate = std::make_unique<AppDelegate>();
    loaded = delegate->LoadInterfaceFiles();
    return delegate;
  });
  return loaded ? code : 1;
}

}  // namespace Offramp
