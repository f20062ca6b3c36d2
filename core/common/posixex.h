#ifndef CORE_COMMON_POSIXEX_H
#define CORE_COMMON_POSIXEX_H

#include <cstdint>
#include <string>

namespace Common {

// Sleeps the full time, also when signals interrupt the sleep.
void Sleep(unsigned ms);

// The calling thread's POSIX thread identity; never 0.
std::uint64_t GetCurrentThreadId();

// The executable's absolute path (UTF-16), as `DoGetExeFullPath` gives it.
std::u16string GetModulePath();

}  // namespace Common

// The executable's absolute path in UTF-8, from the kernel (taken by the program's set-up, so neither
// a later change of the working folder nor argv[0] affects it); empty when the system does not tell.
std::string DoGetExeFullPath();

#endif
