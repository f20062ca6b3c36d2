/*
 * Looks for a tracer in the process's own status record and raises a breakpoint trap by
 * instruction or by signal.
 */
#include "platform/debugger.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Platform {

bool IsDebuggerAttached() {
  // "TracerPid:\t<pid>" in the process status names the tracing process, 0 when there is none.
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t total = 0;
  for (;;) {
    // Short reads are gathered up to 4095 bytes; the last byte is kept for the NUL that strstr
    // needs.
    ssize_t n = read(fd, buffer + total, sizeof buffer - 1 - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
    if (total == static_cast<ssize_t>(sizeof buffer - 1)) break;
  }
  close(fd);
  buffer[total] = '\0';
  // The line feed ties the match to a line's start.
  const char* field = std::strstr(buffer, "\nTracerPid:");
  if (!field) return false;
  return std::strtol(field + std::strlen("\nTracerPid:"), nullptr, 10) != 0;
}

void BreakpointTrap() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("int3");
#else
  raise(SIGTRAP);
#endif
}

}  // namespace Platform
