#!/usr/bin/env bash
# Sets everything up on a fresh machine, then runs an application node in a private home:
#   the mailbox area (wynadmin), the platform segment (ShareAdmin -i), the databases on the embedded
#   SQLite engine (a node key, enciphered credentials, DbCreate), RecoveryWorker (the work log, with two
#   message processes), FlowEngine on business mailbox 991 and RouteEngine on route queue 990 with the
#   sample plug-ins (libflow991, libroute990, libtxnsample).
# It pushes sample transactions through the node as a channel process would (txnclient), shows what
# came back on the channel mailbox, the journal rows the business steps committed, the work log's rows
# of the transactions it reversed, the mailboxes and the node's IPC objects, and stops every process it
# started (command 410003, SIGTERM for the recovery worker's scan process, then by pid), removes the
# segments (ShareAdmin -d, the recovery worker's step table with them) and the area.
#
# Adding a program: start it with start_daemon (it records the pids it finds) and stop it with
# stop_daemon; cleanup ends whatever is left by pid.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release
root=$PWD
bin=$root/build/release/bin
home=$(mktemp -d /tmp/zevrun.XXXXXX)

pids=()          # every daemon started, by pid
started=
made_area=0 made_segment=0 made_worklog=0

cleanup() {
  set +e
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  done
  # The platform segment and the recovery worker's step table, which outlives the worker.
  [ $made_segment -eq 1 ] || [ $made_worklog -eq 1 ] && "$bin/ShareAdmin" -d 2>/dev/null
  [ $made_area -eq 1 ] && "$bin/wynadmin" -d -f >/dev/null 2>&1
  rm -rf "$home"
}
trap cleanup EXIT

export ZEV_DIR=$home HOME=$home ZEV_DEBUG_PATH=$home/debug WYN_DIR=$home
export BASESERV=zevdb BASESERVBUSI=busidb ZEV_REV_NUM=3
export AP_NODE_ID=1 ZEV_REV_TIME=30   # the node's number; the work log's redo interval (seconds)
export LD_LIBRARY_PATH=$root/build/release/lib   # the engines find their plug-ins through it
unset WYN_GROUP_ID
mkdir -p "$home/etc/ipckey" "$home/debug" "$home/data" "$home/log/trnlog"
cd "$home"

say() { printf '\n== %s\n' "$*"; }

# Writes a key file whose System V keys (ftok with the ids given) name no segment or semaphore of this
# machine yet, so that the node never takes over another one's objects.
key_file() {
  local path=$1 attempt dev ino id key clash taken
  shift
  taken=$(ipcs -m -s 2>/dev/null | awk '$1 ~ /^0x/ {print $1}')
  for attempt in $(seq 1 50); do
    echo key >"$path.new" && mv "$path.new" "$path"
    read -r dev ino < <(stat -c '%d %i' "$path")
    clash=0
    for id in "$@"; do
      key=$(printf '0x%08x' $(( ((id & 0xff) << 24) | ((dev & 0xff) << 16) | (ino & 0xffff) )))
      grep -qx "$key" <<<"$taken" && clash=1
    done
    [ $clash -eq 0 ] && return 0
    mv "$path" "$path.clash$attempt"   # keeps that inode taken: the next file gets another
  done
  echo "no free IPC key for $path" >&2
  return 1
}

# The pids of the processes of this home that run the program $1 and are not recorded yet.
pids_of() {
  local exe=$bin/$1 p pid known
  for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$exe" ] || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "ZEV_DIR=$home" || continue
    known=0
    for k in "${pids[@]}"; do [ "$k" = "$pid" ] && known=1; done
    [ $known -eq 0 ] && echo "$pid"
  done
}

# start_daemon PROGRAM DEBUG-FILE STARTED-TEXT ARGS...: starts a daemon, waits for its start line,
# records its pid(s) (also in $started).
start_daemon() {
  local program=$1 debug=$2 text=$3 i new
  shift 3
  "$bin/$program" "$@"
  for i in $(seq 1 150); do
    grep -q "$text" "$home/debug/$debug" 2>/dev/null && break
    sleep 0.1
  done
  new=$(pids_of "$program")
  if [ -z "$new" ] || ! grep -q "$text" "$home/debug/$debug" 2>/dev/null; then
    echo "$program did not start; its debug file:" >&2
    cat "$home/debug/$debug" >&2 || true
    return 1
  fi
  pids+=($new)
  started=$new
  echo "$program $* started, pid $new"
}

# stop_daemon MAILBOX PID...: command 410003 to the mailbox; waits for the pids, then kills them.
stop_daemon() {
  local mailbox=$1 pid i
  shift
  "$bin/txnclient" -k "$mailbox" >/dev/null
  for pid in "$@"; do
    for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid"
      echo "pid $pid did not end on 410003: killed"
    else
      echo "pid $pid ended"
    fi
  done
}

