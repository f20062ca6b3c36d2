#!/usr/bin/env bash
# The installer's own overhead in an unattended run: the wall time of "Onramp --unattended" with a
# 100 MiB package from the HTTPS rig in the sandbox, minus, measured in the same sandbox run, the time
# of "curl -o" of the same package and of the package tool's and the system installer's stand-ins on
# it; each the best of 3 rounds. Goal: less than 0.5 s; exit status 2 when missed. Needs root
# (namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/demo_machine.sh
prepare_machine "$PWD/build/bench-unattended" 100 >/dev/null

inside='set -e
url=https://127.0.0.1/files/26.10.43461/multi/x64/osx/MorvalquinteMacOSX64.pkg
now() { date +%s.%N; }
for round in 1 2 3; do
  t0=$(now)
  curl -s --cacert /rigs/ca.pem -o /tmp/reference.pkg "$url"
  t1=$(now)
  pkgutil --check-signature /tmp/reference.pkg >/dev/null
  t2=$(now)
  installer -verboseR -package /tmp/reference.pkg -target LocalSystem >/dev/null
  t3=$(now)
  rm -f /tmp/reference.pkg
  "$@" >/dev/null 2>&1
  t4=$(now)
  echo "$t0 $t1 $t2 $t3 $t4"
done'
times=$(tests/e2e/sandbox.sh --state "$state" "${binds[@]}" -- "${rig[@]}" /bin/bash -c "$inside" bash \
  /Volumes/Orvelin/Onramp.app/Contents/MacOS/Onramp --unattended --download-base-url https://127.0.0.1/files/)
awk 'function best(old, new) { return NR == 1 || new < old ? new : old }
  { curl = best(curl, $2 - $1); check = best(check, $3 - $2); install = best(install, $4 - $3); run = best(run, $5 - $4) }
  END {
  own = run - curl - check - install
  printf "Onramp --unattended: %.3f s\ncurl -o:             %.3f s\npkgutil stand-in:    %.3f s\n", run, curl, check
  printf "installer stand-in:  %.3f s\nown overhead:        %.3f s (goal < 0.5 s)\n", install, own
  exit own < 0.5 ? 0 : 2 }' <<<"$times"
