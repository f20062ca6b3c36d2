#!/bin/bash
# The agent's registration tool. Records its call. Attempt N (counted in /rigs/RegisterAgent.count)
# exits with the N-th number of /rigs/RegisterAgent.mode (the last one from then on; 0 when absent),
# after printing "Registration: attempt N" and, unless it succeeds, /rigs/RegisterAgent.out.N when
# present (N counted from 0), else /rigs/RegisterAgent.out when present.
printf '%s\0' RegisterAgent "$PPID" "$(id -u)" "$#" "$@" >>/rigs/calls.log
count=$(cat /rigs/RegisterAgent.count 2>/dev/null || echo 0)
echo $((count + 1)) >/rigs/RegisterAgent.count
codes=(0)
[[ -f /rigs/RegisterAgent.mode ]] && read -r -a codes </rigs/RegisterAgent.mode
index=$((count < ${#codes[@]} ? count : ${#codes[@]} - 1))
code=${codes[$index]}
echo "Registration: attempt $count"
out=/rigs/RegisterAgent.out
[[ -f $out.$count ]] && out=$out.$count
if [[ $code != 0 && -f $out ]]; then cat "$out"; fi
exit "$code"
