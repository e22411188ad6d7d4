# The scenario's cases on a PostgreSQL server with two application nodes (STACK_DB=pg, scripts/stack.sh),
# sourced by scenario.sh.
#
# The front node gives each request to the signed-in node with the lowest load value, the earlier
# one on a tie; a node's value drops back to 0 once its answers are in. Cases sent one after the
# other would all go to node 1. So the silent host's withdrawal goes first of the second half, in
# the background: it stays pending at the node that took it (node 1) until the front node's time-out,
# and the cases sent meanwhile go to node 2, the duplicate among them: node 2 finds node 1's
# withdrawal in the shared journal. Each case waits until the front node has counted the one before
# back (scenario_settled), so that no request sees a node loaded by an answered one. The device waits
# for the answers that are not due (the silent host's, the unconfigured step's) beside the other cases.
SCENARIO_SILENT=host-silent      # the case whose host never answers
SCENARIO_SPLIT=pin-verification  # the first case sent while it is pending

# The failed commit's fault is made with the embedded database's file (commitfault.sql): the server
# run leaves that case out.
if [ "${STACK_DB:-}" = pg ]; then
  for i in "${!SCENARIO_CASES[@]}"; do
    [ "${SCENARIO_CASES[$i]%%|*}" != "$SCENARIO_COMMIT_FAILS" ] || unset 'SCENARIO_CASES[i]'
  done
  SCENARIO_CASES=("${SCENARIO_CASES[@]}")
  SCENARIO_COMMIT_FAILS=
fi

# The database layer's write lock: the transaction advisory lock a writing unit of work takes.
SCENARIO_PG_WRITE_LOCK=2053470071

