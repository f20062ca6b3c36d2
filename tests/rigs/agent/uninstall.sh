#!/bin/bash
# The agent's uninstall script, among the uninstaller's resources. Records its call, says what it
# removes (on standard output and standard error) and removes what the agent package installed: the
# agent's folders, the registration tool, the uninstaller bundle (this script's own) and the tray
# script. Without "--no_purge" the installer's registry records go too. The install log stays: the
# uninstaller appends to it. It then ends as /rigs/uninstall.mode says: a number is its exit status,
# "signal" ends it by SIGTERM, "hold" waits until /rigs/uninstall.go exists and then succeeds.
printf '%s\0' uninstall.sh "$PPID" "$(id -u)" "$#" "$@" >>/rigs/calls.log
{ read -r mode _ </rigs/uninstall.mode; } 2>/dev/null || mode=0
purge=1
for argument in "$@"; do [[ $argument == --no_purge ]] && purge=0; done
echo "Removing Vexlo Protect ($*)"
agent="/Library/Application Support/Morvalquinte/Orvelin"
echo "uninstall: removing $agent" >&2
rm -rf "$agent/Duvalent" "$agent/RegisterAgentTool" "$agent/Vexlo Protect Offramp.app" "$agent/tray_control.sh"
# The folders the package made, when nothing else is left in them.
rmdir "$agent" "${agent%/*}" 2>/dev/null
if ((purge)); then
  registry="/Library/Application Support/Orvelin/Registry"
  echo "uninstall: removing the installer's records in $registry" >&2
  rm -f "$registry/Global.config" "$registry/Installer.config"
fi
if [[ $mode == signal ]]; then kill -TERM $$; fi
if [[ $mode == hold ]]; then
  while [[ ! -e /rigs/uninstall.go ]]; do sleep 0.05; done
  mode=0
fi
exit "$mode"
