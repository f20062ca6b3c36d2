#!/usr/bin/env bash
# Builds and runs the file back-end benchmark (see README.md here). Optional argument: the folder of
# the log files (default $TMPDIR or /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target file_log_bench
./build/bench/file_log_bench "$@"
