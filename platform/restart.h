#ifndef PLATFORM_RESTART_H
#define PLATFORM_RESTART_H

// The request to the system to restart the machine, as the restart event sent to the system process
// makes it: sent without waiting for the restart itself.
//
// Linux: logind's reboot, asked for with "systemctl reboot" (systemd's control tool).

#include <string>

namespace Platform {

// Sends the restart request; 0 when the system took it, else the failure's status: the control
// tool's exit status, or -1 when it could not be run or did not end normally.
int RequestRestart();

namespace Detail {
// The program run in place of "/usr/bin/systemctl" (tests); empty restores it.
void SetRestartProgram(const std::string& path);
}  // namespace Detail

}  // namespace Platform

#endif