scenario_send_spread() {
  local row label request code silent= pids=()
  : >"$STACK_ROOT/answers"
  for row in "${SCENARIO_CASES[@]}"; do
    IFS='|' read -r label request _ <<<"$row"
    [ "$label" = "$SCENARIO_SILENT" ] && silent=$request
  done
  for row in "${SCENARIO_CASES[@]}"; do
    IFS='|' read -r label request code _ <<<"$row"
    [ "$label" = "$SCENARIO_SILENT" ] && continue
    if [ "$label" = "$SCENARIO_SPLIT" ]; then
      scenario_send_behind "$SCENARIO_SILENT" "$silent"
      pids+=("$SCENARIO_BEHIND_PID")
      stack_wait "the silent host's request" scenario_host_got "$silent"
    fi
    if [ "$label" = "$SCENARIO_LOCKED" ]; then
      scenario_send_locked "$label" "$request"
      pids+=("$SCENARIO_BEHIND_PID")
    elif [ "$code" = - ]; then  # no answer is due: the device's wait for it runs beside the next cases
      scenario_send_behind "$label" "$request"
      pids+=("$SCENARIO_BEHIND_PID")
    else
      scenario_send_one "$label" "$request"
      scenario_settled "$label"
    fi
  done
  [ ${#pids[@]} -eq 0 ] || wait "${pids[@]}" || true  # a device without an answer ends with 1
  cat "$STACK_ROOT"/answers.behind.* >>"$STACK_ROOT/answers" 2>/dev/null
  return 0
}

# scenario_settled LABEL: waits until the front node has counted the case's request back at its node.
# The front server does that after writing the answer to the device and before it sends the node the
# end notice, so the notice in the node's link log shows it; until then the next request would see the
# node as loaded. (A case whose answer carries no transaction id, and a run below level 1, where the
# link logs no notice, do not wait.)
scenario_settled() {
  local record id
  record=$(grep "^$1 answer " "$STACK_ROOT/answers") || return 0
  id=${record#"$1 answer "}
  id=${id:55:12}
  [[ $id =~ ^[0-9]+$ ]] && [ "${STACK_LEVEL:-1}" -ge 1 ] || return 0
  stack_wait "the end notice of transaction $id" scenario_noticed $((10#$id))
}
scenario_noticed() {
  grep -qs "的报文class\[[78]0\]流水号\[$1\]" "$STACK_ROOT"/app*/debug/ApLink.debug*
}

# scenario_send_behind LABEL REQUEST: one case's request in the background, its answer in a file of
# its own until scenario_send_spread adds it to the answers; the pid in $SCENARIO_BEHIND_PID.
scenario_send_behind() {
  "$STACK_BIN/devicepeer" -p "$STACK_DEVICE_PORT" -t $((STACK_TRNOVTM + 5)) "$1:$2" >"$STACK_ROOT/answers.behind.$1" &
  SCENARIO_BEHIND_PID=$!
}

# Whether the host got the request of the device request $1 (by its trace number).
scenario_host_got() {
  local trace
  trace=$(grep -o 'sDevTraceNum=[0-9]*' <<<"$1" | cut -d= -f2)
  grep '^recv' "$STACK_ROOT/host/host406.log" 2>/dev/null | grep -q "<sDevTraceNum>$trace</sDevTraceNum>"
}

# Another writer's open unit of work on the shared business database: a psql session holding the
# write lock, fed through a pipe, until scenario_unlock_pg.
scenario_lock_pg() {
  local fifo=$STACK_ROOT/busidb.lock
  rm -f "$fifo" && mkfifo "$fifo"
  PGAPPNAME=scenario-lock stack_psql busidb <"$fifo" >/dev/null 2>&1 &
  SCENARIO_LOCK_PID=$!
  exec {SCENARIO_LOCK_FD}>"$fifo"
  printf 'BEGIN;\nSELECT pg_advisory_xact_lock(%s);\n' "$SCENARIO_PG_WRITE_LOCK" >&"$SCENARIO_LOCK_FD"
  stack_wait "the business database's lock" scenario_locked_pg
}
scenario_locked_pg() {
  [ "$(stack_psql busidb -At -c "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid
        WHERE l.locktype = 'advisory' AND l.objid = $SCENARIO_PG_WRITE_LOCK AND l.granted
          AND a.application_name = 'scenario-lock'")" = 1 ]
}
scenario_unlock_pg() {
  echo "ROLLBACK;" >&"$SCENARIO_LOCK_FD"
  exec {SCENARIO_LOCK_FD}>&-
  wait "$SCENARIO_LOCK_PID"
  rm -f "$STACK_ROOT/busidb.lock"
}

# The application node whose route engine ran transaction $1 (its id without leading zeros).
scenario_node_of() {
  local node
  for node in $(stack_app_homes); do
    grep -q "^\[$1\]" "$STACK_ROOT/$node/debug/switch806.debug" 2>/dev/null && echo "$node"
  done
}

# Checks, through scenario_test.sh's fail, that every application node served transactions of the
# cases and that the duplicate was refused by the other node than the one that booked the withdrawal
# it repeats: the journal both nodes share found it.
scenario_check_nodes() {
  local node first again
  for node in $(stack_app_homes); do
    grep -q '^\[[0-9]*\].* aTrncode' "$STACK_ROOT/$node/debug/switch806.debug" 2>/dev/null ||
      fail "application node $node served no transaction"
  done
  first=$(scenario_value busidb "SELECT ZEV_TRACE FROM TRANREC_A WHERE DEV_ID = 'TCR00001' AND DEV_TRACE = '000101'
                                 AND TRN_CODE = '312600'")
  again=$(grep '^duplicate answer ' "$STACK_ROOT/answers")
  again=${again#duplicate answer }
  again=${again:55:12}
  [[ $first =~ ^[0-9]+$ && $again =~ ^[0-9]+$ ]] || { fail "duplicate: no transaction ids [$first] [$again]"; return; }
  first=$(scenario_node_of $((10#$first)))
  again=$(scenario_node_of $((10#$again)))
  [ -n "$first" ] && [ -n "$again" ] && [ "$first" != "$again" ] ||
    fail "duplicate: served by [$again], the withdrawal it repeats by [$first]: expected two nodes"
}
