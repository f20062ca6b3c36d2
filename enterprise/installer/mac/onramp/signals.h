#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_SIGNALS_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_SIGNALS_H

// The installer's end by SIGINT, SIGTERM or SIGHUP (a terminal's interrupt or hang-up, a service
// manager's stop): the running step is abandoned as at "Quit anyway", the private folders of downloaded
// packages are removed, and the process then ends by the same signal, so its caller sees which.

namespace Onramp {

// Blocks the three signals in the calling thread, which every thread made later inherits (children
// start with an empty mask), and starts the thread that waits for them. A signal ignored at the start
// (nohup) stays ignored. Main thread, before any other thread exists; once.
void HandleTerminationSignals();

}  // namespace Onramp

#endif
