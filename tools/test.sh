#!/usr/bin/env bash
# Builds everything and runs all tests: the plain build, then the tests that also run under
# AddressSanitizer and ThreadSanitizer in builds of their own. Warnings are errors.
#
#   tools/test.sh            all three stages
#   tools/test.sh plain      one stage: plain, asan or tsan (several may be named)
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[[ ${#stages[@]} -gt 0 ]] || stages=(plain asan tsan)
for stage in "${stages[@]}"; do
  case "$stage" in
    plain | asan | tsan) ;;
    *) echo "usage: $0 [plain|asan|tsan]..." >&2; exit 2 ;;
  esac
done

./tools/setup.sh

# ORVELIN_JOBS caps the build and test jobs (several builds sharing one machine).
jobs=${ORVELIN_JOBS:-$(nproc)}
run() {
  local dir=$1 sanitize=$2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELIN_SANITIZE="$sanitize" \
    -DORVELIN_WERROR=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600)
}

for stage in "${stages[@]}"; do
  case "$stage" in
    plain) run build "" ;;
    asan) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 run build-asan address ;;
    tsan) TSAN_OPTIONS=halt_on_error=1 run build-tsan thread ;;
  esac
done
echo "All tests passed (${stages[*]})."
