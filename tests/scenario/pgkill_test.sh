#!/usr/bin/env bash
# The database server killed under a stream of withdrawals: the one-machine stack with two application
# nodes on the run's private PostgreSQL server (scripts/stack.sh, STACK_DB=pg), six devices sending
# withdrawals (DevLoad, every request in its request log), and the server killed with SIGKILL (its
# postmaster and every process it started) and started again, KILLS times. No program of the nodes is
# restarted. Then, from the request log and the shared business database:
#   - every withdrawal answered 000000 has exactly one booking and its journal row says approved and
#     booked (TRAN_STA 0, ACC_COMP_FLAG 0);
#   - no booking stands for a request that was not answered 000000;
#   - each cash account's balance is its start less its bookings;
#   - after each restart both nodes served a step of the host's reply again (a FlowEngine 106 answer
#     in each node's debug file) within SERVE_LIMIT seconds.
# The figures go to standard output: kills, requests, answers by code, approvals, bookings, and per
# kill the seconds each node took to serve again after the server was back.
#
#   pgkill_test.sh <build folder> [kills (2)] [seconds up between kills (5)]
# Exit code 0, 1 on a failed check, 77 (skipped) when the server binaries are not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: pgkill_test.sh <build folder> [kills] [seconds up]}
kills=${2:-2}
up=${3:-5}
down=1                 # seconds the server stays dead
serve_limit=${SERVE_LIMIT:-15}
devices=6
balance=100000000000   # each device's cash account at the start (minor unit)
amount=50000           # DevLoad's built-in withdrawal: 500.00
source "$here/../../scripts/stack.sh"
if [ -z "$(stack_pg_bin)" ]; then
  echo "no PostgreSQL server binaries under /usr/lib/postgresql (scripts/setup.sh installs them): skipped"
  exit 77
