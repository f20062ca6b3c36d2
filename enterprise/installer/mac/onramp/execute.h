#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_EXECUTE_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_EXECUTE_H

// Child programs of the installer, run to their end with their output read back.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace Onramp {

// Runs the program args[0] with the other elements as its arguments (no shell; a name without '/' is
// looked up along PATH), hands its standard output (with `mergeStderr` its standard error too; else
// that goes to the null device, as its input does) to `reader`, which reads to the end, and waits.
// Logs the command line, or with `logArgs` false only the program (its arguments may hold secrets).
// The exit status 0-255; -1 when the program could not be started or read, or ended by a signal.
// Blocks the calling thread; any thread.
int ExecuteWithOutput(const std::vector<std::string>& args, bool mergeStderr, std::function<void(FILE*)> reader,
                      bool logArgs);

// The same, calling `onLine` with each output line as read (its line feed included; the last line may
// lack one), however long.
int ExecuteWithOutputLines(const std::vector<std::string>& args, bool mergeStderr,
                           std::function<void(const char*)> onLine, bool logArgs);

}  // namespace Onramp

#endif
