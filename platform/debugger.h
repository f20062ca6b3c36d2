#ifndef PLATFORM_DEBUGGER_H
#define PLATFORM_DEBUGGER_H

namespace Platform {

// True when a debugger (a tracer) is attached to this process.
bool IsDebuggerAttached();

// Stops the process in an attached debugger at the caller; without one the process gets SIGTRAP.
void BreakpointTrap();

}  // namespace Platform

#endif
