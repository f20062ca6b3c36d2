#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_RUNS_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_RUNS_H

// The two runs main hands over to once the installer runs as root and its log is open.

namespace Onramp {

// The installation without windows (option "unattended"); the program's exit code.
int RunUnattendedInstallation();

// The installation with the installer window, in the application's run loop; ends the process with the
// program's exit code (steps still running are abandoned).
int RunApplication(int argc, char** argv);

// Ends the process at once with `code`, abandoning every step still running: only standard output
// and error are flushed (another stream may be locked by a step blocked reading it, as the system
// installer's output is), and no further code of the program runs.
[[noreturn]] void ExitNow(int code);

}  // namespace Onramp

#endif
