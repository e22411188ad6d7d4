# The one-machine stack, to be sourced (scripts/run.sh, the scenario test, load runs):
#
#   source scripts/stack.sh
#   stack_start <bin dir> <lib dir> [log level]   # everything up; the device port in $STACK_DEVICE_PORT
#   ... "$STACK_BIN/devicepeer" -p "$STACK_DEVICE_PORT" ...
#   stack_stop                                    # every process ended, every IPC object removed
#
# Three nodes, each its own home under $STACK_ROOT (its mailbox area, platform database and IPC
# objects) and its programs each their own process group, linked over loopback TCP:
#   front     LbIngress (front node 1) and LbFrontSrv on the device port (channel 205)
#   app       RecoveryWorker -p 2, RouteEngine 806, FlowEngine 101, 102, 105, 106, the channel
#             process of channel 205 (chnlpeer: mailboxes 204 and 205, link relay 406) and ApLink
#   out       ExtIngress (outbound node 1) and OutLinkClient on the core host's mailbox 406
# beside them the core-banking host (hostsim, tests/scenario/host406.rules) and the software security
# module's master key (ZEV_HSM_MASTER_KEY_FILE, made here, 0600) in the application node's home. Each
# node link's secret (etc/linkkey/front1-ap<n>.key, out1-ap<n>.key) is made here, one per pair, and
# put into the homes of both nodes of the pair (0600).
# stack_card_programs and stack_secu_programs (below) add the card network's path and device channel
# 210's security queue and route queue.
#
# STACK_DB=pg puts the application nodes' databases on a private PostgreSQL server and starts two
# application nodes (see "Application nodes on a PostgreSQL server" below).
#
# stack_stop is safe to call more than once and from an EXIT trap: it ends the processes it finds
# running from one of its homes (by pid), removes the IPC objects of its key files and the homes.
# Nothing here ends or removes what another run made.

