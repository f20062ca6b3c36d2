#ifndef ENTERPRISE_INSTALLER_MAC_OFFRAMP_WINDOWED_RUN_H
#define ENTERPRISE_INSTALLER_MAC_OFFRAMP_WINDOWED_RUN_H

namespace Offramp {

// The removal with the uninstaller's windows, in the application's run loop; the exit code.
int RunApplication(int argc, char** argv);

}  // namespace Offramp

#endif
