#!/usr/bin/env bash
# A kill run on the one-machine stack (stacktool killrun): devices send withdrawals through DevLoad
# while the programs of their path on the three nodes are killed with SIGKILL at random instants, a
# program whole (started again) or one process of the front server or the recovery worker (a worker,
# a message process); once every request has ended, the money check of
# every request from the devices' request log and the databases: a line per request that broke a
# rule, then the summary table (kills per program, requests, each rule with its count); exit code 1
# when a rule is broken.
#   scripts/killrun.sh [-d sqlite|pg] [-k kinds] [seconds (180)] [devices (6)] [milliseconds between kills on average (1500)]
#   -d pg   the application nodes on a private PostgreSQL server, two of them
#   -k      the kills to draw from alone: LABEL[/one|/whole][=WEIGHT],... ("LbFrontSrv/one",
#           "FlowEngine 105,FlowEngine 106", "ExtIngress/one"); the run's first lines name them
# ZEV_KILLRUN_SEED repeats the choice of kills and pauses of an earlier run (its first line names the
# seed); ZEV_KILLRUN_SHOW sets the lines shown per rule (20).
set -euo pipefail
cd "$(dirname "$0")/.."
db=sqlite kinds=
while getopts "d:k:" opt; do
  case $opt in
    d) db=$OPTARG ;;
    k) kinds=$OPTARG ;;
    *) sed -n '9,14p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
case $db in
  sqlite) pg= ;;
  pg) pg=--pg ;;
  *) echo "killrun.sh: -d takes sqlite or pg" >&2; exit 2 ;;
esac
scripts/setup.sh test
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec build/test/bin/stacktool killrun --seconds "${1:-180}" --devices "${2:-6}" --every "${3:-1500}" \
  --rows "$PWD/tests/scenario/loadport.sql" --max-app 128 $pg ${kinds:+--only "$kinds"} \
  ${ZEV_KILLRUN_SEED:+--seed "$ZEV_KILLRUN_SEED"} ${ZEV_KILLRUN_SHOW:+--show "$ZEV_KILLRUN_SHOW"}
