#ifndef CORE_LINEX_CLOSE_IMPL_H
#define CORE_LINEX_CLOSE_IMPL_H

// The program defines its own `close` and `fclose`: closing an invalid descriptor (a double close, a
// stale number) stops the process where it happens. They are reached by every call compiled into the
// program; the system's shared libraries keep calling the C library directly. The action is chosen
// once at start-up from "ORVELIN_SAFE_CLOSE": unset aborts, a value containing "break" traps into a
// debugger, one containing "abort" aborts, any other value only returns the failure.

#include <atomic>
#include <cstdio>

namespace LinuxEx {

// No failure action for the rest of the process (a new child closing every inherited number).
void DisableErrorsOnCloseCheck();
// Looks up the C library's close and fclose now, so that a forked child never has to.
void ForceResolveStdFunctions();

namespace Detail {
using CloseFunction = int (*)(int);
using FCloseFunction = int (*)(std::FILE*);
// The C library's functions once looked up (replaceable in tests).
extern std::atomic<CloseFunction> CloseHandle;
extern std::atomic<FCloseFunction> FCloseHandle;
// 0 none, 1 abort, 2 debugger trap.
extern int eh_mode;
}  // namespace Detail

}  // namespace LinuxEx

#endif
