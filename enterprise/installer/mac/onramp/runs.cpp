#include "enterprise/installer/mac/onramp/runs.h"

#include <cstdio>

#include "enterprise/installer/mac/onramp/log.h"

// The windowed run is not built yet. Until then it says so and ends with the failure code, so nothing
// mistakes this build for an installer with windows.

namespace Onramp {

namespace {

int NotBuilt(const char* run) {
  Log("The %s installation is not part of this build", run);
  std::fprintf(stderr, "The %s installation is not part of this build\n", run);
  return 1;
}

}  // namespace

int RunApplication(int, char**) { return NotBuilt("GUI-based"); }

}  // namespace Onramp
