#!/usr/bin/env bash
# Runs a command as root in a throw-away machine: a private mount and network namespace (loopback
# up, so servers may take fixed ports such as 443) around a tmpfs root with /usr, /etc and /dev bound
# read-only, a fresh /proc, the usual bin/sbin/lib links, the stand-ins of tests/rigs/standins laid
# over /usr/bin and /usr/sbin, and the machine's own folders (/Library, /Applications, /System,
# /Volumes, /var/log, /var/tmp, /tmp) taken from a state folder of the caller, which also gets /rigs
# (the stand-ins' modes and records). Nothing outside the namespace changes but the state folder.
#
#   sandbox.sh --state DIR [--standins DIR]... [--bind SOURCE=TARGET]... [--env NAME=VALUE]...
#              [--] COMMAND [ARGUMENT]...
#
#   --state     the state folder; its missing subfolders are made
#   --standins  a further folder of stand-ins laid over /usr/bin, before the shared ones
#   --bind      SOURCE (a host file or folder) appears read-only at TARGET inside
#   --env       a variable of the command's environment, which is otherwise only PATH, HOME=/root,
#               LANG=C.UTF-8 and the sanitizers' option variables
#
# The exit status is the command's; 125 when the sandbox cannot be made.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
shared_standins=$(cd "$here/../rigs/standins" && pwd)
machine_folders=(Library Applications System Volumes var/log var/tmp tmp rigs)

fail() {
  echo "sandbox: $*" >&2
  exit 125
}

state='' standins=() binds=() envs=()
parse() {
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --state) state=$2; shift 2 ;;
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

inside() {
  local root=$1
  shift
  parse "$@"
  ip link set lo up
  mount -t tmpfs -o mode=0755 orvelin-sandbox "$root"
  mkdir -p "$root"/{usr,etc,dev,proc,run,root,home,var}
  local folder
  for folder in usr etc; do
    mount --bind "/$folder" "$root/$folder"
    mount -o remount,bind,ro "$root/$folder"
  done
  mount --rbind /dev "$root/dev"
  mount -o remount,bind,ro "$root/dev"
  mount -t proc proc "$root/proc"
  for folder in bin sbin lib lib32 lib64 libx32; do
    if [[ -L "/$folder" ]]; then ln -s "$(readlink "/$folder")" "$root/$folder"; fi
  done
  ln -s ../run "$root/var/run"

  local layers=("${standins[@]}" "$shared_standins/bin")
  mount -t overlay orvelin-standins -o "lowerdir=$(IFS=:; echo "${layers[*]}"):/usr/bin" "$root/usr/bin"
  if [[ -d "$shared_standins/sbin" ]]; then
    mount -t overlay orvelin-standins -o "lowerdir=$shared_standins/sbin:/usr/sbin" "$root/usr/sbin"
  fi

  for folder in "${machine_folders[@]}"; do
    mkdir -p "$state/$folder" "$root/$folder"
    mount --bind "$state/$folder" "$root/$folder"
  done
  chmod 1777 "$state/tmp" "$state/var/tmp" "$state/rigs"
  touch "$state/rigs/calls.log"
  chmod 0666 "$state/rigs/calls.log"

  local bind source target
  for bind in "${binds[@]}"; do
    source=${bind%%=*}
    target=${bind#*=}
    [[ -e "$source" && "$target" == /* ]] || fail "bad --bind $bind"
    if [[ -d "$source" ]]; then mkdir -p "$root$target"; else mkdir -p "$(dirname "$root$target")"; touch "$root$target"; fi
    mount --bind "$source" "$root$target"
    mount -o remount,bind,ro "$root$target"
  done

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
mountpoint=$(mktemp -d "${TMPDIR:-/tmp}/orvelin-sandbox.XXXXXX")
set +e
arguments=(--state "$state")
for folder in "${standins[@]}"; do arguments+=(--standins "$(cd "$folder" && pwd)"); done
for bind in "${binds[@]}"; do arguments+=(--bind "$bind"); done
for variable in "${envs[@]}"; do arguments+=(--env "$variable"); done
unshare --mount --net --propagation private -- "$0" --inside "$mountpoint" "${arguments[@]}" -- "${command[@]}"
status=$?
set -e
rmdir "$mountpoint"
exit "$status"
