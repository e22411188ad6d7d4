# The device transactions of the one-machine scenario, to be sourced after scripts/stack.sh and
# stack_start (scripts/run.sh shows them, scenario_test.sh checks them).
#
# One row per case: label | device request (devicepeer) | answer code the device gets (sZevRespCode,
# six positions; "-" no answer) | journal status of its row (TRAN_STA; "-" no row) | cash booking
# (kind:amount; "-" none). The cash account of device TCR00001 starts at 1000000 (10000.00). A repeat
# (the duplicate, and each case whose label ends in "-again") sends a request the journal holds already
# under a new transaction: it has no row of its own, and the row and booking its columns name are the
# original's, which it must leave as they were.
SCENARIO_PIN=9F8E7D6C5B4A3928                       # the device's PIN block
SCENARIO_TRACK=6222000000000000001=4912101000001234  # track 2 of the bank's own card
SCENARIO_KEY=11223344FEDCBA98                       # part of the keys the host hands out
SCENARIO_OWN="sAccNo=6222000000000000001:sTrack2=$SCENARIO_TRACK:sPinBlock=$SCENARIO_PIN"
# Cards of another bank (no BIN of the bank's): authorised by the card network; the second it refuses.
SCENARIO_OTHER="sAccNo=6228480000000000018:sTrack2=6228480000000000018=${SCENARIO_TRACK#*=}:sPinBlock=$SCENARIO_PIN"
SCENARIO_OTHER_REFUSED="sAccNo=6228480000000000026:sTrack2=6228480000000000026=${SCENARIO_TRACK#*=}:sPinBlock=$SCENARIO_PIN"
# Device fields that hold another field's tag: the declined account and a larger amount.
SCENARIO_TAG_ACC="<sAccNo>6222000000000000002</sAccNo>"
SCENARIO_TAG_AMT="<sTranAmt>000000900000</sTranAmt>"
SCENARIO_CASES=(
  "replenishment|BADC00:sDevTraceNum=000100:sTranAmt=000000200000:sCurrency=CNY|000000|0|01:200000"
  "withdrawal|TCWD00:sDevTraceNum=000101:$SCENARIO_OWN:sTranAmt=000000010000:sCurrency=CNY|000000|0|00:10000"
  "clearing|BCLM00:sDevTraceNum=000102:sTranAmt=000000500000:sCurrency=CNY|000000|0|00:500000"
  "key-request|TRQK00:sDevTraceNum=000103:SInfoCode=101|000000|-|-"
  "pin-verification|TPCM00:sDevTraceNum=000104:$SCENARIO_OWN|000000|0|-"
  "declined|TCWD00:sDevTraceNum=000105:sAccNo=6222000000000000002:sTranAmt=000000010000:sCurrency=CNY|000051|1|-"
  "duplicate|TCWD00:sDevTraceNum=000101:$SCENARIO_OWN:sTranAmt=000000010000:sCurrency=CNY|000P06|0|00:10000"
  "unconfigured-step|DZJY00:sDevTraceNum=000107:sCheckDate=20261216|-|-|-"
  "tag-in-field|TCWD00:sDevTraceNum=000108:sFiller=$SCENARIO_TAG_ACC:$SCENARIO_OWN:sTranAmt=000000010000:sCurrency=CNY:sICData=$SCENARIO_TAG_ACC$SCENARIO_TAG_AMT:sReserve=$SCENARIO_TAG_AMT|000000|0|00:10000"
  "business-db-locked|TCWD00:sDevTraceNum=000109:$SCENARIO_OWN:sTranAmt=000000010000:sCurrency=CNY|-|-|-"
  "host-silent|TCWD00:sDevTraceNum=000106:sAccNo=6222000000000000009:sTranAmt=000000010000:sCurrency=CNY|-|9|-"
  "card-network|TCWD00:sDevTraceNum=000110:$SCENARIO_OTHER:sTranAmt=000000010000:sCurrency=CNY|000000|0|00:10000"
  "card-network-declined|TCWD00:sDevTraceNum=000111:$SCENARIO_OTHER_REFUSED:sTranAmt=000000010000:sCurrency=CNY|000005|1|-"
  "card-network-again|TCWD00:sDevTraceNum=000110:$SCENARIO_OTHER:sTranAmt=000000010000:sCurrency=CNY|000P06|0|00:10000"
  "pin-verification-again|TPCM00:sDevTraceNum=000104:$SCENARIO_OWN|000P06|0|-"
  "clearing-again|BCLM00:sDevTraceNum=000102:sTranAmt=000000500000:sCurrency=CNY|000P06|0|00:500000"
  "replenishment-again|BADC00:sDevTraceNum=000100:sTranAmt=000000200000:sCurrency=CNY|000P06|0|01:200000"
  "commit-fails|TCWD00:sDevTraceNum=000160:$SCENARIO_OWN:sTranAmt=000000010000:sCurrency=CNY|-|9|-"
)
# Requests of device channel 210, which go through security queue 841 before route queue 810
# (secupeer plays the device and the channel; its business steps 111 and 114 write no rows). One row
# per case: label | request (secupeer: inner code:transaction id:mac or bad:fields) | the answer's
# sZevRespCode | PASSWORD in the answer (the PIN block translated for the host: present or absent) |
# the business mailboxes that ran a step of it ("-" none).
SCENARIO_SECU_FIELDS="sDevID=TCR00001:sAccNo=6222000000000000001:PIN=8642:sTranAmt=000000010000:sCurrency=CNY"
SCENARIO_SECU_CASES=(
  "mac-checked|1005:900000001:mac:$SCENARIO_SECU_FIELDS:sDevTraceNum=000120|000|present|111 114"
  "mac-bad|1005:900000002:bad:$SCENARIO_SECU_FIELDS:sDevTraceNum=000121|P12|absent|-"
)
# The withdrawal sent while another writer holds the business database's lock past the busy time-out:
# its first step cannot begin its unit of work (-911), so the step fails and the transaction is
# rolled back unanswered, nothing written.
SCENARIO_LOCKED=business-db-locked
# The withdrawal whose booking step cannot commit (commitfault.sql, loaded right before it is sent;
# its trace number 000160 is named there): the host approves it, the step fails at COMMIT and the
# transaction is rolled back unanswered.
SCENARIO_COMMIT_FAILS=commit-fails
SCENARIO_BALANCE=670000   # 1000000 + 200000 - 10000 - 500000 - 10000 - 10000 (card network)

