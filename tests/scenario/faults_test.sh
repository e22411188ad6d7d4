#!/usr/bin/env bash
# The one-machine stack under faults (argument: the build folder): while the device sends a steady
# stream of withdrawals and replenishments (each its own trace number), each program of the table
# below is killed with SIGKILL, every process of it at once, and started again with the command
# scripts/stack.sh starts it with; then the front node's programs and the application node's link
# program (LbIngress, LbFrontSrv, ApLink) twice more each, the withdrawals now answered slowly by the
# host, so that a kill finds bookings on their way back to the device. Afterwards, once the front
# node's sweep and the time-out scan have run:
#   - every request the device sent got its answer, or has a journal row telling what became of it;
#     only while the front node's programs or the application node's link to it are down (from the
#     kill until the path is whole again, and the request then in flight) may a request end without
#     either, and only when the platform never took it: the device was told (its connection refused,
#     or closed without an answer, never left open in silence), nothing is booked for it and the host
#     never saw it;
#   - every booking the device got no answer for has its undelivered record: its journal row says so
#     (ANS_FLAG '1') and the work log holds its row (state 15); channel 205's reversal mode is 0, so
#     the record stands alone and the booking stays;
#   - nothing is booked twice: at most one journal row and one cash booking per transaction, each
#     booking with its journal row, an approved withdrawal booked exactly once, a declined one never;
#     the host got each kind of message of a transaction at most once; the cash account's balance is
#     its opening balance plus the bookings;
#   - the front node's port mailbox and the application node's mailbox there are empty, and so is the
#     application node's mailbox of answers for the front node.
# It ends with the figures: kills, requests, booked approvals, answers delivered, undelivered records.
#
# With "term" as second argument each program is stopped with SIGTERM instead, every process of it at
# once, and must be gone within a second; the checks after the stream are the same.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: faults_test.sh <build folder> [term]}
mode=${2:-kill}
source "$here/../../scripts/stack.sh"
source "$here/scenario.sh"

# The transactions' time-out (the stack's own, 20 s) is longer than the longest restart the test
# waits for (stack_wait: 15 s and more), so a slow restart on a loaded machine holds a transaction up
# but never lets the time-out scan roll it back before its journal row is written: what the test checks
# is what each kill leaves, not how fast the machine is.
stream_pid=
stop_stream() {
  [ -n "$stream_pid" ] || return 0
  touch "$STACK_ROOT/stream.stop"
  wait "$stream_pid" 2>/dev/null
  stream_pid=
}
trap 'stop_stream; stack_stop' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

stack_start "$build/bin" "$build/lib" 1 || { echo "FAIL: the stack did not start"; exit 1; }
l=$STACK_LEVEL
app=$STACK_ROOT/app

