#include "enterprise/installer/mac/onramp/runs.h"

#include <cstdio>

#include "enterprise/installer/mac/onramp/log.h"

// Neither run is built yet: the package engine, the windowless flow and the windows come next. Until
// then both say so and end with the failure code, so nothing mistakes this build for an installer.

namespace Onramp {

namespace {

int NotBuilt(const char* run) {
  Log("The %s installation is not part of this build", run);
  std::fprintf(stderr, "The %s installation is not part of this build\n", run);
  return 1;
}

}  // namespace

int RunUnattendedInstallation() { return NotBuilt("unattended"); }

int RunApplication(int, char**) { return NotBuilt("GUI-based"); }

}  // namespace Onramp
