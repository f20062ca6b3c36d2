# Sourced by tools/demo.sh and bench/unattended_run.sh: builds the two programs and the sandbox's init
# when missing and prepares a sandbox machine (tests/e2e/sandbox.sh) for an unattended installation
# against the HTTPS rig on port 443 of its own network.
#
#   prepare_machine FOLDER [PADDING_MIB]
#
# FOLDER (emptied first) gets the certificates, the sample agent package (with PADDING_MIB MiB of
# random data added, for timing) signed for the package tool's stand-in and served by the rig, the
# installer bundle carrying the rig's CA, and the machine's state folder. Sets `state` (that folder),
# `python`, `binds` (the sandbox's --bind options) and `rig` (the command that runs a command beside
# the rig). Needs the repository root as the working folder. The build says one line on standard
# output; its own output goes to build/demo-build.log (outside FOLDER), shown when it fails.
#
#   machine_listing STATE        what the agent left on a machine: its files and registry values
#   show_changes BEFORE AFTER    the lines of the second listing that are new (+) or gone (-)

# Runs a command with its output appended to LOG; when it fails, shows LOG on standard error and ends
# the script with status 1.
quietly() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "failed: $* (the output above is in $log)" >&2
    exit 1
  fi
}

prepare_machine() {
  local demo=$1 padding=${2:-0} log=$PWD/build/demo-build.log
  echo "Building Onramp and Offramp when out of date (output in build/demo-build.log)"
  mkdir -p build
  : >"$log"
  quietly "$log" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  quietly "$log" cmake --build build -j "${ORVELIN_JOBS:-$(nproc)}" --target Onramp Offramp sandbox_init
  # The interpreter CMake found, itself rather than a version manager's shim (the scripts need only
  # the standard library).
  local found signer apps=build/enterprise/installer/mac
  found=$(sed -n 's/^_\{0,1\}Python3_EXECUTABLE:[A-Z]*=//p' build/CMakeCache.txt | head -n 1)
  python=$("$found" -c 'import sys; print(sys.executable)')
  signer=$(sed -n 's/^ONRAMP_INSTALLER_SIGNER:[A-Z]*=//p' build/CMakeCache.txt)

  rm -rf "$demo"
  state=$demo/state
  local pki=$demo/pki
  mkdir -p "$pki" "$demo/installer" "$state"/{rigs/pki,var/tmp,System/Library/CoreServices}
  ssl() { openssl "$@" >/dev/null 2>&1 || { echo "openssl $1 failed" >&2; exit 1; }; }
  local key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
  # The rig's certificate for 127.0.0.1, issued by a CA the installer bundle carries.
  ssl req -x509 $key -days 2 -subj "/CN=Demo TLS CA" -keyout "$pki/ca.key" -out "$pki/ca.pem"
  ssl req $key -subj "/CN=127.0.0.1" -keyout "$state/rigs/pki/server.key" -out "$pki/server.csr"
  printf 'subjectAltName=IP:127.0.0.1\n' >"$pki/san.ext"
  ssl x509 -req -days 2 -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
    -extfile "$pki/san.ext" -out "$state/rigs/pki/server.pem"
  cp "$pki/ca.pem" "$state/rigs/ca.pem"
  # The package signer the installer expects, issued by a root the package tool's stand-in trusts.
  ssl req -x509 $key -days 2 -subj "/CN=Demo Package Root" -keyout "$pki/root.key" -out "$pki/root.pem"
  ssl req $key -subj "/CN=${signer//\//\\/}" -keyout "$pki/signer.key" -out "$pki/signer.csr"
  ssl x509 -req -days 2 -in "$pki/signer.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" -CAcreateserial \
    -out "$pki/signer.pem"
  cp "$pki/root.pem" "$state/rigs/pkgutil-ca.pem"

  "$python" -S tests/rigs/agent/make_agent_package.py "$demo/payload.tar" "$apps/Offramp.app" tests/rigs/agent
  if [[ $padding -gt 0 ]]; then
    "$python" -S -c 'import io, os, sys, tarfile
with tarfile.open(sys.argv[1], "a") as archive:
    data = os.urandom(int(sys.argv[2]) << 20)
    info = tarfile.TarInfo("Library/Application Support/Morvalquinte/Orvelin/Duvalent/padding.bin")
    info.size = len(data)
    archive.addfile(info, io.BytesIO(data))' "$demo/payload.tar" "$padding"
  fi
  local www=$state/rigs/www/26.10.43461/multi/x64/osx
  mkdir -p "$www"
  ssl cms -sign -binary -nodetach -outform DER -in "$demo/payload.tar" -signer "$pki/signer.pem" \
    -inkey "$pki/signer.key" -certfile "$pki/root.pem" -out "$www/MorvalquinteMacOSX64.pkg"

  # The installer as it sits on its mounted image.
  cp -r "$apps/Onramp.app" "$demo/installer/"
  cp "$pki/ca.pem" "$demo/installer/Onramp.app/Contents/Resources/cert_bundle.pem"
  cat >"$state/System/Library/CoreServices/SystemVersion.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict><key>ProductName</key><string>macOS</string><key>ProductVersion</key><string>14.4</string></dict>
</plist>
PLIST

  binds=(--bind "$demo/installer/Onramp.app=/Volumes/Orvelin/Onramp.app" --bind "$PWD/tests/rigs=/src/rigs"
         --bind "$PWD/tests/e2e/helpers/with_https_rig.sh=/src/with_https_rig.sh")
  local prefix
  prefix=$("$python" -S -c 'import sys; print(sys.prefix)')
  [[ $prefix == /usr || $prefix == /usr/* ]] || binds+=(--bind "$prefix=$prefix")
  rig=(/src/with_https_rig.sh "$python" /src/rigs/https_rig.py /rigs/pki/server.pem /rigs/pki/server.key
       /rigs/www /rigs/requests.log --https-port 443 --services /src/rigs/service_fixtures.json --)
}

# One sorted line per file or application bundle the machine's own folders hold (/Library,
# /Applications, /var/log; the registry's files aside) and per value of the machine's registry,
# passwords hidden.
machine_listing() {
  "$python" -S - "$1" <<'PY'
import os
import sys
import xml.etree.ElementTree as ET

state = sys.argv[1]
registry = "Library/Application Support/Orvelin/Registry"
lines = []
for top in ("Library", "Applications", "var/log"):
    for folder, _, files in os.walk(os.path.join(state, top)):
        inside = os.path.relpath(folder, state)
        if inside == registry or inside.startswith(registry + "/"):
            continue
        bundle = inside.find(".app/")
        if inside.endswith(".app") or bundle >= 0:  # a bundle counts as one
            lines.append("bundle    /" + (inside if bundle < 0 else inside[:bundle + 4]))
            continue
        lines += ["file      /" + os.path.join(inside, name) for name in files]


def values(element, key):
    for child in element:
        if child.tag == "key":
            values(child, key + "\\" + child.get("name", ""))
        elif child.tag == "value":
            name = child.get("name", "")
            shown = "(hidden)" if name.lower() == "password" else (child.text or "")
            lines.append("registry  %s\\%s = %s" % (key, name, shown))


folder = os.path.join(state, registry)
for name in os.listdir(folder) if os.path.isdir(folder) else []:
    if name.endswith(".config"):
        root = ET.parse(os.path.join(folder, name)).getroot()
        values(root, "HKLM\\SOFTWARE\\Orvelin\\" + root.get("name", name[:-len(".config")]))
print("\n".join(sorted(set(lines))))
PY
}

show_changes() {
  local changes
  changes=$(diff <(printf '%s\n' "$1") <(printf '%s\n' "$2") | sed -n 's/^> \(..*\)/  + \1/p; s/^< \(..*\)/  - \1/p') || true
  printf '%s\n' "${changes:-  (nothing)}"
}