# The programs killed, one row each: label | node | what their command line begins with (after the
# build folder) | the start line their debug file gets (file:text) | how they are started again.
KILLS=(
  "FlowEngine 101|app|FlowEngine -q 101 |app/debug/bu101.debug:事务处理模块启动成功|on_node app $STACK_BIN/FlowEngine -q 101 -l $l"
  "RouteEngine|app|RouteEngine -m 806 |app/debug/switch806.debug:启动成功|on_node app $STACK_BIN/RouteEngine -m 806 -l $l"
  "RecoveryWorker|app|RecoveryWorker -p 2 |app/debug/WorkLog.debug_MbDeal:Invoke ZEVWorkLogDeal|spawn_on app $app/stdout.log $STACK_BIN/RecoveryWorker -p 2 -l $l"
  "channel 205 in|app|chnlpeer -i |app/debug/chnlpeer204.debug:启动成功|spawn_on app $app/stdout.log $STACK_BIN/chnlpeer -i -m 204 -a 205 -f 206 -p $STACK_LIB/libconv205.so -l $l"
  "channel 205 out|app|chnlpeer -o |app/debug/chnlpeer205.debug:启动成功|spawn_on app $app/stdout.log $STACK_BIN/chnlpeer -o -m 205 -f 206 -p $STACK_LIB/libconv205.so -l $l"
  "link relay 406|app|chnlpeer -r -m 406 |app/debug/chnlpeer406.debug:启动成功|spawn_on app $app/stdout.log $STACK_BIN/chnlpeer -r -m 406 -q 700 -l $l"
  "ExtIngress|out|ExtIngress |out/debug/ExtIngress.debug.Srv_AL:端口进行侦听|on_node out $STACK_BIN/ExtIngress -l $l"
  "OutLinkClient|out|OutLinkClient -m 406 |out/debug/OutLinkClient.debug_406:准备启动|spawn_on out $STACK_ROOT/out/stdout.log $STACK_BIN/OutLinkClient -m 406 -l $l"
  "ApLink|app|ApLink |app/debug/ApLink.debug:启动成功|on_node app $STACK_BIN/ApLink -a 1 -b 1 -o 1 -f 206 -q 700 -r 204 -l $l"
  "LbIngress|front|LbIngress |front/debug/LbIngress.debug.Srv_AL:端口进行侦听|on_node front $STACK_BIN/LbIngress -l $l"
  "LbFrontSrv|front|LbFrontSrv |front/debug/LbFrontSrv.debug:建立监听端口|on_node front $STACK_BIN/LbFrontSrv -p $STACK_DEVICE_PORT -l $l"
)
# The order of the kills: the table's, then (kills only) the front node's and the link's twice more.
SCHEDULE=()
for row in "${KILLS[@]}"; do SCHEDULE+=("${row%%|*}"); done
[ "$mode" = term ] || SCHEDULE+=(ApLink LbIngress LbFrontSrv LbFrontSrv LbIngress ApLink)
declare -A KILL_ROW=()
for row in "${KILLS[@]}"; do KILL_ROW[${row%%|*}]=$row; done

# The kills that break the path between the device and the application node, each with what shows
# the path whole again (file:text logged once more): the front node's link back to the application
# node, which it opens only once the node signed in anew, or the device port listening again.
declare -A FRONT_PATH=(
  [ApLink]="front/debug/LbIngress.debug.Cli_AL:连接到AP[1]"
  [LbIngress]="front/debug/LbIngress.debug.Cli_AL:连接到AP[1]"
  [LbFrontSrv]="front/debug/LbFrontSrv.debug:建立监听端口"
)

# The pids of a node's processes whose command line begins with the program and arguments given.
program_pids() {
  local node=$1 want=$2 pid cmd
  for pid in $(stack_pids "$node"); do
    cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)
    [ "${cmd#"$STACK_BIN/$want"}" != "$cmd" ] && echo "$pid"
  done
}

# Stops (SIGSTOP) every process of a node whose command line begins with the program and arguments
# given, and prints their pids. A server forks new workers while it runs, so the program's processes
# are read again after each round of stops, each new one waited on until it is seen stopped (a fork
# under way finishes first), until a round finds none new: then nothing of it can fork any more, and
# none of it outlives the kill to keep serving or to hold its port.
stop_program() {
  local node=$1 want=$2 all=" " new pid state
  while :; do
    new=
    for pid in $(program_pids "$node" "$want"); do
      [[ $all == *" $pid "* ]] || new="$new $pid"
    done
    [ -n "$new" ] || break
    for pid in $new; do kill -STOP "$pid" 2>/dev/null; done
    for pid in $new; do
      for _ in $(seq 1 100); do
        state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)
        case "$state" in "" | T | Z) break ;; esac
        sleep 0.02
      done
    done
    all="$all${new# } "
  done
  echo $all
}

