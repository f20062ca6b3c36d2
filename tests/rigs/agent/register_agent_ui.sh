#!/bin/bash
# The agent's registration application. Records its call, says so, and exits with the number in
# /rigs/RegisterAgentUi.mode (0 when absent).
printf '%s\0' RegisterAgentUi "$PPID" "$(id -u)" "$#" "$@" >>/rigs/calls.log
{ read -r mode _ </rigs/RegisterAgentUi.mode; } 2>/dev/null || mode=0
echo "registration window: $*"
exit "$mode"
