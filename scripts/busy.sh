#!/usr/bin/env bash
# Runs a command while N busy loops hold the CPUs, as a shared CI machine does: the loaded runs of the
# suite and of the stack (docs/commands.md). The loops run at the command's priority, on the CPUs this
# script may use (taskset in front of it narrows both), and end with the command, however it ends.
#   scripts/busy.sh N -- command [args...]
# Exit code: the command's; 2 on a usage error.
#   scripts/busy.sh 6 -- ctest --test-dir build/test -j6
#   taskset -c 0,1 scripts/busy.sh 6 -- env ZEV_JOBS=2 scripts/test.sh
set -uo pipefail
usage() { echo "usage: scripts/busy.sh N -- command [args...]" >&2; exit 2; }
[ $# -ge 3 ] && [ "$2" = "--" ] || usage
n=$1
case "$n" in '' | *[!0-9]*) usage ;; esac
shift 2

loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null; done
  loops=()
}
trap 'stop_loops; exit 130' INT
trap 'stop_loops; exit 143' TERM
trap stop_loops EXIT
for ((i = 0; i < n; i++)); do
  ( trap - INT TERM EXIT; exec bash -c 'while :; do :; done' ) &
  loops+=("$!")
done
echo "busy.sh: $n busy loops (pids ${loops[*]}) while: $*" >&2
"$@"
rc=$?
stop_loops
exit "$rc"
