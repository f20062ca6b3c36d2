#!/usr/bin/env bash
# The main job: installs and removes a sample agent in a throw-away sandbox (tests/e2e/sandbox.sh)
# against local servers. Builds the two programs when missing, makes a sample agent package signed for
# the package tool's stand-in, an installer image whose injection region carries a registration
# address, an enrollment token and a brand, and runs
#   Onramp --unattended   beside the HTTPS rig (package download, enrollment-token service) on port 443
#                         of the sandbox's own network, printing its console transcript;
#   Offramp /confirm      the uninstaller the package installed, then the install log's last lines.
# After each program it shows what that program changed on the machine: the agent's files and the
# registry values that came or went. The build's output goes to build/demo-build.log; everything else
# it makes lives in build/demo; nothing keeps running. Needs root (namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  echo "demo: run as root: the sandbox needs private mount and network namespaces" >&2
  exit 1
fi
./tools/setup.sh
source tools/demo_machine.sh

echo "== Preparing: the two programs, certificates, the signed agent package, the installer image"
prepare_machine "$PWD/build/demo"
# The image file, with the injection region across its first 4 MiB read, and where it is mounted.
"$python" -S tests/rigs/make_image.py "$state/var/tmp/Vexlo Protect.dmg" --size 8388608 --at 4194250 \
  --address https://127.0.0.1 --param enrollment_token=tok-good --param brand_id=acme
cat >"$state/rigs/hdiutil-info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict><key>images</key><array><dict><key>image-path</key><string>/var/tmp/Vexlo Protect.dmg</string>
<key>system-entities</key><array><dict><key>mount-point</key><string>/Volumes/Orvelin</string></dict></array>
</dict></array></dict>
</plist>
PLIST

before=$(machine_listing "$state")
echo "== Onramp --unattended"
status=0
tests/e2e/sandbox.sh --state "$state" "${binds[@]}" -- "${rig[@]}" \
  /Volumes/Orvelin/Onramp.app/Contents/MacOS/Onramp --unattended --download-base-url https://127.0.0.1/files/ ||
  status=$?
echo "== Onramp exit code: $status"
installed=$(machine_listing "$state")
echo "== What Onramp changed on the machine (+ added, - removed)"
show_changes "$before" "$installed"

echo "== Offramp /confirm (it prints nothing; the uninstall script's output goes to the install log)"
status=0
tests/e2e/sandbox.sh --state "$state" -- \
  "/Library/Application Support/Morvalquinte/Orvelin/Vexlo Protect Offramp.app/Contents/MacOS/Offramp" /confirm ||
  status=$?
echo "== Offramp exit code: $status"
echo "== What Offramp changed on the machine (+ added, - removed)"
show_changes "$installed" "$(machine_listing "$state")"
echo "== The install log's last lines (build/demo/state/var/log/orvelin_install.log)"
tail -n 12 "$state/var/log/orvelin_install.log"
