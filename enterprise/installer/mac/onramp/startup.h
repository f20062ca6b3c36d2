#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_STARTUP_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_STARTUP_H

// Start-up of the installer: the relaunch with administrator rights and the record of the user who
// launched it.

#include <string>

#include "platform/authorization.h"

namespace Onramp {

// A reference holding the administrator right (the user may be asked); null, logged, when the right
// is refused or cannot be obtained.
Platform::Authorization::Reference* GetAuthorization();

// Frees the reference and gives up its rights.
void DropAuthorization(Platform::Authorization::Reference* authorization);

// Records `uid` as the launching user (registry value "UID" under "SOFTWARE\Orvelin\Installer" of
// the local machine) unless a user is recorded already. Failures are reported on standard error and
// never stop the start-up.
void RecordLaunchingUser(unsigned uid);

// The relaunch of a copy that is not root: records the launching user, starts this executable as the
// administrator with the same arguments and returns the exit code (0 once the copy is started, 1 when
// the right or the start is refused).
int RelaunchElevated(int argc, const char** argv);

// The process's arguments as the system's description of a list renders them, the password of an
// address in any of them as "***".
std::string DescribeArguments(int argc, const char** argv);

}  // namespace Onramp

#endif