# Sends every case's request, one after the other, as the device; the answers in $STACK_ROOT/answers
# ("<label> answer <record>" or "<label> no-answer"). Always 0: the answers are checked by the caller.
# The case $SCENARIO_LOCKED runs while another writer holds the business database's lock.
scenario_send() {
  local row label request
  if [ -n "${STACK_APP2:-}" ]; then scenario_send_spread; return 0; fi
  : >"$STACK_ROOT/answers"
  SCENARIO_PENDING=()
  for row in "${SCENARIO_CASES[@]}"; do
    IFS='|' read -r label request _ <<<"$row"
    scenario_send_one "$label" "$request"
  done
  [ ${#SCENARIO_PENDING[@]} -eq 0 ] || wait "${SCENARIO_PENDING[@]}" || true
  cat "$STACK_ROOT"/answers.behind.* >>"$STACK_ROOT/answers" 2>/dev/null
  return 0
}

# Sends every channel-210 case's request, one after the other; the answers in $STACK_ROOT/secu-answers
# ("<label> answer <sZevRespCode> PASSWORD=<present|absent>" or "<label> no-answer"). Always 0.
scenario_secu_send() {
  local row label request
  : >"$STACK_ROOT/secu-answers"
  for row in "${SCENARIO_SECU_CASES[@]}"; do
    IFS='|' read -r label request _ <<<"$row"
    on_node app "$STACK_BIN/secupeer" -m 210 -s 841 -r 810 -t $((STACK_TRNOVTM + 5)) -l "$STACK_LEVEL" \
      "$label:$request" >>"$STACK_ROOT/secu-answers" || true
  done
  return 0
}

# scenario_send_one LABEL REQUEST: one case's request, its answer appended to $STACK_ROOT/answers.
scenario_send_one() {
  if [ "$1" = "$SCENARIO_LOCKED" ]; then
    scenario_send_locked "$1" "$2"
    SCENARIO_PENDING+=("$SCENARIO_BEHIND_PID")
    return 0
  fi
  [ "$1" = "${SCENARIO_COMMIT_FAILS:-}" ] && scenario_commit_fault
  "$STACK_BIN/devicepeer" -p "$STACK_DEVICE_PORT" -t $((STACK_TRNOVTM + 5)) "$1:$2" >>"$STACK_ROOT/answers" || true
  return 0
}

# scenario_send_locked LABEL REQUEST: the request sent (scenario_send_behind) while another writer holds
# the business database's lock, which is given back once a flow step has failed its unit of work on it.
scenario_send_locked() {
  local before
  before=$(scenario_lock_failures)
  scenario_lock
  scenario_send_behind "$1" "$2"
  for _ in $(seq 1 300); do
    [ "$(scenario_lock_failures)" -gt "$before" ] && break
    sleep 0.1
  done
  scenario_unlock
}
# The flow steps of every application node that failed their commit on the lock time-out (-911).
scenario_lock_failures() {
  cat "$STACK_ROOT"/app*/debug/bu101.debug 2>/dev/null | grep -c "commit_work failed SQLCODE\[-911\]"
}

# Another writer's open unit of work on the application node's business database (a sqlite3 shell
# fed through a pipe), held until scenario_unlock.
scenario_lock() {
  local db=$STACK_ROOT/app/data/busidb.db fifo=$STACK_ROOT/busidb.lock
  if [ "${STACK_DB:-}" = pg ]; then scenario_lock_pg; return; fi
  rm -f "$fifo" && mkfifo "$fifo"
  sqlite3 "$db" <"$fifo" >/dev/null 2>&1 &
  SCENARIO_LOCK_PID=$!
  exec {SCENARIO_LOCK_FD}>"$fifo"
  # It waits for the lock like any writer: the probe below or a flow step may hold it for a moment.
  printf '.timeout 10000\nBEGIN IMMEDIATE;\n' >&"$SCENARIO_LOCK_FD"
  stack_wait "the business database's lock" scenario_locked "$db"
}
scenario_locked() { ! sqlite3 "$1" "BEGIN IMMEDIATE; ROLLBACK;" 2>/dev/null; }
scenario_unlock() {
  if [ "${STACK_DB:-}" = pg ]; then scenario_unlock_pg; return; fi
  echo "ROLLBACK;" >&"$SCENARIO_LOCK_FD"
  exec {SCENARIO_LOCK_FD}>&-
  wait "$SCENARIO_LOCK_PID"
  rm -f "$STACK_ROOT/busidb.lock"
}

# The fault of $SCENARIO_COMMIT_FAILS into the application node's business database (it waits for the
# write lock like any writer).
scenario_commit_fault() {
  sqlite3 -bail -cmd ".timeout 10000" "$STACK_ROOT/app/data/busidb.db" <"$STACK_SCENARIO/commitfault.sql"
}

scenario_sql() {
  if [ "${STACK_DB:-}" = pg ]; then stack_psql "$1" -P pager=off -c "$2"; return; fi
  sqlite3 -header -column "$STACK_ROOT/app/data/$1.db" "$2"
}
# scenario_value DATABASE QUERY: the rows alone, columns separated by ':'.
scenario_value() {
  if [ "${STACK_DB:-}" = pg ]; then stack_psql "$1" -At -F : -c "$2"; return; fi
  sqlite3 -separator : "$STACK_ROOT/app/data/$1.db" "$2"
}

# The journal, cash-account and work-log rows (card numbers shown by their first six and last four).
scenario_rows() {
  echo "-- journal (TRANREC_A)"
  scenario_sql busidb "SELECT DEV_TRACE, TRN_CODE, substr(ACC_NO, 1, 6) || '...' || substr(ACC_NO, length(ACC_NO) - 3) AS ACC_NO,
                              TRAN_AMT, TRAN_STA, ACC_COMP_FLAG AS BOOKED, ZEV_RESP, HOST_RESP, ZEV_TRACE,
                              ANS_FLAG AS UNDELIVERED
                       FROM TRANREC_A ORDER BY DEV_TRACE, TRN_CODE"
  echo "-- cash account and bookings"
  scenario_sql busidb "SELECT UNIT_ID, CCY, BALANCE FROM CASH_ACCOUNT"
  scenario_sql busidb "SELECT DEV_TRACE, TRN_CODE, KIND, AMOUNT, BAL_AFTER FROM CASH_BOOKING ORDER BY BOOKED_AT, DEV_TRACE"
  echo "-- recovery state (M07_Trn_Proc_Log; state 5: answered or reversed, 12: given up, 15: answer not delivered)"
  scenario_sql zevdb "SELECT LTRNID AS TRN_ID, PROC_STEP, ATRNCODE AS TRN_CODE, CREVFLAG AS RETURNED,
                             ISTORESTATE AS STATE, PROC_STATUS, ISAF_NUM AS SENDS_LEFT
                      FROM M07_Trn_Proc_Log ORDER BY LTRNID, PROC_STEP"
}

# Whether the slot of transaction $1 is free on every application node (OpConsole's view of the segment).
scenario_slot_free() {
  local node
  for node in $(stack_app_homes); do
    printf 'S\n3\n%s\nx\nq\nQ\n' "$1" | on_node "$node" "$STACK_BIN/OpConsole" 2>&1 | grep -q "找不到该记录" || return 1
  done
}

# The same cases on a PostgreSQL server with two application nodes.
source "$(dirname "${BASH_SOURCE[0]}")/scenario_pg.sh"