say "node home $home"
key_file etc/ipckey/wyn 1 2 3
key_file etc/ipckey/trnlog 1 2 3 4 98 99
cat >etc/wynsrv.cfg <<'CFG'
[SHARECFG]
MaxMail     = 20000
MaxApp      = 64
TmpMbNum    = 4
MailShmSize = 16384
BlockSize   = 2048
LogNum      = 5
[END]
[MAILBOXCFG]
11    WORKREV    1   5000  0  0  1  0  0   ; work log and reversals
16    MONSYS     1   5000  0  0  1  0  0   ; monitor
990   ROUTE990   1   2000  0  0  1  0  0   ; route queue (RouteEngine -m 990)
991   FLOW991    1   2000  0  0  1  0  0   ; business mailbox (FlowEngine -q 991)
992   CHNL992    1   2000  0  0  1  0  0   ; channel mailbox: answers to the devices
993   LINK993    1   2000  0  0  1  0  0   ; link mailbox of a host channel
[END]
CFG
"$bin/wynadmin" -c wynsrv.cfg
made_area=1
"$bin/ShareAdmin" -i
made_segment=1
echo "platform segment created"

(umask 077 && head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >etc/dbkey)
user=$(printf 'zevrun' | "$bin/DbEncipher")
password=$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n' | "$bin/DbEncipher")
(umask 077 && printf '[CONFIG]\nusername = %s\npassword = %s\n[CONFIG_BUSI]\nusername = %s\npassword = %s\n' \
  "$user" "$password" "$user" "$password" >etc/dbconfig.ini)
"$bin/DbCreate"
sqlite3 data/busidb.db "INSERT INTO SAMPLE_ACCOUNT (ACCT_NO, ACCT_NAME) VALUES
                        ('ACC001', 'sample account 1'), ('ACC002', 'sample account 2');"

say "starting the recovery worker"
# It stays in the foreground: the process started is its scan process; its message processes are
# forked from it. All three are recorded by pid.
"$bin/RecoveryWorker" -p 2 -l 1 &
rw_scan=$!
made_worklog=1
for i in $(seq 1 150); do
  rw_pids=$(pids_of RecoveryWorker)
  [ "$(wc -w <<<"$rw_pids")" -ge 3 ] && grep -q "Invoke ZEVWorkLogDeal" debug/WorkLog.debug_MbDeal 2>/dev/null && break
  sleep 0.1
done
if [ "$(wc -w <<<"$rw_pids")" -lt 3 ]; then
  echo "RecoveryWorker did not start; its debug files:" >&2
  cat debug/WorkLog.debug* >&2 || true
  exit 1
fi
pids+=($rw_pids)
rw_msg_pids=$(tr ' ' '\n' <<<"$rw_pids" | grep -vx "$rw_scan" | tr '\n' ' ')
echo "RecoveryWorker -p 2 started: scan process $rw_scan, message processes $rw_msg_pids"

say "starting the engines"
start_daemon FlowEngine bu991.debug "事务处理模块启动成功" -q 991 -l 1
flow_pids=$started
start_daemon RouteEngine switch990.debug "启动成功" -m 990 -l 1
route_pids=$started

say "transactions (-> request to route queue 990, <- what came back on channel 992)"
"$bin/txnclient" -r 990 -c 992 -w 3 \
  BUSI01:ACC001:100.00 BUSI01:ACC002:25.50 BUSI01:ACC001:12.345 FAIL01:ACC001:5.00 BUSI01:NOSUCH:7.00
cat <<'NOTE'
   BUSI01 books the amount in one unit of work and answers with sZevRespCode 000 (P03: not an amount);
   FAIL01 (its flow script fails) and an unknown account (the commit is refused) are rolled back:
   the database keeps nothing, and the recovery worker answers the channel once, with class 22 and
   end flag 2 (the transaction failed), from the request it kept; the route engine sends no final
   answer for them.
NOTE

say "journal rows committed (SAMPLE_JOURNAL)"
sqlite3 -header -column data/busidb.db \
  "SELECT TRN_DATE, TRN_ID, PROC_STEP, TRN_CODE, substr(ACCT_NO, 1, 3) || '***' AS ACCOUNT, AMOUNT AS CENTS,
          STATUS, BOOKED_AT FROM SAMPLE_JOURNAL ORDER BY TRN_ID"

say "work log rows (M07_Trn_Proc_Log; state 5: answered to the channel or reversed)"
sqlite3 -header -column data/zevdb.db \
  "SELECT LTRNID AS TRN_ID, PROC_STEP, ATRNCODE AS TRN_CODE, CREVFLAG AS RETURNED, ISTORESTATE AS STATE,
          PROC_STATUS, ISAF_NUM AS SENDS_LEFT FROM M07_Trn_Proc_Log ORDER BY LTRNID, PROC_STEP"

say "mailboxes"
"$bin/wynadmin" -s

say "the node's IPC objects (ShareAdmin -l)"
"$bin/ShareAdmin" -l

say "stopping (command 410003)"
stop_daemon 990 $route_pids
stop_daemon 991 $flow_pids
# One 410003 per message process (each ends the one that reads it); the scan process ends on SIGTERM.
rw_msg=($rw_msg_pids)
for ((i = 1; i < ${#rw_msg[@]}; i++)); do "$bin/txnclient" -k 11 >/dev/null; done
stop_daemon 11 "${rw_msg[@]}"
kill -TERM "$rw_scan" 2>/dev/null
wait "$rw_scan" 2>/dev/null || true
echo "RecoveryWorker ended (scan process $rw_scan, message processes $rw_msg_pids)"

say "debug files in $home/debug (last lines)"
for f in debug/*.debug debug/*.debug_*; do
  echo "--- $f"
  tail -n 4 "$f"
done
