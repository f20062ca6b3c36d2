#!/usr/bin/env bash
# Builds everything and runs all tests: the plain build, then the tests that also run under
# AddressSanitizer and ThreadSanitizer in builds of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
# The tests call python3 often: the system one (installed by setup) starts faster than version-manager
# shims and has all they need.
export PATH="/usr/bin:$PATH"

jobs=$(nproc)
run() {
  local dir=$1 sanitize=$2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELIN_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600)
}

run build ""
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 run build-asan address
TSAN_OPTIONS=halt_on_error=1 run build-tsan thread
echo "All tests passed."
