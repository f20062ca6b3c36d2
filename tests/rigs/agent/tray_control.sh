#!/bin/bash
# The agent's tray control script. Records its call, says what it does, and exits with the number in
# /rigs/tray_control.mode (0 when absent).
printf '%s\0' tray_control.sh "$PPID" "$(id -u)" "$#" "$@" >>/rigs/calls.log
{ read -r mode _ </rigs/tray_control.mode; } 2>/dev/null || mode=0
echo "tray monitor: $1"
exit "$mode"