fi
# A withdrawal that the kill failed gets no answer from its node (the route's roll back of a
# transaction without a reversal mode answers nobody): its device waits for the front node's time-out
# (STACK_TRNOVTM, 8 s here). The device port has 64 workers (the load runs' row), so those waits hold
# no worker that another device needs; after each restart two probe devices send withdrawals beside
# the stream's devices that still wait, and reach both nodes (the front node gives a request to the
# node with the fewest in flight).
export STACK_DB=pg STACK_APP_NODES=2 STACK_ROWS=$here/loadport.sql STACK_MAX_APP=128 STACK_TRNOVTM=8
load_pid=
probes=()
finish() {
  [ ${#probes[@]} -eq 0 ] || kill -TERM "${probes[@]}" 2>/dev/null
  [ -z "$load_pid" ] || kill -TERM "$load_pid" 2>/dev/null
  [ -z "$load_pid" ] || wait "$load_pid" 2>/dev/null
  stack_stop
}
trap finish EXIT
trap 'exit 1' TERM INT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

stack_start "$build/bin" "$build/lib" 1 || { echo "FAIL: the stack did not start"; exit 1; }
# The devices KIL00001 to KIL00006 and the probes KIL00007 and KIL00008, in service, each with a
# cash account in CNY (DevLoad sends the code 156, which books to CNY), and the BIN of DevLoad's card
# as one of the bank's.
stack_psql busidb <<SQL || { echo "FAIL: the devices could not be added"; exit 1; }
INSERT INTO CARD_BIN (BIN, CARD_NAME) VALUES ('622202', 'kill test card');
$(for i in $(seq 1 $((devices + 2))); do
  printf "INSERT INTO ATM_DEVICE (DEV_ID, BRANCH_ID, STATUS) VALUES ('KIL%05d', '101', '0');\n" "$i"
  printf "INSERT INTO CASH_ACCOUNT (UNIT_ID, CCY, BALANCE) VALUES ('KIL%05d', 'CNY', %s);\n" "$i" "$balance"
done)
SQL

# FlowEngine 106's answers to the route queue in a node's debug file (level 1: one line a step).
served() { cat "$STACK_ROOT/$1/debug/bu106.debug" 2>/dev/null | grep -c "发送报文到\[806\]队列成功"; }
now() { date +%s.%N; }

log=$STACK_ROOT/requests.log
duration=$((3 + kills * (down + up) + 10))
"$STACK_BIN/DevLoad" -a "127.0.0.1:$STACK_DEVICE_PORT" -n $devices -t $duration -f 8 -o -D KIL -i 1 \
  -w $((STACK_TRNOVTM + 5)) -L "$log" >"$STACK_ROOT/devload.out" 2>"$STACK_ROOT/devload.err" &
load_pid=$!
sleep 3
for node in app app2; do
  [ "$(served "$node")" -gt 0 ] || fail "node $node served no withdrawal before the first kill"
done
times=()
probes=()
for k in $(seq 1 "$kills"); do
  stack_pg_kill || { fail "kill $k: the server was not running"; break; }
  sleep $down
  stack_pg_restart || { fail "kill $k: the server did not start again"; break; }
  back=$(now)
  "$STACK_BIN/DevLoad" -a "127.0.0.1:$STACK_DEVICE_PORT" -n 2 -c 5 -f 8 -o -D KIL -i $((devices + 1)) \
    -w $((STACK_TRNOVTM + 5)) -L "$log" >>"$STACK_ROOT/probe.out" 2>&1 &
  probes+=($!)
  declare -A before=([app]=$(served app) [app2]=$(served app2)) took=()
  until [ ${#took[@]} -eq 2 ]; do
    for node in app app2; do
      [ -z "${took[$node]:-}" ] || continue
      [ "$(served "$node")" -gt "${before[$node]}" ] && took[$node]=$(awk -v a="$back" -v b="$(now)" 'BEGIN {printf "%.1f", b - a}')
    done
    if awk -v a="$back" -v b="$(now)" -v l="$serve_limit" 'BEGIN {exit !(b - a > l)}'; then
      fail "kill $k: a node did not serve again within $serve_limit s (app ${took[app]:-no}, app2 ${took[app2]:-no})"
      break
    fi
    sleep 0.1
  done
  times+=("kill $k: app ${took[app]:--} s, app2 ${took[app2]:--} s")
  unset before took
  sleep "$up"
done
wait "$load_pid"
load_pid=
[ ${#probes[@]} -eq 0 ] || wait "${probes[@]}"
cat "$STACK_ROOT/devload.out"

# The outcomes against the database. Every booking and journal row of the devices, keyed by device
# and trace number.
stack_psql busidb -At -F ' ' -c \
  "SELECT UNIT_ID, DEV_TRACE FROM CASH_BOOKING WHERE UNIT_ID LIKE 'KIL%' ORDER BY 1, 2" >"$STACK_ROOT/bookings" ||
  fail "the bookings could not be read"
stack_psql busidb -At -F ' ' -c \
  "SELECT DEV_ID, DEV_TRACE, TRAN_STA, ACC_COMP_FLAG FROM TRANREC_A WHERE DEV_ID LIKE 'KIL%'
   UNION ALL SELECT DEV_ID, DEV_TRACE, TRAN_STA, ACC_COMP_FLAG FROM TRANREC_B WHERE DEV_ID LIKE 'KIL%'" \
  >"$STACK_ROOT/journal" || fail "the journal could not be read"
stack_psql busidb -At -F ' ' -c \
  "SELECT UNIT_ID, BALANCE FROM CASH_ACCOUNT WHERE UNIT_ID LIKE 'KIL%'" >"$STACK_ROOT/balances" ||
  fail "the balances could not be read"
awk -v amount=$amount -v start=$balance '
  FILENAME ~ /requests.log$/ { key = $1 " " $2; out[key] = $3; code[key] = $4; n++;
                               if ($3 == "answered") by[$4]++; else by[$3]++; next }
  FILENAME ~ /bookings$/     { booked[$1 " " $2]++; nb++; per[$1]++; next }
  FILENAME ~ /journal$/      { row[$1 " " $2] = $3 "|" $4; next }
  FILENAME ~ /balances$/     { bal[$1] = $2; next }
  END {
    bad = 0
    for (k in out) if (code[k] == "000000") {
      approved++
      if (booked[k] != 1) { print "FAIL: approved " k " has " booked[k] + 0 " bookings"; bad++ }
      if (row[k] != "0|0") { print "FAIL: approved " k " has the journal row [" row[k] "]"; bad++ }
    }
    for (k in booked) if (code[k] != "000000") {
      print "FAIL: booking " k " stands for [" out[k] " " code[k] "]"; bad++
    }
    for (d in bal) if (bal[d] != start - amount * per[d]) {
      print "FAIL: " d " balance " bal[d] " is not its start less its " per[d] + 0 " bookings"; bad++
    }
    printf "requests %d, approvals %d, bookings %d; answers:", n, approved, nb
    for (c in by) printf " %s %d", c, by[c]
    printf "\n"
    exit bad > 0
  }' "$log" "$STACK_ROOT/bookings" "$STACK_ROOT/journal" "$STACK_ROOT/balances" || status=1
echo "kills $kills; time to serve again after the server was back:"
printf '  %s\n' "${times[@]}"
for node in app app2; do
  grep -h "connection lost\|opened again" "$STACK_ROOT/$node"/debug/bu106.debug 2>/dev/null | head -n 4 | sed "s/^/  $node: /"
done
[ "$status" = 0 ] && echo "PASS" || { [ -n "${STACK_KEEP:-}" ] && echo "homes kept under $STACK_ROOT"; }
exit $status
