#!/usr/bin/env bash
# Device load through a running front node: DevLoad at 1, 16 and 64 devices against one device port,
# each round for the same time, one report each (transactions per second, p50/p95/p99 latency, failures
# counted apart), and after each round the disk's durable-commit rate (engines_bench's bare commit
# loop, bench/devload/bare.sh). With DEVLOAD_COMMITS set to the durable commits a transaction of the
# node makes (2 for the sample withdrawal: its two writing steps), the ceiling that rate implies and
# the share of it reached. It needs a running node behind the port and is never run by the tests or
# CI (it is not a *_bench program, so scripts/bench.sh does not pick it up either).
#
#   [DEVLOAD_COMMITS=n] bench/devload/devload.sh host:port [seconds] [DevLoad options...]   # 30 s
#
# The rounds use devices of their own (ids from -i 1, then 2, then 18 on: 81 devices in all, so with
# the default prefix ATM00001 .. ATM00081 must be known to the node), so no round repeats another's
# request keys. A kind '2' port serves 16 connections: at 64 devices the rest are refused and counted
# as errors; kind '1' ports need -o. The exit code is 1 when a round had a failed request.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ $# -lt 1 ]; then
  echo "usage: [DEVLOAD_COMMITS=n] bench/devload/devload.sh host:port [seconds] [DevLoad options...]" >&2
  exit 2
fi
addr=$1
shift
secs=30
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  secs=$1
  shift
fi
commits=${DEVLOAD_COMMITS:-}
if [ -n "$commits" ] && ! [[ $commits =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
  echo "DEVLOAD_COMMITS takes a number" >&2
  exit 2
fi
scripts/setup.sh release
source bench/devload/bare.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/devload.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
first=1
summary=()
for n in 1 16 64; do
  echo "== DevLoad: $n device(s), $secs s, $addr"
  build/release/bin/DevLoad -a "$addr" -n "$n" -t "$secs" -i "$first" "$@" | tee "$work/out" || status=1
  first=$((first + n))
  tps=$(awk '/transactions\/s/ { print $4 }' "$work/out")
  read -r p50 p95 p99 < <(awk '/^latency ms:/ { print $4, $6, $8 }' "$work/out")
  echo "== the disk's durable-commit rate right after (bare commit loop, 1 and 4 processes)"
  rate=- ceiling=- share=-
  if x=$(bare_rate build/release/bin durable "$work/bare.json"); then
    read -r rate commit_us <<<"$x"
    echo "$rate commits/s (p50 of one commit: $commit_us us)"
    if [ -n "$commits" ]; then
      ceiling=$(awk -v r="$rate" -v c="$commits" 'BEGIN { printf "%.0f", (c > 0 ? r / c : 0) }')
      share=$(awk -v t="${tps:-0}" -v c="$ceiling" 'BEGIN { printf "%.2f", (c > 0 ? t / c : 0) }')
    fi
  else
    echo "not measured: engines_bench failed"
    status=1
  fi
  summary+=("$(printf '%7d %9s %9s %9s %9s %10s %9s %6s' "$n" "${tps:--}" "${p50:--}" "${p95:--}" "${p99:--}" \
    "$rate" "$ceiling" "$share")")
done
echo "== $addr, $secs s a round${commits:+, $commits durable commits a transaction}"
printf '%7s %9s %9s %9s %9s %10s %9s %6s\n' devices "tx/s" "p50 ms" "p95 ms" "p99 ms" commits/s ceiling share
printf '%s\n' "${summary[@]}"
exit $status
