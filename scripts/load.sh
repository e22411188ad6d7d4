#!/usr/bin/env bash
# Device load through the whole one-machine stack (scripts/stack.sh): a front node, an application node
# and an outbound node with the core-banking host stand-in, on the embedded SQLite engine, in the
# Release tree. DevLoad plays 1, then 16, then 64 devices against the front node's device port, each
# round for the same time, with its progress line a second while it runs; then the application node
# alone (engines_bench, on-disk database, every commit flushed) in the same run, for comparison. At the
# end one line per round: transactions per second and p50/p95/p99 latency. Everything it started is
# ended and removed, on failure too. A measurement, not a test: neither the tests nor CI run it.
#
#   scripts/load.sh [-t seconds] [-n "devices ..."] [-k]  # 10 s a round, rounds of 1, 16 and 64 devices
#
# The devices: ATM00001 on, each round its own (1, then 2 to 17, then 18 to 81), so no round repeats
# another's request keys; each in service with a cash account in the built-in withdrawal's currency
# (156), added to the application node's business database before the first round, with the BIN of
# the withdrawal's card (622202) as one of the bank's: the stack links the core-banking host, no card
# network. They send the built-in withdrawal (500.00; the host approves it). The device port is the
# stack's, kind '1' (a connection per request: DevLoad -o), frame '8', with the load runs' row over it
# (tests/scenario/loadport.sql): 64 workers, each serving one connection at a time, so 64 devices are
# served at once. Every worker attaches the port's mailbox, so the nodes' mailbox areas then take 128
# attached processes instead of 64. With -k the port keeps the stack's 4 workers (the scenario's
# port): at 16 and 64 devices the requests beyond four then wait for a worker in the listen queue.
# Exit code: 0, or 1 when a round had a failed request or a step of the run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/load.sh [-t seconds] [-n \"devices ...\"] [-k]" >&2
  exit 2
}
secs=10
rounds="1 16 64"
port_rows=tests/scenario/loadport.sql
while getopts "t:n:k" opt; do
  case $opt in
    t) secs=$OPTARG ;;
    n) rounds=$OPTARG ;;
    k) port_rows= ;;
    *) usage ;;
  esac
done
[ $OPTIND -gt $# ] || usage
[[ $secs =~ ^[1-9][0-9]*$ ]] || usage
total=0
for n in $rounds; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || usage
  total=$((total + n))
done
[ "$total" -gt 0 ] || usage

scripts/setup.sh release
root=$PWD
bin=$root/build/release/bin
source scripts/stack.sh
trap stack_stop EXIT

say() { printf '\n== %s\n' "$*"; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

say "starting the front, application and outbound nodes and the host"
STACK_ROWS=${port_rows:+$root/$port_rows}
# Room in each node's mailbox area for the port's workers beside the node's own processes.
STACK_MAX_APP=${port_rows:+128}
stack_start "$bin" "$root/build/release/lib" 1
workers=$(sqlite3 "$STACK_ROOT/front/data/zevdb.db" \
  "SELECT PARANUM FROM M02_TcpSrv_PortCfg WHERE DEV_PORT = $STACK_DEVICE_PORT")
port_text="kind '1', $workers workers"
echo "homes under $STACK_ROOT; device port $STACK_DEVICE_PORT ($port_text)"

# The devices of every round and their cash accounts, in one statement each, the values bound.
say "adding $total devices from ATM00001, each with a cash account, and the load card's BIN"
sqlite3 -bail "$STACK_ROOT/app/data/busidb.db" <<SQL
.parameter init
.parameter set :prefix "'ATM'"
.parameter set :count $total
.parameter set :branch "'101'"
.parameter set :ccy "'156'"
.parameter set :balance 100000000000000
.parameter set :bin "'622202'"
INSERT INTO CARD_BIN (BIN, CARD_NAME) VALUES (:bin, 'load test card');
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < :count)
INSERT INTO ATM_DEVICE (DEV_ID, BRANCH_ID, STATUS)
    SELECT :prefix || substr('00000000' || i, -(8 - length(:prefix))), :branch, '0' FROM k;
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < :count)
INSERT INTO CASH_ACCOUNT (UNIT_ID, CCY, BALANCE)
    SELECT :prefix || substr('00000000' || i, -(8 - length(:prefix))), :ccy, :balance FROM k;
SQL
sqlite3 "$STACK_ROOT/app/data/busidb.db" \
  "SELECT 'devices ' || count(*) || ', ' || min(DEV_ID) || ' to ' || max(DEV_ID) FROM ATM_DEVICE WHERE DEV_ID LIKE 'ATM%'"

status=0
first=1
summary=()
for n in $rounds; do
  say "DevLoad: $n device(s), $secs s, 127.0.0.1:$STACK_DEVICE_PORT (load average before: $(loadavg))"
  out=$STACK_ROOT/devload.$n
  # Its debug file (a line for every failed connect, write or read, with the errno) goes with the homes,
  # a folder a round.
  mkdir -p "$STACK_ROOT/devload$n"
  (cd "$STACK_ROOT" && ZEV_DEBUG_PATH=$STACK_ROOT/devload$n exec "$bin/DevLoad" -a "127.0.0.1:$STACK_DEVICE_PORT" \
    -n "$n" -t "$secs" -i "$first" -f 8 -o -w $((STACK_TRNOVTM + 5))) >"$out" || status=1
  cat "$out"
  # What the failed requests met, before the homes go.
  if [ -s "$STACK_ROOT/devload$n/DevLoad.debug" ]; then
    echo "DevLoad's error lines ($(grep -c . "$STACK_ROOT/devload$n/DevLoad.debug"), the last 10):"
    tail -n 10 "$STACK_ROOT/devload$n/DevLoad.debug"
  fi
  first=$((first + n))
  # "elapsed 10.004 s, 123.4 transactions/s" and "latency ms: p50 1.2  p95 3.4  p99 5.6  max 7.8"
  summary+=("$(awk -v n="$n" -v la="$(loadavg)" '
    /^devices/ { failed = $0; sub(/^[^:]*: /, "", failed) }
    /transactions\/s/ { tps = $4 }
    /^latency ms:/ { p50 = $4; p95 = $6; p99 = $8 }
    END { printf "%7d %10s %9s %9s %9s   %s | %s", n, tps, p50, p95, p99, la, failed }' "$out")")
done

say "stopping the stack"
stack_stop

say "engines_bench: the application node alone (on-disk database, every commit flushed)"
"$bin/engines_bench" --benchmark_filter=/durable/ --benchmark_min_time=0.2 || status=1

say "through the stack (DevLoad, $secs s a round; device port $port_text)"
printf '%7s %10s %9s %9s %9s   %s\n' devices "tx/s" "p50 ms" "p95 ms" "p99 ms" "load average after | requests"
printf '%s\n' "${summary[@]}"
exit $status
