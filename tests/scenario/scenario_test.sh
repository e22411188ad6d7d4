#!/usr/bin/env bash
# The one-machine scenario on a build tree's programs (argument: the build folder): every device
# transaction of scenario.sh through the front, application and outbound nodes to the host, each
# checked for the answer the device got, its journal row, the cash account's bookings and balance,
# its transaction slot freed, and that no PIN block, track or key reached a debug file (level 2).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: scenario_test.sh <build folder>}
source "$here/../../scripts/stack.sh"
source "$here/scenario.sh"
trap stack_stop EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

stack_start "$build/bin" "$build/lib" 2 || { echo "FAIL: the stack did not start"; exit 1; }
scenario_send
scenario_secu_send
cat "$STACK_ROOT/answers" "$STACK_ROOT/secu-answers"

journal() {  # trace code column
  scenario_value busidb \
    "SELECT $3 FROM TRANREC_A WHERE DEV_ID = 'TCR00001' AND DEV_TRACE = '$1' AND TRN_CODE = '$2'"
}
bookings() {  # trace code
  scenario_value busidb \
    "SELECT KIND, AMOUNT FROM CASH_BOOKING WHERE UNIT_ID = 'TCR00001' AND DEV_TRACE = '$1' AND TRN_CODE = '$2'"
}
# The transactions of the route engine's log whose message body holds device code $1 and trace
# number $2 (at level 2 every message's head, with its lTrnid, is dumped right before its body).
route_ids() {
  awk -v code="<sTranCode>$1</sTranCode>" -v trace="<sDevTraceNum>$2</sDevTraceNum>" '
    / lTrnid +\[[0-9]+\]$/ { id = $NF; gsub(/[][]/, "", id) }
    index($0, code) && index($0, trace) && id != "" { print id }' "$STACK_ROOT"/app*/debug/switch806.debug | sort -u
}
# slot_freed LABEL TRNID: the transaction's slot is free within the time-out scan's reach.
slot_freed() {
  for _ in $(seq 1 $((STACK_TRNOVTM * 4))); do
    scenario_slot_free "$2" && return 0
    sleep 1
  done
  fail "$1: the slot of transaction $2 is still used"
}
declare -A inner=([BADC00]=140902 [TCWD00]=312600 [BCLM00]=040900 [TRQK00]=800000 [TPCM00]=860500 [DZJY00]=040903)

