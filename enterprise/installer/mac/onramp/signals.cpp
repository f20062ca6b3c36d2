#include "enterprise/installer/mac/onramp/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "enterprise/installer/mac/onramp/installer.h"
#include "platform/threads.h"

namespace Onramp {

namespace {

constexpr int Handled[] = {SIGINT, SIGTERM, SIGHUP};

// Waits for one of `signals`, removes the package folders and ends the process by that signal.
[[noreturn]] void EndOnSignal(sigset_t signals) {
  int number = 0;
  while (sigwait(&signals, &number) != 0) {
  }
  Detail::RemovePackageFolders();
  // Ends the process: the signal's default action, on the one thread that does not block it.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
  _exit(128 + number);  // not reached
}

}  // namespace

void HandleTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : Handled) {
    struct sigaction current {};
    if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&signals, number);
  }
  if (sigisemptyset(&signals)) return;
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Lives until the process ends; nothing waits for it.
  Platform::StartThread([signals] { EndOnSignal(signals); });
}

}  // namespace Onramp
