// The set-up of the flat-interface test program, as the installer's own `main` makes it; then the calls
// (helpers/installer_calls.c). The library's retries sleep on a clock that only pretends to wait.

#include "core/common/program.h"
#include "tests/qel/fake_clock.h"

extern "C" int run_installer_calls(int argc, char** argv);

int main(int argc, char** argv) {
  Common::SetUpProgram();
  const FakeClock instant;
  return run_installer_calls(argc, argv);
}