for row in "${SCENARIO_CASES[@]}"; do
  IFS='|' read -r label request code status booking <<<"$row"
  device_code=${request%%:*}
  trace=$(grep -o 'sDevTraceNum=[0-9]*' <<<"$request" | cut -d= -f2)
  trn=${inner[$device_code]}
  answer=$(grep "^$label " "$STACK_ROOT/answers")
  record=${answer#"$label answer "}
  # The device's answer: its code (positions 68 to 73) and its own request's key.
  if [ "$code" = - ]; then
    [ "$answer" = "$label no-answer" ] || fail "$label: the device got an answer: $answer"
  elif [ "$answer" = "$label no-answer" ]; then
    fail "$label: no answer"
  else
    [ "${record:67:6}" = "$code" ] || fail "$label: answer code [${record:67:6}], expected [$code]"
    [ "${record:0:6}" = "$device_code" ] && [ "${record:17:6}" = "$trace" ] ||
      fail "$label: the answer is not for this request: ${record:0:33}"
  fi
  # Its journal row and cash booking.
  got=$(journal "$trace" "$trn" TRAN_STA)
  [ "${got:--}" = "$status" ] || fail "$label: journal status [${got:--}], expected [$status]"
  got=$(bookings "$trace" "$trn")
  [ "${got:--}" = "$booking" ] || fail "$label: cash booking [${got:--}], expected [$booking]"
  # Its transaction slot is free once it has ended (the silent host's after the time-out scan).
  zev_trace=$(journal "$trace" "$trn" ZEV_TRACE | tail -n 1)
  # (An answer of a step that failed before the journal carries no id: blanks.)
  [ "$code" != - ] && [ "$label" != duplicate ] && [[ $label != *-again ]] && [[ ${record:55:12} =~ ^[0-9]{12}$ ]] &&
    zev_trace=${record:55:12}
  if [ -z "$zev_trace" ]; then  # neither: the one transaction of its code in the route engine's log
    zev_trace=$(sed -n "s/^\[\([0-9]*\)\].* aTrncode *\[$trn\]\$/\1/p" "$STACK_ROOT"/app*/debug/switch806.debug | sort -u)
    [ "$(wc -l <<<"$zev_trace")" = 1 ] || zev_trace=
  fi
  if [ -z "$zev_trace" ]; then  # or the one whose request carries this request's code and trace number
    zev_trace=$(route_ids "$device_code" "$trace")
    [ "$(wc -l <<<"$zev_trace")" = 1 ] || zev_trace=
  fi
  if [[ ! $zev_trace =~ ^[0-9]+$ ]]; then
    fail "$label: no transaction id in its answer or journal row"
  else
    trnid=$((10#$zev_trace))
    slot_freed "$label" "$trnid"
  fi
done

# The channel-210 requests: the answer the security queue or the route queue gave, the business steps
# that ran (none for a refused MAC: the route queue never began it), no journal row or booking of its
# device trace, its transaction slot free.
for row in "${SCENARIO_SECU_CASES[@]}"; do
  IFS='|' read -r label request code password steps <<<"$row"
  trnid=$(cut -d: -f2 <<<"$request")
  trace=$(grep -o 'sDevTraceNum=[0-9]*' <<<"$request" | cut -d= -f2)
  answer=$(grep "^$label " "$STACK_ROOT/secu-answers")
  [ "$answer" = "$label answer $code PASSWORD=$password" ] ||
    fail "$label: answer [$answer], expected [$code PASSWORD=$password]"
  for mb in 111 114; do
    ran=no
    grep -q "^\[$trnid\]" "$STACK_ROOT/app/debug/bu$mb.debug" 2>/dev/null && ran=yes
    want=no
    [[ " $steps " == *" $mb "* ]] && want=yes
    [ $ran = $want ] || fail "$label: a step of business mailbox $mb ran: $ran, expected $want"
  done
  began=no
  grep -q "^\[$trnid\]" "$STACK_ROOT/app/debug/switch810.debug" && began=yes
  [ "$steps" = - ] && [ $began = yes ] && fail "$label: refused by the security queue, yet route queue 810 had it"
  [ "$steps" != - ] && [ $began = no ] && fail "$label: route queue 810 never had it"
  rows=$(scenario_value busidb "SELECT (SELECT COUNT(*) FROM TRANREC_A WHERE DEV_TRACE = '$trace') +
                                       (SELECT COUNT(*) FROM CASH_BOOKING WHERE DEV_TRACE = '$trace')")
  [ "$rows" = 0 ] || fail "$label: $rows journal rows or bookings of trace $trace"
  slot_freed "$label" "$trnid"
done

# The repeated withdrawal and PIN verification went to the host once each (the card network's repeat
# is counted below).
for trace in 000101 000104; do
  sent=$(grep '^recv' "$STACK_ROOT/host/host406.log" | grep -c "<sDevTraceNum>$trace</sDevTraceNum>")
  [ "$sent" = 1 ] || fail "repeat: the host got $sent requests of trace $trace"
done
# Another bank's cards went to the card network once each, as a withdrawal (0200), and never to the
# core-banking host; nothing of the bank's own cards went to the card network.
for trace in 000110 000111; do
  sent=$(grep '^recv' "$STACK_ROOT/host/card407.log" | grep -c "<sDevTraceNum>$trace</sDevTraceNum>")
  [ "$sent" = 1 ] || fail "card network: it got $sent requests of trace $trace"
  grep "^recv.*<sDevTraceNum>$trace</sDevTraceNum>" "$STACK_ROOT/host/card407.log" | grep -q '<CS_mestypeid>0200<' ||
    fail "card network: the request of trace $trace is not a 0200"
  ! grep -q "^recv.*<sDevTraceNum>$trace</sDevTraceNum>" "$STACK_ROOT/host/host406.log" ||
    fail "card network: the core-banking host got trace $trace too"
done
[ "$(grep -c '^recv' "$STACK_ROOT/host/card407.log")" = 2 ] ||
  fail "card network: it got requests of the bank's own cards: $(grep '^recv' "$STACK_ROOT/host/card407.log" | grep -o '<sDevTraceNum>[0-9]*' | tr '\n' ' ')"
# The step no flow serves ended in the flow engine's "no script" result, which rolls it back unanswered.
grep -q "result \[302006\]" "$STACK_ROOT"/app*/debug/bu101.debug ||
  fail "unconfigured-step: the flow engine did not report its step as having no script"
# The tags in the device's fields reached the host neither as fields nor as text.
tagged=$(grep '^recv' "$STACK_ROOT/host/host406.log" | grep '<sDevTraceNum>000108</sDevTraceNum>')
[ "$(grep -c . <<<"$tagged")" = 1 ] && ! grep -q '6222000000000000002\|000000900000' <<<"$tagged" ||
  fail "tag-in-field: the host's request of trace 000108: $tagged"
# The withdrawal whose booking step failed at COMMIT: the host approved it once (and got nothing
# else for it), the step was reported failed and rolled back whole, flow mailbox 106 sent the route
# queue its roll-back notice (class 60) for that transaction, and no unit of work holds the business
# database's write lock after the failed commit.
# (A writer of the moment may hold the lock for a while; one left open by the failed commit never frees it.)
if [ -n "${SCENARIO_COMMIT_FAILS:-}" ]; then
  busidb=$STACK_ROOT/app/data/busidb.db
  host_seen=$(grep '<sDevTraceNum>000160</sDevTraceNum>' "$STACK_ROOT/host/host406.log")
  [ "$(grep -c '^recv' <<<"$host_seen")" = 1 ] && [ "$(grep -c . <<<"$host_seen")" = 2 ] &&
    grep '^send' <<<"$host_seen" | grep -q '<CS_resp_code>00</CS_resp_code>' ||
    fail "commit-fails: the host's messages of trace 000160: $(cut -c1-80 <<<"$host_seen")"
  grep -q "commit_work failed SQLCODE" "$STACK_ROOT/app/debug/bu106.debug" &&
    grep -q "事务处理处理失败 侦听邮箱号\[106\]" "$STACK_ROOT/app/debug/bu106.debug" ||
    fail "commit-fails: flow mailbox 106 did not report its failed commit"
  [ "$(sqlite3 "$busidb" "SELECT count(*) FROM COMMIT_FAULT")" = 0 ] ||
    fail "commit-fails: the fault's own row outlived the failed commit"
  zev_trace=$(journal 000160 312600 ZEV_TRACE)
  [[ $zev_trace =~ ^[0-9]+$ ]] || zev_trace=0
  notices=$(awk -v id="[$((10#$zev_trace))]" '
    index($0, id) == 1 && / iSrcMQ / { src = $NF }
    index($0, id) == 1 && / iMsgClass / { cls = $NF }
    index($0, id) == 1 && /报文头\(结束\)/ { if (src == "[106]" && cls == "[60]") n++; src = cls = "" }
    END { print n + 0 }' "$STACK_ROOT/app/debug/switch806.debug")
  [ "$notices" = 1 ] || fail "commit-fails: the route queue got $notices roll-back notices from 106 for its transaction"
  sqlite3 -cmd ".timeout 10000" "$busidb" "BEGIN IMMEDIATE; ROLLBACK;" ||
    fail "commit-fails: the business database is still locked after the failed commit"
fi
# The silent host's withdrawal was booked nowhere, and the balance holds exactly the bookings.
balance=$(scenario_value busidb "SELECT BALANCE FROM CASH_ACCOUNT WHERE UNIT_ID = 'TCR00001'")
[ "$balance" = "$SCENARIO_BALANCE" ] || fail "cash account balance $balance, expected $SCENARIO_BALANCE"
# No secret in any debug file of any node at level 2, nor in the log of the database server.
for secret in "$SCENARIO_PIN" "${SCENARIO_TRACK#*=}" "$SCENARIO_KEY"; do
  files=$(grep -rlF -- "$secret" "$STACK_ROOT"/front/debug "$STACK_ROOT"/app*/debug "$STACK_ROOT"/out/debug \
            ${STACK_PG_DIR:+"$STACK_PG_DIR/server.log"})
  [ -z "$files" ] || fail "a secret of the scenario is in: $(echo $files)"
done

# With two application nodes: both served, and the duplicate was caught across them.
[ -n "${STACK_APP2:-}" ] && scenario_check_nodes

scenario_rows
if [ $failures -ne 0 ]; then
  echo "$failures failures; last lines of the debug files:"
  for f in "$STACK_ROOT"/*/debug/*; do echo "--- $f"; tail -n 5 "$f"; done
  exit 1
fi
echo "scenario: every case as expected"
