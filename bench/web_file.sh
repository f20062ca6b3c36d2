#!/usr/bin/env bash
# Builds and runs the remote installer file benchmark (see README.md here). Optional argument: the
# number of rounds (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target web_file_bench
./build/bench/web_file_bench "$@"
