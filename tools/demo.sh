#!/usr/bin/env bash
# The main job: installs and removes a sample agent in a throw-away sandbox (tests/e2e/sandbox.sh)
# against local servers. Builds the two programs when missing, makes a sample agent package signed for
# the package tool's stand-in, an installer image whose injection region carries a registration
# address, an enrollment token and a brand, and runs
#   Onramp --unattended   beside the HTTPS rig (package download, enrollment-token service) on port 443
#                         of the sandbox's own network, printing its console transcript;
#   Offramp /confirm      the uninstaller the package installed, then the install log's last lines.
# Everything it makes lives in build/demo; nothing keeps running. Needs root (namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ $(id -u) -ne 0 ]]; then
  echo "demo: run as root: the sandbox needs private mount and network namespaces" >&2
  exit 1
fi
./tools/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target Onramp Offramp
# The interpreter CMake found, itself rather than a version manager's shim (the scripts need only the
# standard library).
found=$(sed -n 's/^_\{0,1\}Python3_EXECUTABLE:[A-Z]*=//p' build/CMakeCache.txt | head -n 1)
python=$("$found" -c 'import sys; print(sys.executable)')
signer=$(sed -n 's/^ONRAMP_INSTALLER_SIGNER:[A-Z]*=//p' build/CMakeCache.txt)
apps=build/enterprise/installer/mac

demo=$root/build/demo
rm -rf "$demo"
mkdir -p "$demo"/{pki,installer,state/rigs/pki,state/var/tmp,state/System/Library/CoreServices}
state=$demo/state
pki=$demo/pki
ssl() { openssl "$@" >/dev/null 2>&1 || { echo "demo: openssl $1 failed" >&2; exit 1; }; }
key() { echo "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"; }

echo "== Preparing: certificates, the signed agent package, the installer image"
# The HTTPS rig's certificate for 127.0.0.1, issued by a CA the installer bundle carries.
ssl req -x509 $(key) -days 2 -subj "/CN=Demo TLS CA" -keyout "$pki/ca.key" -out "$pki/ca.pem"
ssl req $(key) -subj "/CN=127.0.0.1" -keyout "$state/rigs/pki/server.key" -out "$pki/server.csr"
printf 'subjectAltName=IP:127.0.0.1\n' >"$pki/san.ext"
ssl x509 -req -days 2 -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
  -extfile "$pki/san.ext" -out "$state/rigs/pki/server.pem"
# The package signer the installer expects, issued by a root the package tool's stand-in trusts.
ssl req -x509 $(key) -days 2 -subj "/CN=Demo Package Root" -keyout "$pki/root.key" -out "$pki/root.pem"
ssl req $(key) -subj "/CN=${signer//\//\\/}" -keyout "$pki/signer.key" -out "$pki/signer.csr"
ssl x509 -req -days 2 -in "$pki/signer.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" -CAcreateserial \
  -out "$pki/signer.pem"
cp "$pki/root.pem" "$state/rigs/pkgutil-ca.pem"

"$python" -S tests/rigs/agent/make_agent_package.py "$demo/payload.tar" "$apps/Offramp.app" tests/rigs/agent
www=$state/rigs/www/26.10.43461/multi/x64/osx
mkdir -p "$www"
ssl cms -sign -binary -nodetach -outform DER -in "$demo/payload.tar" -signer "$pki/signer.pem" \
  -inkey "$pki/signer.key" -certfile "$pki/root.pem" -out "$www/MorvalquinteMacOSX64.pkg"

# The installer as it sits on its mounted image, and the image file with the injected parameters.
cp -r "$apps/Onramp.app" "$demo/installer/"
cp "$pki/ca.pem" "$demo/installer/Onramp.app/Contents/Resources/cert_bundle.pem"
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
cat >"$state/System/Library/CoreServices/SystemVersion.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict><key>ProductName</key><string>macOS</string><key>ProductVersion</key><string>14.4</string></dict>
</plist>
PLIST

binds=(--bind "$demo/installer/Onramp.app=/Volumes/Orvelin/Onramp.app" --bind "$root/tests/rigs=/src/rigs"
       --bind "$root/tests/e2e/helpers/with_https_rig.sh=/src/with_https_rig.sh")
prefix=$("$python" -S -c 'import sys; print(sys.prefix)')
[[ $prefix == /usr || $prefix == /usr/* ]] || binds+=(--bind "$prefix=$prefix")

echo "== Onramp --unattended"
status=0
tests/e2e/sandbox.sh --state "$state" "${binds[@]}" -- /src/with_https_rig.sh "$python" /src/rigs/https_rig.py \
  /rigs/pki/server.pem /rigs/pki/server.key /rigs/www /rigs/requests.log --https-port 443 \
  --services /src/rigs/service_fixtures.json -- \
  /Volumes/Orvelin/Onramp.app/Contents/MacOS/Onramp --unattended --download-base-url https://127.0.0.1/files/ ||
  status=$?
echo "== Onramp exit code: $status"

echo "== Offramp /confirm"
status=0
tests/e2e/sandbox.sh --state "$state" -- \
  "/Library/Application Support/Morvalquinte/Orvelin/Vexlo Protect Offramp.app/Contents/MacOS/Offramp" /confirm ||
  status=$?
echo "== Offramp exit code: $status"
echo "== The install log's last lines (build/demo/state/var/log/orvelin_install.log)"
tail -n 12 "$state/var/log/orvelin_install.log"
