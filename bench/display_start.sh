#!/usr/bin/env bash
# Windowed starts beside a display server that answers, under CPU load: starts Onramp and Offramp
# N times each in the end-to-end sandbox beside Xvfb while BUSY busy loops run on the machine, and
# counts the starts that end saying the display "does not answer" (false failures). Goal: 0; exit
# status 2 when missed. Needs root (namespaces).
#
#   bench/display_start.sh [N] [BUSY]      (default 10 and the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10} busy=${2:-$(nproc)}

echo "Building Onramp, Offramp and the sandbox's init when out of date (output in build/bench-display-start.log)"
log=$PWD/build/bench-display-start.log
mkdir -p build
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build build -j "${ORVELIN_JOBS:-3}" --target Onramp Offramp sandbox_init; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi

work=$PWD/build/bench-display-start
apps=$PWD/build/enterprise/installer/mac
rm -rf "$work"
mkdir -p "$work"
offramp_bundle="Library/Application Support/Morvalquinte/Orvelin/Vexlo Protect Offramp.app"
offramp="/$offramp_bundle/Contents/MacOS/Offramp"
onramp=/Volumes/Orvelin/Onramp.app/Contents/MacOS/Onramp

# One run of a program on a fresh machine beside Xvfb, ended 15 s after it started; prints its
# status, then what it said.
run() {
  local state=$work/state
  rm -rf "$state"
  mkdir -p "$state/$offramp_bundle/Contents"
  cp -r "$apps/Offramp.app/Contents/." "$state/$offramp_bundle/Contents/"
  cp tests/rigs/agent/uninstall.sh "$state/$offramp_bundle/Contents/Resources/"
  local status=0 said
  said=$(tests/e2e/sandbox.sh --state "$state" --bind "$apps/Onramp.app=/Volumes/Orvelin/Onramp.app" -- \
    /bin/bash -c 'mkdir -p /tmp/.X11-unix && exec 3< <(Xvfb :42 -nolisten tcp -displayfd 1 2>/dev/null) &&
      read -r _ <&3 && DISPLAY=:42 exec /usr/bin/timeout 15 "$0" 3<&- 2>&1' "$1") || status=$?
  printf '%s\n%s\n' "$status" "$said"
}

loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_loops EXIT
for ((i = 0; i < busy; i++)); do
  bash -c 'while :; do :; done' &
  loops+=($!)
done
sleep 2

printf 'cores: %s, busy loops: %s, load before: %s\n' "$(nproc)" "$busy" "$(cut -d' ' -f1-3 /proc/loadavg)"
missed=0
for program in "$onramp" "$offramp"; do
  false_failures=0 kept=0 other=0
  for ((i = 0; i < runs; i++)); do
    out=$(run "$program")
    status=${out%%$'\n'*}
    if [[ $out == *"does not answer"* ]]; then
      false_failures=$((false_failures + 1))
    elif [[ $status == 124 ]]; then
      kept=$((kept + 1))
    else
      other=$((other + 1))
      printf 'run %d of %s ended with %s:\n%s\n' "$((i + 1))" "${program##*/}" "$status" "${out#*$'\n'}" >&2
    fi
  done
  printf '%-8s %d starts: %d false failures ("does not answer"), %d kept running, %d ended otherwise\n' \
    "${program##*/}" "$runs" "$false_failures" "$kept" "$other"
  [[ $false_failures -eq 0 ]] || missed=1
done
printf 'load after: %s (goal: 0 false failures)\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
[[ $missed -eq 0 ]] || exit 2
