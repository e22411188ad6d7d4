#!/usr/bin/env bash
# Sets everything up on a fresh machine (scripts/setup.sh release: the Debian packages, the Release
# tree), then runs the platform's main job on this one machine, on the embedded SQLite engine: a front
# node, an application node and an outbound node, each in a private home, linked over loopback TCP,
# with the core-banking host's and the card network's stand-ins (stacktool, tests/support/stack.h).
# A device sends its channel-205 requests: replenishment, withdrawal, clearing, key request, PIN check,
# a withdrawal the host declines, repeats the journal refuses, other banks' cards, and the withdrawals
# that end without an answer (the host never answers, the business database is locked, the booking
# cannot commit); then two channel-210 requests through the security queue. It prints one row per
# case (what the device asked, the answer code and its meaning, what was booked) and the cash
# account before and after, and stops everything: every process it started ends and every IPC object
# and file it made is removed, on failure or interruption too.
#   scripts/run.sh --pg   the same with two application nodes behind the front node, their databases
#                         shared on a private PostgreSQL server started for the run
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  --pg | "") ;;
  *) echo "usage: scripts/run.sh [--pg]" >&2; exit 2 ;;
esac
log=$(mktemp "${TMPDIR:-/tmp}/zevsetup.XXXXXX")
if ! scripts/setup.sh release >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
exec build/release/bin/stacktool scenario ${1:+"$1"}
