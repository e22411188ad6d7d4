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
cat "$STACK_ROOT/answers"

journal() {  # trace code column
  scenario_value busidb \
    "SELECT $3 FROM TRANREC_A WHERE DEV_ID = 'TCR00001' AND DEV_TRACE = '$1' AND TRN_CODE = '$2'"
}
bookings() {  # trace code
  scenario_value busidb \
    "SELECT KIND, AMOUNT FROM CASH_BOOKING WHERE UNIT_ID = 'TCR00001' AND DEV_TRACE = '$1' AND TRN_CODE = '$2'"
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
  # (An answer that carries no id, a refused one, has blanks there.)
  [ "$code" != - ] && [ "$label" != duplicate ] && [[ ${record:55:12} =~ ^[0-9]+$ ]] && zev_trace=${record:55:12}
  if [ -z "$zev_trace" ]; then  # neither: the one transaction of its code in the route engine's log
    zev_trace=$(sed -n "s/^\[\([0-9]*\)\].* aTrncode *\[$trn\]\$/\1/p" "$STACK_ROOT"/app*/debug/switch806.debug | sort -u)
    [ "$(wc -l <<<"$zev_trace")" = 1 ] || zev_trace=
  fi
  if [ -z "$zev_trace" ]; then  # else the one whose request there carried its trace number
    zev_trace=$(awk -v t="<sDevTraceNum>$trace</sDevTraceNum>" 'FNR == 1 {id = ""} /^\[[0-9]+\] / {id = substr($1, 2, length($1) - 2)}
                  index($0, t) && id != "" {print id}' "$STACK_ROOT"/app*/debug/switch806.debug | sort -u)
    [ "$(wc -l <<<"$zev_trace")" = 1 ] || zev_trace=
  fi
  if ! [[ $zev_trace =~ ^[0-9]+$ ]]; then
    fail "$label: no transaction id in its answer or journal row"
  else
    trnid=$((10#$zev_trace))
    free=0
    for _ in $(seq 1 $((STACK_TRNOVTM * 4))); do
      scenario_slot_free "$trnid" && { free=1; break; }
      sleep 1
    done
    [ $free -eq 1 ] || fail "$label: the slot of transaction $trnid is still used"
  fi
done

# The duplicate went to the host once.
sent=$(grep '^recv' "$STACK_ROOT/host/host406.log" | grep -c '<sDevTraceNum>000101</sDevTraceNum>')
[ "$sent" = 1 ] || fail "duplicate: the host got $sent requests of trace 000101"
# The step no flow serves ended in the flow engine's "no script" result, which rolls it back unanswered.
grep -q "result \[302006\]" "$STACK_ROOT"/app*/debug/bu101.debug ||
  fail "unconfigured-step: the flow engine did not report its step as having no script"
# The tags in the device's fields reached the host neither as fields nor as text.
tagged=$(grep '^recv' "$STACK_ROOT/host/host406.log" | grep '<sDevTraceNum>000108</sDevTraceNum>')
[ "$(grep -c . <<<"$tagged")" = 1 ] && ! grep -q '6222000000000000002\|000000900000' <<<"$tagged" ||
  fail "tag-in-field: the host's request of trace 000108: $tagged"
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
