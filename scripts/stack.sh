# The one-machine stack for scripts, to be sourced (scripts/load.sh): a thin driver of stacktool, which
# builds the homes, starts and stops the programs and guards the stack (tests/support/stack.h).
#
#   source scripts/stack.sh
#   stack_start <bin dir> <lib dir> [log level]   # everything up; the device port in $STACK_DEVICE_PORT
#   ... DevLoad -a "127.0.0.1:$STACK_DEVICE_PORT" ...
#   stack_stop                                    # every process ended, every IPC object removed
#
# Set before stack_start: STACK_DB=pg (the application nodes' databases on a private PostgreSQL
# server) with STACK_APP_NODES (1 or 2), STACK_PG_DURABLE (the server flushes every commit),
# STACK_ROWS (a file of statements for every node's platform database), STACK_MAX_APP (processes that
# may attach a node's mailboxes), STACK_TRNOVTM (the front node's wait for an answer), STACK_KEEP (keep
# the homes). stack_start sets STACK_ROOT, STACK_DEVICE_PORT, STACK_HOST_PORT, STACK_TRNOVTM,
# STACK_PG_DIR and the rest of stacktool's list. stacktool ends the stack when this shell ends, and the
# stack's guard when stacktool does, however it ends.

STACK_TOOL_PID=

stack_start() {
  local bin=$1 lib=$2 level=${3:-1} env args=()
  STACK_BIN=$bin
  env=$(mktemp "${TMPDIR:-/tmp}/zevstackenv.XXXXXX") && rm -f "$env"
  args=(up --env "$env" --bin "$bin" --lib "$lib" --level "$level")
  if [ "${STACK_DB:-}" = pg ]; then args+=(--pg --nodes "${STACK_APP_NODES:-2}"); fi
  [ -z "${STACK_PG_DURABLE:-}" ] || args+=(--durable)
  [ -z "${STACK_ROWS:-}" ] || args+=(--rows "$STACK_ROWS")
  [ -z "${STACK_MAX_APP:-}" ] || args+=(--max-app "$STACK_MAX_APP")
  [ -z "${STACK_TRNOVTM:-}" ] || args+=(--trnovtm "$STACK_TRNOVTM")
  [ -z "${STACK_KEEP:-}" ] || args+=(--keep)
  "$bin/stacktool" "${args[@]}" &
  STACK_TOOL_PID=$!
  # Up once stacktool has written its list; gone when it ended first.
  until [ -s "$env" ]; do
    if ! kill -0 "$STACK_TOOL_PID" 2>/dev/null; then
      wait "$STACK_TOOL_PID" 2>/dev/null
      STACK_TOOL_PID=
      echo "stack: the stack did not start" >&2
      return 1
    fi
    sleep 0.05
  done
  # shellcheck disable=SC1090  # stacktool's assignments
  source "$env"
  rm -f "$env"
}

stack_stop() {
  [ -n "$STACK_TOOL_PID" ] || return 0
  kill -TERM "$STACK_TOOL_PID" 2>/dev/null
  wait "$STACK_TOOL_PID" 2>/dev/null
  STACK_TOOL_PID=
}

# The pids of the processes that run from the stack's homes ($1 names one home, else any).
stack_pids() { "$STACK_BIN/stacktool" pids "$STACK_ROOT" ${1:+"$1"}; }

# The homes of the application nodes, in their order (node 1 first).
stack_app_homes() { printf '%s\n' $STACK_APP_HOMES; }

# stack_psql DATABASE PSQL-ARGS...: psql on a database of the stack's server, as its login (the
# password from a file of the stack, never on a command line), stopping at the first error.
stack_psql() {
  local db=$1
  shift
  PGPASSFILE=$STACK_ROOT/pg.pass "$STACK_PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$STACK_PG_DIR" \
    -p "$STACK_PG_PORT" -U "$STACK_PG_USER" -d "$db" "$@"
}

# stack_load NODE DATABASE: the SQL on standard input into a node's database; the application nodes
# on the server share one.
stack_load() {
  if [ -n "${STACK_PG_DIR:-}" ] && [[ $1 == app* ]]; then
    stack_psql "$2" >/dev/null
  else
    sqlite3 "$STACK_ROOT/$1/data/$2.db"
  fi
}

# stack_pg_run PROGRAM ARGS...: a server program, under the account postgres when this shell is root.
stack_pg_run() {
  local program=$STACK_PG_BIN/$1
  shift
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$program" "$@"; else "$program" "$@"; fi
}
