#include "core/linex/close_impl.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/system_library.h"

// Hidden: the definitions bind the program's own calls at link time and are never exported, so they
// do not take the place of the C library's functions in shared libraries (even with -rdynamic).
#define ORVELIN_PROGRAM_ONLY __attribute__((visibility("hidden")))

namespace LinuxEx {
namespace Detail {

std::atomic<CloseFunction> CloseHandle{nullptr};
std::atomic<FCloseFunction> FCloseHandle{nullptr};

namespace {
int ModeFromEnvironment() {
  const char* value = std::getenv("ORVELIN_SAFE_CLOSE");
  if (!value) return 1;
  if (std::strstr(value, "break")) return 2;
  if (std::strstr(value, "abort")) return 1;
  return 0;
}
}  // namespace

int eh_mode = ModeFromEnvironment();

}  // namespace Detail

namespace {

std::atomic<bool> DoNotCheckErrorsOnClose{false};

void handle_error() {
  switch (Detail::eh_mode) {
    case 2: ::raise(SIGTRAP); break;
    case 1: std::abort();
    default: break;
  }
}

Detail::CloseFunction ResolveClose() {
  Detail::CloseFunction f = Detail::CloseHandle.load(std::memory_order_relaxed);
  if (!f) {
    f = reinterpret_cast<Detail::CloseFunction>(Platform::FindSystemFunction("close"));
    if (f) Detail::CloseHandle.store(f, std::memory_order_relaxed);
  }
  return f;
}

Detail::FCloseFunction ResolveFClose() {
  Detail::FCloseFunction f = Detail::FCloseHandle.load(std::memory_order_relaxed);
  if (!f) {
    f = reinterpret_cast<Detail::FCloseFunction>(Platform::FindSystemFunction("fclose"));
    if (f) Detail::FCloseHandle.store(f, std::memory_order_relaxed);
  }
  return f;
}

// The failure action for an invalid descriptor; errno stays the one the call set.
void CheckResult(int result) {
  if (result == 0 || errno != EBADF || DoNotCheckErrorsOnClose.load(std::memory_order_relaxed)) return;
  const int saved = errno;
  handle_error();
  errno = saved;
}

}  // namespace

void DisableErrorsOnCloseCheck() { DoNotCheckErrorsOnClose.store(true, std::memory_order_relaxed); }

void ForceResolveStdFunctions() {
  if (!ResolveClose()) handle_error();
  if (!ResolveFClose()) handle_error();
}

}  // namespace LinuxEx

extern "C" ORVELIN_PROGRAM_ONLY int close(int fd) {
  LinuxEx::Detail::CloseFunction system = LinuxEx::ResolveClose();
  if (!system) {
    LinuxEx::handle_error();
    std::abort();
  }
  const int result = system(fd);
  LinuxEx::CheckResult(result);
  return result;
}

extern "C" ORVELIN_PROGRAM_ONLY int fclose(std::FILE* stream) {
  LinuxEx::Detail::FCloseFunction system = LinuxEx::ResolveFClose();
  if (!system) {
    LinuxEx::handle_error();
    std::abort();
  }
  const int result = system(stream);
  LinuxEx::CheckResult(result);
  return result;
}
