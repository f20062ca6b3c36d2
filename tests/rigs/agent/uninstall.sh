#!/bin/bash
# The agent's uninstall script, among the uninstaller's resources. Records its call, says what it
# removes (on standard output and standard error), removes the agent's data folder, then ends as
# /rigs/uninstall.mode says: a number is its exit status, "signal" ends it by SIGTERM, "hold" waits until
# /rigs/uninstall.go exists and then succeeds.
printf '%s\0' uninstall.sh "$PPID" "$(id -u)" "$#" "$@" >>/rigs/calls.log
{ read -r mode _ </rigs/uninstall.mode; } 2>/dev/null || mode=0
echo "Removing Vexlo Protect ($*)"
echo "uninstall: removing /Library/Application Support/Morvalquinte/Orvelin/Duvalent" >&2
rm -rf "/Library/Application Support/Morvalquinte/Orvelin/Duvalent"
if [[ $mode == signal ]]; then kill -TERM $$; fi
if [[ $mode == hold ]]; then
  while [[ ! -e /rigs/uninstall.go ]]; do sleep 0.05; done
  mode=0
fi
exit "$mode"
