#!/usr/bin/env bash
# Builds and runs the masker benchmark (see README.md here). Optional argument: the number of rounds
# of the exchanges through the trace (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target secret_mask_bench
./build/bench/secret_mask_bench "$@"
