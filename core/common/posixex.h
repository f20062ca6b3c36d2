#ifndef CORE_COMMON_POSIXEX_H
#define CORE_COMMON_POSIXEX_H

#include <cstdint>

namespace Common {

// Sleeps the full time, also when signals interrupt the sleep.
void Sleep(unsigned ms);

// The calling thread's POSIX thread identity; never 0.
std::uint64_t GetCurrentThreadId();

}  // namespace Common

#endif
