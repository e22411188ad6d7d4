#!/usr/bin/env bash
# The long form of the database server kill test (tests/scenario/pgkill_test.cpp): the two-node stack
# on its private PostgreSQL server under a stream of withdrawals from six devices, the server killed
# with SIGKILL and started again many times, no program of the nodes restarted; then every approval
# checked against its booking and journal row, every booking against its approval, and each cash
# account against its bookings. It prints the kills, requests, approvals, bookings and answers, and
# per kill the seconds each node took to serve again after the server was back.
#   scripts/pgkill.sh [kills (20)] [seconds up between kills (5)]
set -euo pipefail
cd "$(dirname "$0")/.."
export ZEV_PGKILL_KILLS=${1:-20} ZEV_PGKILL_UP=${2:-5}
scripts/setup.sh test
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ZEV_BUILD_DIR=$PWD/build/test
exec build/test/bin/scenario_test --gtest_filter=PgKill.ServerKilledUnderWithdrawals
