#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_TRAY_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_TRAY_H

// The agent's tray monitor: the marker files that keep it off or suspended, and its start after an
// installation. Failures are reported in the install log only and never stop the installation. Any
// thread.

namespace Onramp {

extern const char* const tray_markers_dir;
extern const char* const tray_disabled_marker;
extern const char* const tray_suspended_marker;
// The agent's tray control script, run by "/bin/bash".
extern const char* const tray_control_script;

// The disabled marker exists and is readable.
bool IsTrayDisabledMarkerExists();

// Makes the suspended marker (and its folder when missing); true when it exists afterwards.
bool CreateTraySuspendedMarker();

// Run the tray control script with "force_enable" (after an upgrade) or "force_first_start" (after a
// new installation), its traced output in the log; true when it exits with 0.
bool EnableAndStartTrayMonitor();
bool EnableAndStartTrayMonitorFirstTime();

}  // namespace Onramp

#endif
