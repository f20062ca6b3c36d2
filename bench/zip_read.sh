#!/usr/bin/env bash
# Builds and runs the zip reader benchmark (see README.md here).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target zip_read_bench
./build/bench/zip_read_bench "$@"
