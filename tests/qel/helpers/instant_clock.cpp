// Linked into the flat-interface test program: the library's retries sleep on a clock that only
// pretends to wait.

#include "tests/qel/fake_clock.h"

namespace {
FakeClock Instant;
}  // namespace
