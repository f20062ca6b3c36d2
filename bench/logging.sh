#!/usr/bin/env bash
# Builds and runs the logging benchmark (see README.md here).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target logging_bench
./build/bench/logging_bench "$@"