# SIGTERM to every process of a program at once (and to any it forks meanwhile); prints their pids.
# The program must be gone within a second: a process still there then is a failure, and is killed.
term_program() {
  local node=$1 want=$2 label=$3 all=" " pid start now gone=
  start=$(date +%s%N)
  while :; do
    for pid in $(program_pids "$node" "$want"); do
      [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] && continue
      [[ $all == *" $pid "* ]] || { all="$all$pid "; kill -TERM "$pid" 2>/dev/null; }
    done
    gone=1
    for pid in $all; do
      [ -e "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] && gone=
    done
    [ -n "$(program_pids "$node" "$want" | while read -r p; do
      [ "$(awk '{print $3}' "/proc/$p/stat" 2>/dev/null)" = Z ] || echo "$p"; done)" ] && gone=
    now=$(date +%s%N)
    [ -n "$gone" ] && break
    if [ $(((now - start) / 1000000)) -gt 1000 ]; then
      echo "FAIL: $label: still running a second after SIGTERM: $(program_pids "$node" "$want" | tr '\n' ' ')" >&2
      for pid in $(program_pids "$node" "$want"); do kill -KILL "$pid" 2>/dev/null; done
      echo "$label" >>"$STACK_ROOT/term.slow"
      break
    fi
    sleep 0.02
  done
  echo "stopped $label with SIGTERM in $(((now - start) / 1000000)) ms: $all" >&2
  echo $all
}

starts() { grep -cF -- "$2" "$STACK_ROOT/$1" 2>/dev/null || true; }
started_again() { [ "$(starts "$1" "$2")" -gt "$3" ]; }

# The device's stream: one request after the other, a withdrawal on the bank's own card and a
# replenishment in turn, trace numbers from 200 on, until $STACK_ROOT/stream.stop exists. One line
# per request in $STACK_ROOT/answers (devicepeer's), labelled <trace>-<device code>; the kills put
# their own lines between them: "= killed <label>" and "= back <label>". Once $STACK_ROOT/stream.slow
# exists the withdrawals are of 103.00, which the host approves only after 0.6 seconds
# (host406.rules): a kill then likely finds a booking on its way back to the device.
stream() {
  local trace=200 request amount
  while [ ! -e "$STACK_ROOT/stream.stop" ]; do
    amount=000000010000
    [ ! -e "$STACK_ROOT/stream.slow" ] || amount=000000010300
    if [ $((trace % 2)) -eq 0 ]; then
      request="$trace-TCWD00:TCWD00:sDevTraceNum=000$trace:$SCENARIO_OWN:sTranAmt=$amount:sCurrency=CNY"
    else
      request="$trace-BADC00:BADC00:sDevTraceNum=000$trace:sTranAmt=000000020000:sCurrency=CNY"
    fi
    "$STACK_BIN/devicepeer" -p "$STACK_DEVICE_PORT" -t $((STACK_TRNOVTM + 5)) -w "$request" >>"$STACK_ROOT/answers"
    trace=$((trace + 1))
  done
}
: >"$STACK_ROOT/answers"
stream &
stream_pid=$!

kills=0 turn=0
for label in "${SCHEDULE[@]}"; do
  # The front node's and the link's rounds run on the slow withdrawals.
  [ $((turn++)) -lt "${#KILLS[@]}" ] || touch "$STACK_ROOT/stream.slow"
  IFS='|' read -r label node program startline restart <<<"${KILL_ROW[$label]}"
  sleep 1.5   # mid-stream: requests before and after, and likely one in flight
  file=${startline%%:*}
  text=${startline#*:}
  before=$(starts "$file" "$text")
  back=${FRONT_PATH[$label]:-}
  [ -z "$back" ] || links=$(starts "${back%%:*}" "${back#*:}")
  if [ "$mode" = term ]; then
    [ -n "$(program_pids "$node" "$program")" ] || { fail "$label: not running before its SIGTERM"; continue; }
    echo "= killed $label" >>"$STACK_ROOT/answers"
    pids=$(term_program "$node" "$program" "$label")
  else
    pids=$(stop_program "$node" "$program")
    if [ -z "$pids" ]; then
      fail "$label: not running before its kill"
      continue
    fi
    echo "killing $label: $(echo $pids)"
    echo "= killed $label" >>"$STACK_ROOT/answers"
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null; done
  fi
  kills=$((kills + 1))
  for _ in $(seq 1 50); do
    left=
    for pid in $pids; do [ -e "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] && left=1; done
    [ -z "$left" ] && break
    sleep 0.1
  done
  # shellcheck disable=SC2086  # the restart command is a word list
  eval "$restart" >>"$STACK_ROOT/$node/stdout.log" 2>&1
  stack_wait "$label after its kill" started_again "$file" "$text" "$before" || fail "$label: did not start again"
  if [ -n "$back" ]; then
    stack_wait "the path after $label" started_again "${back%%:*}" "${back#*:}" "$links" ||
      fail "$label: the path to the application node did not come back"
  fi
  echo "= back $label" >>"$STACK_ROOT/answers"
done
sleep 3   # the last restart gets requests too
stop_stream

# A mailbox's depth on a node.
depth() { on_node "$1" "$STACK_BIN/wynadmin" -s | awk -v mb="$2" '$1 == mb {print $4}'; }
port_empty() { [ "$(depth front 101)" = 0 ]; }
# Every request ended: an answer nobody took has waited out its server's wait (the stack's 20 s and
# the sweep's 5) and left the port mailbox with its notice, and the time-out scan has had its turn on
# whatever was left in flight.
sleep $((STACK_TRNOVTM + 5))
for _ in $(seq 1 40); do port_empty && break; sleep 0.5; done
sleep $((2 * ${STACK_REV_TIME:-5} + 2))

sql() { sqlite3 -separator '|' "$app/data/busidb.db" "$1"; }
worklog() { sqlite3 -separator '|' "$app/data/zevdb.db" "$1"; }
declare -A inner=([BADC00]=140902 [TCWD00]=312600)
sent=0 approvals=0 delivered=0 undelivered=0 recorded_delivered=0
window= last=
# Whether the host got any message of the trace.
host_saw() { grep '^recv' "$STACK_ROOT/host/host406.log" | grep -qF "<sDevTraceNum>000$1<"; }
while read -r label what record; do
  case "$label" in
    =)
      # A kill's lines: a front-path kill opens its window; its "back" leaves it open for the one
      # request then in flight.
      if [ "$what" = killed ] && [ -n "${FRONT_PATH[$record]:-}" ]; then window=$record last=; fi
      [ "$what" = back ] && [ "$record" = "$window" ] && last=1
      continue
      ;;
  esac
  trace=${label%-*}
  code=${label#*-}
  trn=${inner[$code]}
  sent=$((sent + 1))
  rows=$(sql "SELECT TRAN_STA || ':' || ACC_COMP_FLAG FROM TRANREC_A
              WHERE DEV_ID = 'TCR00001' AND DEV_TRACE = '000$trace' AND TRN_CODE = '$trn'")
  booked=$(sql "SELECT COUNT(*) FROM CASH_BOOKING
                WHERE UNIT_ID = 'TCR00001' AND DEV_TRACE = '000$trace' AND TRN_CODE = '$trn'")
  [ "$(grep -c . <<<"$rows")" -le 1 ] || fail "$label: journal rows $(echo $rows)"
  [ "$booked" -le 1 ] || fail "$label: booked $booked times"
  [ "$booked" -eq 0 ] || [ -n "$rows" ] || fail "$label: booked without a journal row"
  [ "$booked" -eq 0 ] || approvals=$((approvals + 1))
  # The undelivered record: the journal row's mark and the work log's row of the transaction.
  mark=$(sql "SELECT ANS_FLAG || ':' || CAST(ZEV_TRACE AS INTEGER) FROM TRANREC_A
              WHERE DEV_ID = 'TCR00001' AND DEV_TRACE = '000$trace' AND TRN_CODE = '$trn'")
  logged=0
  [ -z "$mark" ] || logged=$(worklog "SELECT COUNT(*) FROM M07_Trn_Proc_Log WHERE LTRNID = ${mark#*:} AND ISTORESTATE = 15")
  if [ "${mark%%:*}" = 1 ]; then
    undelivered=$((undelivered + 1))
    [ "$logged" = 1 ] || fail "$label: the journal row is marked undelivered, the work log has no record"
  fi
  if [ "$what" = answer ]; then
    delivered=$((delivered + 1))
    # A copy of it reported undelivered after a kill between the device's write and the notice.
    [ "${mark%%:*}" != 1 ] || recorded_delivered=$((recorded_delivered + 1))
    [ "${record:0:6}" = "$code" ] && [ "${record:17:6}" = "000$trace" ] ||
      fail "$label: the answer is not for this request: ${record:0:33}"
    answer=${record:67:6}
    if [ "$answer" = 000000 ]; then
      [ "$booked" -eq 1 ] || fail "$label: approved, booked $booked times"
    elif [ "$code" = TCWD00 ]; then
      [ "$booked" -eq 0 ] || fail "$label: refused with $answer, yet booked"
    fi
  elif [ -z "$rows" ] && [ -n "$window" ]; then
    # Never taken by the platform, and the device knows.
    [ "$record" = closed ] || [ "$record" = refused ] || fail "$label: no answer ($record) around the $window kill"
    ! host_saw "$trace" || fail "$label: no answer and no journal row, yet the host got it"
    echo "$label: no answer ($record) around the $window kill; not taken, nothing booked"
  else
    [ -n "$rows" ] || fail "$label: no answer and no journal row"
    if [ "$booked" -ne 0 ]; then
      [ "${mark%%:*}" = 1 ] && [ "$logged" = 1 ] ||
        fail "$label: booked, the device got no answer, and no undelivered record (journal mark '${mark%%:*}', work log $logged)"
    fi
    echo "$label: no answer ($record); journal status:booked ${rows:-none}, bookings $booked, undelivered mark '${mark%%:*}'"
  fi
  [ -z "$last" ] || window= last=
done <"$STACK_ROOT/answers"
[ "$sent" -gt $((${#KILLS[@]} * 2)) ] || fail "the device sent only $sent requests"
[ ! -e "$STACK_ROOT/term.slow" ] || fail "not gone a second after SIGTERM: $(tr '\n' ' ' <"$STACK_ROOT/term.slow")"

# The host got each kind of message of a transaction at most once (its message type in CS_mestypeid).
twice=$(grep '^recv' "$STACK_ROOT/host/host406.log" |
  sed -n 's/.*<sDevTraceNum>\([0-9]*\)<.*<CS_mestypeid>\([0-9]*\)<.*/\1 \2/p' | sort | uniq -d)
[ -z "$twice" ] || fail "the host got these (trace, message type) more than once: $(echo $twice)"
# The balance holds exactly the bookings.
balance=$(sql "SELECT BALANCE FROM CASH_ACCOUNT WHERE UNIT_ID = 'TCR00001'")
expected=$(sql "SELECT 1000000 + COALESCE(SUM(CASE KIND WHEN '01' THEN AMOUNT ELSE -AMOUNT END), 0)
                FROM CASH_BOOKING WHERE UNIT_ID = 'TCR00001'")
[ "$balance" = "$expected" ] || fail "cash account balance $balance, its bookings make $expected"
# No answer is left waiting where nobody will take it.
for at in "front 101" "front 102" "app 206"; do
  # shellcheck disable=SC2086  # node and mailbox
  left=$(depth $at)
  [ "$left" = 0 ] || fail "mailbox $at holds $left message(s) at the end"
done
# Every undelivered record of the work log is one of the stream's (its journal row marked).
records=$(worklog "SELECT COUNT(*) FROM M07_Trn_Proc_Log WHERE ISTORESTATE = 15")
[ "$records" -ge "$undelivered" ] || fail "work log: $records undelivered records, journal: $undelivered"

echo "$kills kills, $sent requests sent, $approvals booked approvals, $delivered answers delivered," \
  "$undelivered undelivered records ($records in the work log; $recorded_delivered of them for an answer the device got)"
if [ $failures -ne 0 ]; then
  scenario_rows
  echo "$failures failures; last lines of the debug files:"
  for f in "$STACK_ROOT"/*/debug/*; do echo "--- $f"; tail -n 5 "$f"; done
  exit 1
fi
echo "faults: every kill survived"
