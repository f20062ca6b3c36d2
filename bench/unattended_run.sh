#!/usr/bin/env bash
# The installer's own overhead in an unattended run: the wall time of "Onramp --unattended" with a
# 100 MiB package from the HTTPS rig in the sandbox, minus, measured in the same sandbox run, the time
# of "curl -o" of the same package and of the package tool's and the system installer's stand-ins on
# it. Goal: less than 0.5 s; exit status 2 when missed. Needs root (namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/demo_machine.sh
prepare_machine "$PWD/build/bench-unattended" 100 >/dev/null

inside='set -e
url=https://127.0.0.1/files/26.10.43461/multi/x64/osx/MorvalquinteMacOSX64.pkg
now() { date +%s.%N; }
t0=$(now)
curl -s --cacert /rigs/ca.pem -o /tmp/reference.pkg "$url"
t1=$(now)
pkgutil --check-signature /tmp/reference.pkg >/dev/null
t2=$(now)
installer -verboseR -package /tmp/reference.pkg -target LocalSystem >/dev/null
t3=$(now)
rm -f /tmp/reference.pkg
"$@" >/dev/null
t4=$(now)
echo "$t0 $t1 $t2 $t3 $t4"'
times=$(tests/e2e/sandbox.sh --state "$state" "${binds[@]}" -- "${rig[@]}" /bin/bash -c "$inside" bash \
  /Volumes/Orvelin/Onramp.app/Contents/MacOS/Onramp --unattended --download-base-url https://127.0.0.1/files/)
read -r t0 t1 t2 t3 t4 <<<"$times"
awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" -v t4="$t4" 'BEGIN {
  run = t4 - t3; curl = t1 - t0; check = t2 - t1; install = t3 - t2; own = run - curl - check - install
  printf "Onramp --unattended: %.3f s\ncurl -o:             %.3f s\npkgutil stand-in:    %.3f s\n", run, curl, check
  printf "installer stand-in:  %.3f s\nown overhead:        %.3f s (goal < 0.5 s)\n", install, own
  exit own < 0.5 ? 0 : 2 }'
