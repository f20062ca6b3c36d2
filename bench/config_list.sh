#!/usr/bin/env bash
# Builds and runs the agent-core configuration list benchmark (see README.md here). Optional argument:
# the number of rounds (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target config_list_bench
./build/bench/config_list_bench "$@"
