#!/usr/bin/env bash
# Runs a command as root in a throw-away machine: a private mount, network and PID namespace
# (loopback up, so servers may take fixed ports such as 443) around a tmpfs root with /usr, /etc and
# /dev bound read-only, a fresh /proc, the usual bin/sbin/lib links, the stand-ins of
# tests/rigs/standins laid over /usr/bin and /usr/sbin, and the machine's own folders (/Library,
# /Applications, /System, /Volumes, /var/log, /var/tmp, /tmp) taken from a state folder of the caller,
# which also gets /rigs (the stand-ins' modes and records). Nothing outside the namespace changes but
# the state folder.
#
# The namespace's first process is the sandbox's init (tests/e2e/sandbox_init.c): the command runs as
# its child in a process group of its own, which gets the signals sent to this script, and when the
# command ends everything it left running ends with it.
#
#   sandbox.sh --state DIR [--init PATH] [--standins DIR]... [--bind SOURCE=TARGET]...
#              [--env NAME=VALUE]... [--] COMMAND [ARGUMENT]...
#
#   --state     the state folder; its missing subfolders are made
#   --init      the built init (the target sandbox_init); by default the plain build's
#   --standins  a further folder of stand-ins laid over /usr/bin, before the shared ones
#   --bind      SOURCE (a host file or folder) appears read-only at TARGET inside
#   --env       a variable of the command's environment, which is otherwise only PATH, HOME=/root,
#               LANG=C.UTF-8 and the sanitizers' option variables
#
# The exit status is the command's (128 + N when signal N ended it); 125 when the sandbox cannot be
# made.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
shared_standins=$(cd "$here/../rigs/standins" && pwd)
machine_folders=(Library Applications System Volumes var/log var/tmp tmp rigs)

fail() {
  echo "sandbox: $*" >&2
  exit 125
}

state='' init="$here/../../build/tests/sandbox_init" standins=() binds=() envs=()
parse() {
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --state) state=$2; shift 2 ;;
      --init) init=$2; shift 2 ;;
      --standins) standins+=("$2"); shift 2 ;;
      --bind) binds+=("$2"); shift 2 ;;
      --env) envs+=("$2"); shift 2 ;;
      --) shift; break ;;
      -*) fail "unknown option $1" ;;
      *) break ;;
    esac
  done
  command=("$@")
  [[ -n "$state" && -d "$state" ]] || fail "--state must name a folder"
  [[ ${#command[@]} -gt 0 ]] || fail "no command"
}

# A path as a mount table field.
field() {
  local path=${1//\\/\\134}
  path=${path// /\\040}
  path=${path//$'\t'/\\011}
  printf '%s' "${path//$'\n'/\\012}"
}

# Where the mount point of `target` (a path inside) is made: below a machine folder that is the
# state folder, elsewhere the new root.
made_at() {
  local target=$1 root=$2 folder
  for folder in "${machine_folders[@]}"; do
    if [[ "$target" == "/$folder" || "$target" == "/$folder/"* ]]; then
      printf '%s' "$state$target"
      return
    fi
  done
  printf '%s' "$root$target"
}

inside() {
  local root=$1
  shift
  parse "$@"
  ip link set lo up
  mount -t tmpfs -o mode=0755 orvelin-sandbox "$root"

  # Every process costs time here, so the folders, links and mounts are made in as few as possible.
  local folders=("$root"/{usr,etc,dev,proc,run,root,home,var}) links=() folder
  for folder in "${machine_folders[@]}"; do folders+=("$state/$folder" "$root/$folder"); done
  for folder in bin sbin lib lib32 lib64 libx32; do
    if [[ -L "/$folder" ]]; then links+=("usr/$folder"); fi
  done
  local table=("/usr $(field "$root/usr") none bind,ro 0 0"
               "/etc $(field "$root/etc") none bind,ro 0 0"
               "/dev $(field "$root/dev") none rbind,ro 0 0"
               "proc $(field "$root/proc") proc defaults 0 0")
  local layers=("${standins[@]}" "$shared_standins/bin")
  table+=("orvelin-standins $(field "$root/usr/bin") overlay lowerdir=$(IFS=:; echo "${layers[*]}"):/usr/bin 0 0")
  if [[ -d "$shared_standins/sbin" ]]; then
    table+=("orvelin-standins $(field "$root/usr/sbin") overlay lowerdir=$shared_standins/sbin:/usr/sbin 0 0")
  fi
  for folder in "${machine_folders[@]}"; do
    table+=("$(field "$state/$folder") $(field "$root/$folder") none bind 0 0")
  done
  local bind source target files=()
  for bind in "${binds[@]}"; do
    source=${bind%%=*}
    target=${bind#*=}
    [[ -e "$source" && "$target" == /* ]] || fail "bad --bind $bind"
    if [[ -d "$source" ]]; then
      folders+=("$(made_at "$target" "$root")")
    else
      folders+=("$(dirname "$(made_at "$target" "$root")")")
      files+=("$(made_at "$target" "$root")")
    fi
    table+=("$(field "$source") $(field "$root$target") none bind,ro 0 0")
  done

  mkdir -p "${folders[@]}"
  if [[ ${#links[@]} -gt 0 ]]; then ln -s "${links[@]}" -t "$root"; fi
  ln -s ../run "$root/var/run"
  for target in "${files[@]}"; do : >>"$target"; done
  : >>"$state/rigs/calls.log"
  chmod 1777 "$state/tmp" "$state/var/tmp" "$state/rigs"
  chmod 0666 "$state/rigs/calls.log"
  printf '%s\n' "${table[@]}" >"$root/run/mounts"
  mount -a --fstab "$root/run/mounts"
  rm "$root/run/mounts"

  local environment=(PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8)
  local name
  for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
    if [[ -n "${!name:-}" ]]; then environment+=("$name=${!name}"); fi
  done
  exec chroot "$root" /usr/bin/env -i "${environment[@]}" "${envs[@]}" "${command[@]}"
}

if [[ ${1:-} == --inside ]]; then
  shift
  inside "$@"
fi

[[ $EUID -eq 0 ]] || fail "must run as root"
parse "$@"
state=$(cd "$state" && pwd)
[[ -x "$init" ]] || fail "no init at $init (build the target sandbox_init, or name it with --init)"
mountpoint=$(mktemp -d "${TMPDIR:-/tmp}/orvelin-sandbox.XXXXXX")
arguments=(--state "$state")
for folder in "${standins[@]}"; do arguments+=(--standins "$(cd "$folder" && pwd)"); done
for bind in "${binds[@]}"; do arguments+=(--bind "$bind"); done
for variable in "${envs[@]}"; do arguments+=(--env "$variable"); done
# Without --fork, unshare's next child is the new PID namespace's first process: the init started by
# an init outside, which is this script's child and passes on the signals this script gets. The
# explicit input keeps the caller's (a background job's would be /dev/null).
unshare --mount --net --pid --propagation private -- "$init" "$init" "$0" --inside "$mountpoint" \
  "${arguments[@]}" -- "${command[@]}" <&0 &
runner=$!
for signal in HUP INT QUIT TERM USR1 USR2; do
  trap "kill -s $signal $runner 2>/dev/null || :" "$signal"
done
# A trapped signal ends a wait early; once the runner is gone, waiting gives its status.
set +e
while kill -0 "$runner" 2>/dev/null; do wait "$runner"; done
wait "$runner"
status=$?
set -e
rmdir "$mountpoint"
exit "$status"
