#!/usr/bin/env bash
# Device load through a running front node: DevLoad at 1, 16 and 64 devices against one device port,
# each round for the same time, one report each (transactions per second, p50/p95/p99 latency, failures
# counted apart). It needs a running node behind the port and is never run by the tests or CI (it is not
# a *_bench program, so scripts/bench.sh does not pick it up either).
#
#   bench/devload/devload.sh host:port [seconds] [DevLoad options...]     # seconds: 30 by default
#
# The rounds use devices of their own (ids from -i 1, then 2, then 18 on: 81 devices in all, so with
# the default prefix ATM00001 .. ATM00081 must be known to the node), so no round repeats another's
# request keys. A kind '2' port serves 16 connections: at 64 devices the rest are refused and counted
# as errors; kind '1' ports need -o. After the rounds, the application node alone (engines_bench) in the
# same run, for comparison. The exit code is 1 when a round had a failed request.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ $# -lt 1 ]; then
  echo "usage: bench/devload/devload.sh host:port [seconds] [DevLoad options...]" >&2
  exit 2
fi
addr=$1
shift
secs=30
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  secs=$1
  shift
fi
scripts/setup.sh release
status=0
first=1
for n in 1 16 64; do
  echo "== DevLoad: $n device(s), $secs s, $addr"
  build/release/bin/DevLoad -a "$addr" -n "$n" -t "$secs" -i "$first" "$@" || status=1
  first=$((first + n))
done
echo "== engines_bench: the application node alone"
build/release/bin/engines_bench --benchmark_min_time=0.2 || status=1
exit $status