STACK_SCENARIO=${STACK_SCENARIO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/scenario" && pwd)}
STACK_ROOT=
STACK_STARTED=0

# The environment of a node's programs.
stack_env() {
  local node=$1 home=$STACK_ROOT/$1
  export ZEV_DIR=$home HOME=$home WYN_DIR=$home ZEV_DEBUG_PATH=$home/debug
  export BASESERV=zevdb BASESERVBUSI=busidb LD_LIBRARY_PATH=$STACK_LIB
  export ZEV_COMBAL_ID=1 ZEV_COMOUT_ID=1 AP_NODE_ID=1 ZEV_REV_NUM=3 ZEV_REV_TIME=${STACK_REV_TIME:-5}
  export ZEV_HSM_MASTER_KEY_FILE=$STACK_ROOT/app/etc/hsm-master.key
  unset WYN_GROUP_ID BRANCH_CODE
  if [ "${STACK_DB:-}" = pg ]; then stack_env_pg "$node"; fi
}

# on_node NODE PROGRAM ARGS...: runs a program of the node (in a subshell with the node's environment).
on_node() {
  local node=$1
  shift
  (stack_env "$node" && cd "$STACK_ROOT/$node" && exec "$@")
}

# spawn_on NODE LOG PROGRAM ARGS...: starts a program that stays in the foreground as a process group
# of its own, output to LOG; its pid in $STACK_PID.
spawn_on() {
  local node=$1 log=$2
  shift 2
  (stack_env "$node" && cd "$STACK_ROOT/$node" && exec setsid "$@" </dev/null >>"$log" 2>&1) &
  STACK_PID=$!
}

# The pids of the processes that run from one of the stack's homes (their ZEV_DIR; $1 names one
# home, else any) and run a program of the build (not this shell's own subshells).
stack_pids() {
  local f pid pattern
  [ -n "$STACK_ROOT" ] || return 0
  if [ -n "${1:-}" ]; then pattern="^ZEV_DIR=$STACK_ROOT/$1\$"; else pattern="^ZEV_DIR=$STACK_ROOT/"; fi
  for f in $(grep -lsz -- "$pattern" /proc/[0-9]*/environ); do
    pid=${f#/proc/}
    pid=${pid%/environ}
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in "$STACK_BIN"/*) echo "$pid" ;; esac
  done
}

# A TCP port on 127.0.0.1 that nothing on this machine uses right now.
stack_free_port() {
  local port hex used
  used=$(awk 'NR > 1 {split($2, a, ":"); print a[2]}' /proc/net/tcp /proc/net/tcp6 2>/dev/null | sort -u)
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    hex=$(printf '%04X' "$port")
    grep -qx "$hex" <<<"$used" || { echo "$port"; return 0; }
  done
  return 1
}

# Whether something listens on TCP port $1.
stack_listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v h="$hex" 'NR > 1 {split($2, a, ":"); if (a[2] == h && $4 == "0A") f = 1} END {exit !f}' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# stack_wait WHAT COMMAND...: retries the command for up to 15 seconds.
stack_wait() {
  local what=$1
  shift
  for _ in $(seq 1 150); do
    "$@" && return 0
    sleep 0.1
  done
  echo "stack: $what did not come up" >&2
  return 1
}

stack_logged() { grep -qF -- "$2" "$1" 2>/dev/null; }

# stack_tails FILE...: the last lines of debug files of the homes (paths under $STACK_ROOT), to
# standard error: what a start that did not come up left.
stack_tails() {
  local f
  for f in "$@"; do
    echo "--- $f" >&2
    tail -n 20 "$STACK_ROOT/$f" >&2 2>/dev/null
  done
}

# The System V keys of the key file at PATH: those the node's IPC table derives from it, as ShareAdmin
# -l lists them (the table is the one place that knows the ids), or, for the mailbox layer's file,
# those of the ids given.
stack_file_keys() {
  local path=$1 home=${1%/etc/ipckey/*} dev ino id
  shift
  if [ $# -eq 0 ]; then
    ZEV_DIR=$home ZEV_DEBUG_PATH=$home/debug LD_LIBRARY_PATH=$STACK_LIB "$STACK_BIN/ShareAdmin" -l 2>/dev/null |
      awk -v f="${path##*/}:" 'index($3, f) == 1 && $4 ~ /^0x/ && !seen[$4]++ {print $4}'
    return 0
  fi
  read -r dev ino < <(stat -c '%d %i' "$path")
  for id in "$@"; do printf '0x%08x\n' $(( ((id & 0xff) << 24) | ((dev & 0xff) << 16) | (ino & 0xffff) )); done
}

# Writes a key file whose System V keys (stack_file_keys) name no object of this machine yet.
stack_key_file() {
  local path=$1 attempt key keys clash taken
  shift
  taken=$(ipcs -m -s 2>/dev/null | awk '$1 ~ /^0x/ {print $1}')
  for attempt in $(seq 1 50); do
    echo key >"$path.new" && mv "$path.new" "$path"
    keys=$(stack_file_keys "$path" "$@")
    [ -n "$keys" ] || { echo "stack: no IPC keys for $path" >&2; return 1; }
    clash=0
    for key in $keys; do grep -qx "$key" <<<"$taken" && clash=1; done
    [ $clash -eq 0 ] && return 0
    mv "$path" "$path.clash$attempt"   # keeps that inode taken: the next file gets another
  done
  echo "stack: no free IPC key for $path" >&2
  return 1
}

# The System V keys of every key file of the stack's homes.
stack_keys() {
  local f
  for f in "$STACK_ROOT"/*/etc/ipckey/*; do
    case "$f" in *.new | *.clash*) continue ;; esac
    [ -f "$f" ] || continue
    case "$f" in */wyn) stack_file_keys "$f" 1 2 3 ;; *) stack_file_keys "$f" ;; esac
  done
}

