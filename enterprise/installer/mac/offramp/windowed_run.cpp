#include "enterprise/installer/mac/offramp/windowed_run.h"

#include <cstdio>

#include "platform/system_log.h"

// The uninstaller's windows come next; until then the windowed run says so and ends with the failure
// code, so nothing mistakes this build for a removal.

namespace Offramp {

int RunApplication(int, char**) {
  Platform::SystemLog("The windowed removal is not part of this build");
  std::fprintf(stderr, "The windowed removal is not part of this build\n");
  return 1;
}

}  // namespace Offramp
