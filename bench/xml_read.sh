#!/usr/bin/env bash
# Builds and runs the XML reader benchmark (see README.md here).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target xml_read_bench
./build/bench/xml_read_bench "$@"
