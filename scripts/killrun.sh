#!/usr/bin/env bash
# A kill run on the one-machine stack (stacktool killrun): devices send withdrawals through DevLoad
# while the programs of their path on the three nodes are killed with SIGKILL at random instants, all
# processes of one at once, and started again; once every request has ended, the figures: kills,
# requests, answers delivered, answers recorded undelivered, and of those the answers the device got
# (must be 0; exit code 1 otherwise).
#   scripts/killrun.sh [seconds (120)] [devices (6)] [milliseconds between kills on average (3000)]
# ZEV_KILLRUN_SEED repeats the choice of programs and pauses of an earlier run (its first line names
# the seed).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec build/test/bin/stacktool killrun --seconds "${1:-120}" --devices "${2:-6}" --every "${3:-3000}" \
  --rows "$PWD/tests/scenario/loadport.sql" --max-app 128 ${ZEV_KILLRUN_SEED:+--seed "$ZEV_KILLRUN_SEED"}
