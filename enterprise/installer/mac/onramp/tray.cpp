/*
 * Reads and creates the tray monitor's marker files and runs its control script through bash. The
 * state lives in the file system alone: a marker counts as present when it is readable, and its
 * content is never looked at. The two start functions share one runner and differ only in the
 * command they pass and the name that prefixes their log lines.
 */
#include "enterprise/installer/mac/onramp/tray.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "enterprise/installer/mac/onramp/execute.h"
#include "enterprise/installer/mac/onramp/log.h"

namespace Onramp {

const char* const tray_markers_dir = "/Library/Application Support/Orvelin";
const char* const tray_disabled_marker = "/Library/Application Support/Orvelin/tray_disabled";
const char* const tray_suspended_marker = "/Library/Application Support/Orvelin/tray_suspended";
const char* const tray_control_script = "/Library/Application Support/Morvalquinte/Orvelin/tray_control.sh";

namespace {

bool RunTrayControl(const char* command, const char* caller) {
  // The "-x" makes bash trace the commands it executes, so the log shows how far the script got.
  const int status = ExecuteWithOutputLines(
      {"/bin/bash", "-x", tray_control_script, command}, true,
      [caller](const char* line) { Log("%s: %s", caller, LoggedToolLine(ToNSStringTrimNL(line)).c_str()); }, true);
  return status == 0;
}

}  // namespace

bool IsTrayDisabledMarkerExists() { return access(tray_disabled_marker, R_OK) == 0; }

bool CreateTraySuspendedMarker() {
  if (access(tray_suspended_marker, R_OK) == 0) {
    Log("CreateTraySuspendedMarker: OK %s already exists\n", tray_suspended_marker);
    return true;
  }
  // mkdir makes only the last folder of the path, so the parent must exist. A folder that exists
  // but is not writable also ends in failure, because mkdir refuses an existing path.
  if (access(tray_markers_dir, W_OK) != 0) {
    Log("CreateTraySuspendedMarker: no access to %s, creating\n", tray_markers_dir);
    if (mkdir(tray_markers_dir, 0755) != 0) {
      // Saved first, because later library calls may change errno before it is printed.
      const int error = errno;
      std::fprintf(stderr, "Failed to create %s: %s\n", tray_markers_dir, std::strerror(error));
      return false;
    }
  }
  // Opening for writing is enough to create the marker; it is closed empty.
  if (FILE* marker = std::fopen(tray_suspended_marker, "wb")) {
    fclose(marker);
    Log("CreateTraySuspendedMarker: OK %s created successfully\n", tray_suspended_marker);
    return true;
  }
  const int error = errno;
  Log("CreateTraySuspendedMarker: %s open error: %s (errno: %d)\n", tray_suspended_marker, std::strerror(error), error);
  return false;
}

bool EnableAndStartTrayMonitor() { return RunTrayControl("force_enable", "EnableAndStartTrayMonitor"); }

bool EnableAndStartTrayMonitorFirstTime() {
  return RunTrayControl("force_first_start", "EnableAndStartTrayMonitorFirstTime");
}

}  // namespace Onramp
