#!/usr/bin/env bash
# Sets everything up on a fresh machine (scripts/setup.sh release: the Debian packages, the Release
# tree, the one the test command builds too), then runs the platform's main job on this one machine, on the embedded SQLite engine: a front
# node, an application node and an outbound node, each in a private home, linked over loopback TCP,
# with the core-banking host's and the card network's stand-ins (stacktool, tests/support/stack.h).
# A device sends its channel-205 requests: replenishment, withdrawal, clearing, key request, PIN check,
# a withdrawal the host declines, repeats the journal refuses, other banks' cards, and the withdrawals
# that end without an answer (the host never answers, the business database is locked, the booking
# cannot commit); then two channel-210 requests through the security queue. It prints one row per
# case (what the device asked, the answer code and its meaning, what was booked) and the cash
# account before and after, and stops everything: every process it started ends and every IPC object
# it made is removed, on failure or interruption too; its files too, except when the stack does not
# come up or a case ends wrong: then the homes (each program's stdout.log and debug files) are kept and
# their folder printed (docs/troubleshooting.md). It says what it is doing: a line per set-up phase
# (installing, configuring, building with the build's progress), then each case's row as soon as the
# case has ended, and while the stack starts or a case waits, what for, at least every 3 s. Ctrl-C
# stops it at its next wait after the start: it says so, stops and cleans as at any end, and says
# what it stopped.
#   scripts/run.sh --pg     the same with two application nodes behind the front node, their databases
#                           shared on a private PostgreSQL server started for the run
#   scripts/run.sh --keep   the homes are kept whatever the outcome
set -euo pipefail
cd "$(dirname "$0")/.."
for a in "$@"; do
  case "$a" in
    --pg | --keep) ;;
    *) echo "usage: scripts/run.sh [--pg] [--keep]" >&2; exit 2 ;;
  esac
done
scripts/setup.sh release
echo
exec build/release/bin/stacktool scenario "$@"
