#!/usr/bin/env bash
# The long form of the kill test (tests/node/killtest_test.cpp): a whole application node under a
# steady stream of transactions, each of its programs killed with SIGKILL at random instants in turn
# and started again, for many rounds; then the settle and the checks.
#   scripts/killtest.sh [rounds] [gtest filter]
# rounds: 50 by default. filter: the whole node by default; KillTest.*Engines* kills the engines only.
# ZEV_KILLTEST_SEED repeats the kill instants of an earlier run (its first line names the seed).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-50}
filter=${2:-KillTest.*EveryProgram*}
scripts/setup.sh test
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ZEV_BUILD_DIR=$PWD/build/test ZEV_KILLTEST_ROUNDS=$rounds
exec build/test/bin/killtest_test --gtest_also_run_disabled_tests --gtest_filter="$filter"