# A node's home: folders, key files, mailbox area, databases with the scenario's rows.
stack_home() {
  local node=$1 mailboxes=$2 home=$STACK_ROOT/$1 user password
  mkdir -p "$home/etc/ipckey" "$home/etc/BalComm" "$home/debug" "$home/data" "$home/log/trnlog" "$home/run"
  stack_key_file "$home/etc/ipckey/wyn" 1 2 3   # the mailbox layer's ids (wynadmin's)
  stack_key_file "$home/etc/ipckey/trnlog"
  stack_key_file "$home/etc/ipckey/comm"
  {
    # MaxApp: the processes that may attach the node's mailboxes at once (STACK_MAX_APP, default 64).
    printf '[SHARECFG]\nMaxMail     = 20000\nMaxApp      = %s\nTmpMbNum    = 4\n' "${STACK_MAX_APP:-64}"
    printf 'MailShmSize = 16384\nBlockSize   = 2048\nLogNum      = 5\n[END]\n[MAILBOXCFG]\n'
    for mb in $mailboxes; do printf '%s    MB%s    1   2000  0  0  1  0  0\n' "$mb" "$mb"; done
    printf '[END]\n'
  } >"$home/etc/wynsrv.cfg"
  on_node "$node" "$STACK_BIN/wynadmin" -c wynsrv.cfg >/dev/null
  (umask 077 && head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$home/etc/dbkey")
  user=$(printf 'zevstack' | on_node "$node" "$STACK_BIN/DbEncipher")
  password=$(stack_db_password "$node" | on_node "$node" "$STACK_BIN/DbEncipher")
  (umask 077 && printf '[CONFIG]\nusername = %s\npassword = %s\n[CONFIG_BUSI]\nusername = %s\npassword = %s\n' \
    "$user" "$password" "$user" "$password" >"$home/etc/dbconfig.ini")
  if stack_on_pg "$node"; then stack_pg_service >"$home/etc/pg_service.conf"; fi
  on_node "$node" "$STACK_BIN/DbCreate" >/dev/null
  sed -e "s/@FRONT_NODE_PORT@/$STACK_FRONT_NODE_PORT/; s/@DEVICE_PORT@/$STACK_DEVICE_PORT/" \
      -e "s/@TRNOVTM@/$STACK_TRNOVTM/g; s/@AP_IN_PORT@/$STACK_AP_IN_PORT/; s/@AP_OUT_PORT@/$STACK_AP_OUT_PORT/" \
      -e "s/@OUT_NODE_PORT@/$STACK_OUT_NODE_PORT/; s/@HOST_PORT@/$STACK_HOST_PORT/" \
      "$STACK_SCENARIO/stack.sql" | stack_load "$node" zevdb
  # A run's own rows over those: STACK_ROWS, when set before stack_start, names a file of statements
  # for every node's platform database (the load runs' device port, tests/scenario/loadport.sql).
  [ -z "${STACK_ROWS:-}" ] || stack_load "$node" zevdb <"$STACK_ROWS"
}

# The secrets of the node links, one per pair of nodes, made here and put on both nodes (0600).
stack_link_secrets() {
  local node n secret pair peer home
  for node in $(stack_app_homes); do
    n=$(stack_app_number "$node")
    for pair in "front:front1-ap$n" "out:out1-ap$n"; do
      peer=${pair%%:*}
      secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
      for home in "$STACK_ROOT/$peer" "$STACK_ROOT/$node"; do
        (umask 077 && mkdir -p "$home/etc/linkkey" && printf '%s\n' "$secret" >"$home/etc/linkkey/${pair#*:}.key")
      done
    done
  done
}

# The security module's master key, made here (never kept in the repository).
stack_hsm() {
  (umask 077 && head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$STACK_ROOT/app/etc/hsm-master.key")
}

# stack_daemon NODE DEBUG-FILE TEXT PROGRAM ARGS...: starts a program that becomes a daemon and waits
# for its start line.
stack_daemon() {
  local node=$1 debug=$STACK_ROOT/$1/debug/$2 text=$3
  shift 3
  on_node "$node" "$STACK_BIN/$1" "${@:2}" >>"$STACK_ROOT/$node/stdout.log" 2>&1 || true
  stack_wait "$1 $*" stack_logged "$debug" "$text" || { tail -n 20 "$debug" >&2 2>/dev/null; return 1; }
}

stack_start() {
  STACK_BIN=$1
  STACK_LIB=$2
  STACK_LEVEL=${3:-1}
  STACK_TRNOVTM=${STACK_TRNOVTM:-20}
  STACK_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/zevstack.XXXXXX")
  STACK_STARTED=1
  local l=$STACK_LEVEL node
  mkdir -p "$STACK_ROOT/host"

  # The host first: the link rows name its port.
  spawn_on host "$STACK_ROOT/host/hostsim.out" "$STACK_BIN/hostsim" -f "$STACK_SCENARIO/host406.rules" \
    -r "$STACK_ROOT/host/ready" -l "$STACK_ROOT/host/host406.log"
  stack_wait "hostsim" test -s "$STACK_ROOT/host/ready" || return 1
  STACK_HOST_PORT=$(cat "$STACK_ROOT/host/ready")
  STACK_FRONT_NODE_PORT=$(stack_free_port)
  STACK_DEVICE_PORT=$(stack_free_port)
  STACK_AP_IN_PORT=$(stack_free_port)
  STACK_AP_OUT_PORT=$(stack_free_port)
  STACK_OUT_NODE_PORT=$(stack_free_port)
  STACK_APP2=
  if [ "${STACK_DB:-}" = pg ] || [ "${STACK_APP_NODES:-1}" != 1 ]; then stack_start_pg || return 1; fi

  stack_home front "11 16 17 101 102${STACK_APP2:+ 103}" || return 1
  for node in $(stack_app_homes); do
    stack_home "$node" "11 16 17 101 102 105 106 107 108 111 114 204 205 206 210 406 407 700 806 810 841" || return 1
  done
  stack_home out "11 16 17 406 407" || return 1
  stack_load app busidb <"$STACK_SCENARIO/business.sql"
  if [ -n "$STACK_APP2" ]; then stack_rows_app2 || return 1; fi
  stack_hsm
  stack_link_secrets
  stack_card_rows || return 1

  # Outbound node.
  on_node out "$STACK_BIN/LinkMeter" -i >/dev/null
  stack_daemon out ExtIngress.debug.Srv_AL "端口进行侦听" ExtIngress -l "$l" || return 1
  spawn_on out "$STACK_ROOT/out/stdout.log" "$STACK_BIN/OutLinkClient" -m 406 -l "$l"
  stack_wait "OutLinkClient" stack_logged "$STACK_ROOT/out/debug/OutLinkClient.debug_406" "准备启动" || return 1

  # Front node.
  stack_daemon front LbIngress.debug.Srv_AL "端口进行侦听" LbIngress -l "$l" || return 1
  on_node front "$STACK_BIN/LbFrontSrv" -p "$STACK_DEVICE_PORT" -l "$l" >>"$STACK_ROOT/front/stdout.log" 2>&1 || true
  stack_wait "LbFrontSrv" stack_listening "$STACK_DEVICE_PORT" || return 1

  for node in $(stack_app_homes); do stack_start_app "$node" || return 1; done
}

# stack_start_app NODE: an application node's programs in its home (node 1 "app", node 2 "app2"),
# each its own process group, up to its links with the front node and the outbound node.
stack_start_app() {
  local node=$1 n l=$STACK_LEVEL mb
  n=$(stack_app_number "$node")
  on_node "$node" "$STACK_BIN/ShareAdmin" -i >/dev/null
  on_node "$node" "$STACK_BIN/LinkMeter" -i >/dev/null
  spawn_on "$node" "$STACK_ROOT/$node/stdout.log" "$STACK_BIN/RecoveryWorker" -p 2 -l "$l"
  stack_wait "RecoveryWorker" stack_logged "$STACK_ROOT/$node/debug/WorkLog.debug_MbDeal" "Invoke ZEVWorkLogDeal" || return 1
  for mb in 101 102 105 106; do
    stack_daemon "$node" "bu$mb.debug" "事务处理模块启动成功" FlowEngine -q "$mb" -l "$l" || return 1
  done
  stack_daemon "$node" switch806.debug "启动成功" RouteEngine -m 806 -l "$l" || return 1
  spawn_on "$node" "$STACK_ROOT/$node/stdout.log" "$STACK_BIN/chnlpeer" -i -m 204 -a 205 -f 206 -p "$STACK_LIB/libconv205.so" -l "$l"
  spawn_on "$node" "$STACK_ROOT/$node/stdout.log" "$STACK_BIN/chnlpeer" -o -m 205 -f 206 -p "$STACK_LIB/libconv205.so" -l "$l"
  spawn_on "$node" "$STACK_ROOT/$node/stdout.log" "$STACK_BIN/chnlpeer" -r -m 406 -q 700 -l "$l"
  for mb in 204 205 406; do
    stack_wait "chnlpeer $mb" stack_logged "$STACK_ROOT/$node/debug/chnlpeer$mb.debug" "启动成功" || return 1
  done
  on_node "$node" "$STACK_BIN/ApLink" -a "$n" -b 1 -o 1 -f 206 -q 700 -r 204 -l "$l" >>"$STACK_ROOT/$node/stdout.log" 2>&1 || true
  stack_wait "the front node's link back" stack_logged "$STACK_ROOT/front/debug/LbIngress.debug.Cli_AL" "连接到AP[$n]" ||
    { stack_tails "$node/debug/ApLink.debug" "$node/debug/ApLink.debug.FrontOut" front/debug/LbIngress.debug.Srv_AL "$node/stdout.log" front/stdout.log; return 1; }
  stack_wait "the outbound node's link back" stack_logged "$STACK_ROOT/out/debug/ExtIngress.debug.Cli_AL" "连接到AP[$n]" ||
    { stack_tails "$node/debug/ApLink.debug" "$node/debug/ApLink.debug.OutOut" out/debug/ExtIngress.debug.Srv_AL "$node/stdout.log" out/stdout.log; return 1; }
  stack_card_programs "$node" || return 1
  if [ "$node" = app ]; then stack_secu_programs || return 1; fi
}

# The card network (a card not of the bank's BINs: route queue 806's steps 107, link 407, 108): its
# stand-in (hostsim, tests/scenario/card407.rules), its link rows (cardnet.sql) in every node's
# platform database, then OutLinkClient on mailbox 407 of the outbound node, FlowEngine 107 and 108
# and the link relay of mailbox 407 on the application node.
stack_card_rows() {
  local node
  spawn_on host "$STACK_ROOT/host/hostsim.out" "$STACK_BIN/hostsim" -f "$STACK_SCENARIO/card407.rules" \
    -r "$STACK_ROOT/host/ready407" -l "$STACK_ROOT/host/card407.log"
  stack_wait "the card network's hostsim" test -s "$STACK_ROOT/host/ready407" || return 1
  STACK_CARD_PORT=$(cat "$STACK_ROOT/host/ready407")
  for node in front app out; do
    sed -e "s/@CARD_PORT@/$STACK_CARD_PORT/" "$STACK_SCENARIO/cardnet.sql" | stack_load "$node" zevdb || return 1
  done
}
# stack_card_programs NODE: FlowEngine 107 and 108 and the link relay of mailbox 407 on an application
# node; with the first one, OutLinkClient 407 on the outbound node.
stack_card_programs() {
  local node=$1 l=$STACK_LEVEL mb
  if [ "$node" = app ]; then
    spawn_on out "$STACK_ROOT/out/stdout.log" "$STACK_BIN/OutLinkClient" -m 407 -l "$l"
    stack_wait "OutLinkClient 407" stack_logged "$STACK_ROOT/out/debug/OutLinkClient.debug_407" "准备启动" || return 1
  fi
  for mb in 107 108; do
    stack_daemon "$node" "bu$mb.debug" "事务处理模块启动成功" FlowEngine -q "$mb" -l "$l" || return 1
  done
  spawn_on "$node" "$STACK_ROOT/$node/stdout.log" "$STACK_BIN/chnlpeer" -r -m 407 -q 700 -l "$l"
  stack_wait "chnlpeer 407" stack_logged "$STACK_ROOT/$node/debug/chnlpeer407.debug" "启动成功"
}

# Device channel 210 (tests/scenario/secupeer plays the device and the channel process): its requests
# go through security queue 841 (device MACs, PIN blocks) to route queue 810, whose business steps 111
# and 114 the scenario's flow plug-ins serve. The device's keys are made inside the security module.
stack_secu_programs() {
  local l=$STACK_LEVEL mb
  on_node app "$STACK_BIN/secupeer" -k TCR00001 || return 1
  for mb in 111 114; do
    stack_daemon app "bu$mb.debug" "事务处理模块启动成功" FlowEngine -q "$mb" -l "$l" || return 1
  done
  stack_daemon app switch810.debug "启动成功" RouteEngine -m 810 -l "$l" || return 1
  stack_daemon app secu841.debug "security queue [841] started" SecuQueue -q 841 -o 210 -l "$l"
}

# Ends a node's processes: SIGTERM, up to 5 seconds, then SIGKILL.
stack_end_node() {
  local node=$1 pids pid
  pids=$(stack_pids "$node")
  [ -n "$pids" ] || return 0
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null; done
  local until=$((SECONDS + 5))
  while [ $SECONDS -le $until ]; do
    sleep 0.2
    pids=$(stack_pids "$node")
    [ -z "$pids" ] && return 0
  done
  for pid in $pids; do
    echo "stack: pid $pid ($(readlink "/proc/$pid/exe" 2>/dev/null)) did not end on SIGTERM: killed" >&2
    kill -KILL "$pid" 2>/dev/null
  done
}

stack_stop() {
  [ "$STACK_STARTED" = 1 ] || return 0
  STACK_STARTED=0
  local node key taken opts=$-
  set +e
  # The device side first, the host last; then whatever is left of any home.
  for node in front $(stack_app_homes) out host; do stack_end_node "$node"; done
  stack_end_node ""
  for pid in $(stack_pids); do kill -KILL "$pid" 2>/dev/null; done
  for node in $(stack_app_homes); do
    [ -d "$STACK_ROOT/$node/etc" ] || continue
    on_node "$node" "$STACK_BIN/ShareAdmin" -d >/dev/null 2>&1
    on_node "$node" "$STACK_BIN/LinkMeter" -u >/dev/null 2>&1
  done
  [ -d "$STACK_ROOT/out/etc" ] && on_node out "$STACK_BIN/LinkMeter" -u >/dev/null 2>&1
  [ -d "$STACK_ROOT/out/etc" ] && on_node out "$STACK_BIN/ExtIngress" -u >/dev/null 2>&1
  [ -d "$STACK_ROOT/front/etc" ] && on_node front "$STACK_BIN/LbIngress" -u >/dev/null 2>&1
  for node in front $(stack_app_homes) out; do
    [ -f "$STACK_ROOT/$node/etc/ipckey/wyn" ] && on_node "$node" "$STACK_BIN/wynadmin" -d -f >/dev/null 2>&1
  done
  # Anything still keyed by one of the stack's key files (made by this run: the keys were free).
  taken=$(ipcs -m 2>/dev/null | awk '$1 ~ /^0x/ {print $1}')
  for key in $(stack_keys); do grep -qx "$key" <<<"$taken" && ipcrm -M "$key" 2>/dev/null; done
  taken=$(ipcs -s 2>/dev/null | awk '$1 ~ /^0x/ {print $1}')
  for key in $(stack_keys); do grep -qx "$key" <<<"$taken" && ipcrm -S "$key" 2>/dev/null; done
  stack_stop_pg
  [ -n "${STACK_KEEP:-}" ] || rm -rf "$STACK_ROOT"
  case $opts in *e*) set -e ;; esac
}

# ---- Application nodes on a PostgreSQL server ----
#
#   STACK_DB=pg [STACK_APP_NODES=2] stack_start ...
#
# starts a private PostgreSQL server for the run: a cluster made by initdb in a folder of its own
# ($STACK_PG_DIR, under /tmp so that the server's account can reach it), reached only through its
# Unix socket there, on a port picked at random, with a login whose password is made for this run (as
# root, initdb and the server run under the account postgres through runuser). The platform and
# business databases of the application nodes are on it, "zevdb@zevstack" and "busidb@zevstack",
# shared by the nodes (each node's etc/pg_service.conf names the server "zevstack"); the front and
# outbound nodes keep their SQLite files. STACK_APP_NODES application nodes (1 or 2, 2 by default here)
# sign in to the front node and the outbound node: node 1 in the home "app" (mailbox 102 on the front
# node), node 2 in "app2" (mailbox 103, rows of tests/scenario/appnode2.sql), each with its own node
# number (AP_NODE_ID), mailbox area, IPC objects, ports, channel stand-in and links. stack_stop stops the
# server and removes its folder, on failure too. The server binaries: the newest of
# /usr/lib/postgresql/*/bin, or the folder in ZEV_PG_BIN.

STACK_PG_DIR=
STACK_PG_SERVICE=zevstack
STACK_PG_USER=zevstack

# The homes of the application nodes, in the order they start (node 1 first).
stack_app_homes() {
  echo app
  if [ -n "${STACK_APP2:-}" ]; then echo app2; fi
}

# An application node's number from its home's name: app 1, app2 2.
stack_app_number() {
  local n=${1#app}
  echo "${n:-1}"
}

# Whether a node's databases are on the server: the application nodes of a STACK_DB=pg run.
stack_on_pg() {
  [ "${STACK_DB:-}" = pg ] || return 1
  case $1 in app | app[0-9]) return 0 ;; esac
  return 1
}

stack_env_pg() {
  stack_on_pg "$1" || return 0
  export BASESERV=zevdb@$STACK_PG_SERVICE BASESERVBUSI=busidb@$STACK_PG_SERVICE
  export AP_NODE_ID
  AP_NODE_ID=$(stack_app_number "$1")
  unset ZEV_PGSERVICEFILE  # the node's own etc/pg_service.conf
}

# The database password of a node's dbconfig.ini: the server's login on the server, else one of its own.
stack_db_password() {
  if stack_on_pg "$1"; then
    cat "$STACK_ROOT/pg.password"
  else
    head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n'
  fi
}

# The server file naming the run's server.
stack_pg_service() {
  printf '[%s]\nhost=%s\nport=%s\n' "$STACK_PG_SERVICE" "$STACK_PG_DIR" "$STACK_PG_PORT"
}

# stack_load NODE DATABASE: the SQL on standard input into a node's database. The application nodes
# of a STACK_DB=pg run share node 1's: loaded once, through node 1.
stack_load() {
  local node=$1 db=$2
  if ! stack_on_pg "$node"; then
    sqlite3 "$STACK_ROOT/$node/data/$db.db"
  elif [ "$node" = app ]; then
    stack_psql "$db" >/dev/null
  else
    cat >/dev/null
  fi
}

# stack_psql DATABASE PSQL-ARGS...: psql on a database of the run's server, as its login (the password
# from a file of the run, never on a command line), stopping at the first error.
stack_psql() {
  local db=$1
  shift
  PGPASSFILE=$STACK_ROOT/pg.pass "$STACK_PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$STACK_PG_DIR" \
    -p "$STACK_PG_PORT" -U "$STACK_PG_USER" -d "$db" "$@"
}

# The folder of the server binaries, or nothing.
stack_pg_bin() {
  local d v best= best_version=-1
  if [ -n "${ZEV_PG_BIN:-}" ]; then echo "$ZEV_PG_BIN"; return 0; fi
  for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && [ -x "$d/psql" ] || continue
    v=${d#/usr/lib/postgresql/}
    v=${v%%/*}
    v=${v%%.*}
    [[ $v =~ ^[0-9]+$ ]] || continue
    if [ "$v" -gt "$best_version" ]; then best=$d; best_version=$v; fi
  done
  [ -n "$best" ] && echo "$best"
}

# stack_pg_run PROGRAM ARGS...: a server program, under the account postgres when this shell is root.
stack_pg_run() {
  local program=$STACK_PG_BIN/$1
  shift
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$program" "$@"; else "$program" "$@"; fi
}

# The server, its login, and the ports of application node 2.
stack_start_pg() {
  local password options
  if [ "${STACK_DB:-}" != pg ] || ! [[ ${STACK_APP_NODES:-2} =~ ^[12]$ ]]; then
    echo "stack: STACK_APP_NODES=${STACK_APP_NODES:-} needs STACK_DB=pg and is 1 or 2" >&2
    return 1
  fi
  STACK_PG_BIN=$(stack_pg_bin)
  if [ -z "$STACK_PG_BIN" ]; then
    echo "stack: no PostgreSQL server binaries (initdb, pg_ctl, psql) under /usr/lib/postgresql or ZEV_PG_BIN" >&2
    return 1
  fi
  if [ "$(id -u)" = 0 ] && ! id postgres >/dev/null 2>&1; then
    echo "stack: running as root and there is no account postgres to run the server" >&2
    return 1
  fi
  STACK_PG_DIR=$(mktemp -d /tmp/zevstackpg.XXXXXX) || return 1
  password=$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')  # 16 characters: dbconfig.ini's most
  (umask 077 && printf '%s\n' "$password" >"$STACK_PG_DIR/pw" && printf '%s' "$password" >"$STACK_ROOT/pg.password" &&
    printf '*:*:*:%s:%s\n' "$STACK_PG_USER" "$password" >"$STACK_ROOT/pg.pass")
  if [ "$(id -u)" = 0 ]; then chown -R postgres: "$STACK_PG_DIR" || return 1; fi
  if ! stack_pg_run initdb -D "$STACK_PG_DIR/data" -U "$STACK_PG_USER" --pwfile="$STACK_PG_DIR/pw" -A scram-sha-256 \
      -E SQL_ASCII --locale=C --no-sync --no-instructions >"$STACK_ROOT/initdb.log" 2>&1; then
    rm -f "$STACK_PG_DIR/pw"
    echo "stack: initdb failed:" >&2
    cat "$STACK_ROOT/initdb.log" >&2
    return 1
  fi
  rm -f "$STACK_PG_DIR/pw"
  # Reached through the socket in its folder only: the port just names the socket there. The cluster
  # lives as long as the run, so it does not flush to disk (a crash loses nothing worth keeping),
  # unless STACK_PG_DURABLE is set (load runs: every commit flushed, as on a production server).
  STACK_PG_PORT=$((20000 + RANDOM % 30000))
  options="-k $STACK_PG_DIR -p $STACK_PG_PORT -c listen_addresses= -c max_connections=100 -c shared_buffers=16MB"
  [ -n "${STACK_PG_DURABLE:-}" ] || options+=" -c fsync=off -c full_page_writes=off"
  STACK_PG_OPTIONS=$options
  if ! stack_pg_run pg_ctl -D "$STACK_PG_DIR/data" -l "$STACK_PG_DIR/server.log" -w -t 60 -o "$options" start >/dev/null; then
    echo "stack: the PostgreSQL server did not start:" >&2
    tail -n 20 "$STACK_PG_DIR/server.log" >&2
    return 1
  fi
  # For a caller that checks that stack_stop ended the server: its folder and postmaster pid.
  if [ -n "${STACK_PG_LEDGER:-}" ]; then
    echo "$STACK_PG_DIR $(head -n 1 "$STACK_PG_DIR/data/postmaster.pid")" >>"$STACK_PG_LEDGER"
  fi
  if [ "${STACK_APP_NODES:-2}" = 2 ]; then
    STACK_APP2=1
    STACK_AP2_IN_PORT=$(stack_free_port)
    STACK_AP2_OUT_PORT=$(stack_free_port)
  fi
}

# Application node 2's rows, in every database that lists the nodes: the front node's, the outbound
# node's and the application nodes' shared one.
stack_rows_app2() {
  local node rows
  rows=$(sed -e "s/@AP2_IN_PORT@/$STACK_AP2_IN_PORT/; s/@AP2_OUT_PORT@/$STACK_AP2_OUT_PORT/" "$STACK_SCENARIO/appnode2.sql")
  for node in front out app; do
    stack_load "$node" zevdb <<<"$rows" || return 1
  done
}

# stack_pg_kill: the run's server dies at once, as a crash takes it: SIGKILL to its postmaster and
# every process the postmaster started (by pid, from /proc). The pids in $STACK_PG_KILLED.
stack_pg_kill() {
  local pid f ppid
  STACK_PG_KILLED=
  [ -f "$STACK_PG_DIR/data/postmaster.pid" ] || return 1
  pid=$(head -n 1 "$STACK_PG_DIR/data/postmaster.pid")
  case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in "$STACK_PG_BIN"/*) ;; *) return 1 ;; esac
  STACK_PG_KILLED=$pid
  for f in /proc/[0-9]*/stat; do
    ppid=$(awk '{sub(/^.*\) /, ""); print $2}' "$f" 2>/dev/null) || continue
    [ "$ppid" = "$pid" ] && STACK_PG_KILLED+=" $(basename "$(dirname "$f")")"
  done
  kill -KILL $STACK_PG_KILLED 2>/dev/null
  for pid in $STACK_PG_KILLED; do
    while [ -e "/proc/$pid" ] && [ "$(awk '{sub(/^.*\) /, ""); print $1}' "/proc/$pid/stat" 2>/dev/null)" != Z ]; do sleep 0.05; done
  done
}

# stack_pg_restart: starts the run's server again after stack_pg_kill (crash recovery runs first). A
# killed postmaster that nobody reaped stays a zombie under its pid, which the server would take for
# a server still running: its pid file and its socket's lock file go first.
stack_pg_restart() {
  local pid
  pid=$(head -n 1 "$STACK_PG_DIR/data/postmaster.pid" 2>/dev/null)
  if [ -n "$pid" ] && { [ ! -e "/proc/$pid" ] ||
    [ "$(awk '{sub(/^.*\) /, ""); print $1}' "/proc/$pid/stat" 2>/dev/null)" = Z ]; }; then
    rm -f "$STACK_PG_DIR/data/postmaster.pid" "$STACK_PG_DIR/.s.PGSQL.$STACK_PG_PORT.lock"
  fi
  stack_pg_run pg_ctl -D "$STACK_PG_DIR/data" -l "$STACK_PG_DIR/server.log" -w -t 60 -o "$STACK_PG_OPTIONS" start >/dev/null
}

# Stops the run's server (fast shutdown; its postmaster by pid when that fails) and removes its folder.
stack_stop_pg() {
  local pid
  [ -n "$STACK_PG_DIR" ] || return 0
  if [ -f "$STACK_PG_DIR/data/postmaster.pid" ]; then
    pid=$(head -n 1 "$STACK_PG_DIR/data/postmaster.pid")
    stack_pg_run pg_ctl -D "$STACK_PG_DIR/data" -m fast -w -t 30 stop >/dev/null 2>&1
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in "$STACK_PG_BIN"/*) kill -QUIT "$pid" 2>/dev/null ;; esac
  fi
  [ -n "${STACK_KEEP:-}" ] || rm -rf "$STACK_PG_DIR"
  STACK_PG_DIR=
}
