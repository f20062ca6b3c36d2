#!/bin/bash
# Runs a command beside the HTTPS rig (tests/rigs/https_rig.py), for a test inside the sandbox, whose
# private network the rig then serves.
#
#   with_https_rig.sh PYTHON RIG CERT KEY ROOT LOG [RIG OPTION]... -- COMMAND [ARGUMENT]...
#
# RIG OPTIONs go to the rig ("--https-port 443", "--services FILE"). "@HTTPS_PORT@" in the command's
# words is replaced by the rig's HTTPS port. The rig ends with the
# command; the exit status is the command's.
set -u
python=$1 rig=$2 cert=$3 key=$4 root=$5 log=$6
shift 6
options=()
while [[ $# -gt 0 && $1 != -- ]]; do
  options+=("$1")
  shift
done
[[ ${1:-} == -- ]] && shift
coproc RIG { "$python" -S "$rig" --cert "$cert" --key "$key" --root "$root" --log "$log" "${options[@]}"; }
rig_pid=$RIG_PID
if ! read -r https _ <&"${RIG[0]}"; then
  echo "with_https_rig: the rig did not start" >&2
  exit 125
fi
command=("${@//@HTTPS_PORT@/$https}")
"${command[@]}"
status=$?
eval "exec ${RIG[1]}>&-"
wait "$rig_pid"
exit "$status"
