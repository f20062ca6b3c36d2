#ifndef TESTS_SUPPORT_WATCHDOG_H
#define TESTS_SUPPORT_WATCHDOG_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>

namespace TestSupport {

// Runs `body` on a thread of its own and waits for it; a body that has not returned after a minute is
// taken for a deadlock, which ends the test program (a blocked thread cannot be joined).
inline void RunWithWatchdog(const std::function<void()>& body) {
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "deadlock: the call did not return\n");
    std::fflush(nullptr);
    std::_Exit(3);
  }
  done.get();
}

}  // namespace TestSupport

#endif
