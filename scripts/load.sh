#!/usr/bin/env bash
# Device load through the whole one-machine stack (scripts/stack.sh): a front node, one or two
# application nodes and an outbound node with the core-banking host stand-in, in the Release tree.
# DevLoad plays 1, then 16, then 64 devices against the front node's device port, each round for the
# same time, with its progress line a second while it runs. Everything it started is ended and
# removed, on failure too. A measurement, not a test: neither the tests nor CI run it.
#
#   scripts/load.sh [-t seconds] [-n "devices ..."] [-k] [-l level] [-d sqlite|pg] [-a "nodes ..."] [-i seconds]
#
#   -t  seconds a round (10)                 -n  the rounds' device counts ("1 16 64")
#   -k  the scenario's 4 device workers      -l  the programs' debug level (1: flow lines)
#   -d  the application nodes' database: sqlite (default, one node) or pg (a private PostgreSQL
#       server that flushes every commit, as a production server does)
#   -a  with pg, the stacks to run one after the other, by their count of application nodes ("1 2")
#   -i  seconds of the no-traffic measurement before the rounds (10; 0: none)
#
# Before the rounds, each node with no traffic: the CPU its processes use together (% of one CPU).
# Each round says what set its rate, in the same run:
#   - per program (every process of the stack, the host stand-in, the devices' DevLoad and, with pg,
#     the server's processes): CPU per transaction, CPU share (of one CPU, its processes together),
#     and the busy share of its busiest process (sampled ten times a second: running, waiting for a
#     CPU or for the disk), with the disk's part of it, and the share of time a process of it slept
#     in a timed pause or waited at a SQLite database's write gate (a flow engine's pause is its wait
#     for the database's write lock, which counts as busy; the recovery worker's scan pauses between
#     its scans); on SQLite the share of the round the business database's write gate was held; then
#     the limit: (SQLite) the business database's write lock when it is held nearly all the time and
#     the busiest process is a flow engine waiting for it, else the busiest process when it is busy
#     nearly all the time, else the write lock when it is held nearly all the time, else the
#     machine's CPUs when they are busy, else no process (the rate then follows each transaction's
#     latency);
#   - the disk's durable-commit rate, measured right after the round by the engines' bare commit loop
#     (engines_bench Bare, begin-insert-commit through libdbaccess as the flow engines commit; for pg
#     on a server of its own that flushes too), and the ceiling it implies: commits/s divided by the
#     durable commits a transaction makes. Those are counted once per stack before the rounds, over a
#     short round of 1 device: the flushes (fsync, fdatasync) of the application nodes' processes
#     under strace for SQLite, the commit records of the server's log for pg. With more devices a
#     flow engine that finds steps waiting answers them after one flush of all their units, so on
#     SQLite a round can pass that ceiling (a share above 1).
#   - at level 1 and 2, where a transaction's time went between the nodes (bench/devload/hops.sh):
#     p50 and p90 of each link, of the host's round trip and of the application node's two halves,
#     from the flow lines' stamps;
#   - the host stand-in's own answer time: DevLoad against it directly with a request the platform
#     sent it, over a kept connection. The 1-device round is set beside three times the transaction's
#     durable commits plus that answer time. A commit is timed at the round's own pace: the bare loop
#     with one process again, pausing after each commit for the time between two of the round's
#     commits (its p50 divided by the commits a transaction makes, less one commit); a flush after
#     the disk was idle costs more than one right behind another, as the round's commits do.
# At the end one line per round: transactions per second, p50/p95/p99 latency, the ceiling and the
# share of it reached, and the limit.
#
# The devices: ATM00001 on, each round its own, so no round repeats another's request keys; each in
# service with a cash account in the built-in withdrawal's currency (156), added to the business
# database before the first round, with the BIN of the withdrawal's card (622202) as one of the bank's:
# the stack links the core-banking host, no card network. They send the built-in withdrawal (500.00;
# the host approves it). The device port is the stack's, kind '1' (a connection per request: DevLoad
# -o), frame '8', with the load runs' rows over it (tests/scenario/loadport.sql): 64 device workers,
# each serving one connection at a time, so 64 devices are served at once, and 16 workers on the kept
# host link. Every worker attaches the port's mailbox, so the nodes' mailbox areas then take 128
# attached processes instead of 64. With -k the stack's own rows stay (4 device workers, 4 host link
# workers): at 16 and 64 devices the requests beyond four then wait for a worker in the listen queue.
# Under taskset (taskset -c 0,1 bash scripts/load.sh ...) the stack, the devices and the bare commit
# loop all run on those CPUs: each round names them, and the machine's busy CPUs count only those.
# Exit code: 0, or 1 when a round had a failed request or a step of the run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/load.sh [-t seconds] [-n \"devices ...\"] [-k] [-l level] [-d sqlite|pg] [-a \"nodes ...\"] [-i seconds]" >&2
  exit 2
}
secs=10
idle_secs=10
rounds="1 16 64"
port_rows=tests/scenario/loadport.sql
level=1
db=sqlite
stacks=
while getopts "t:n:kl:d:a:i:" opt; do
  case $opt in
    t) secs=$OPTARG ;;
    i) idle_secs=$OPTARG ;;
    n) rounds=$OPTARG ;;
    k) port_rows= ;;
    l) level=$OPTARG ;;
    d) db=$OPTARG ;;
    a) stacks=$OPTARG ;;
    *) usage ;;
  esac
done
[ $OPTIND -gt $# ] || usage
[[ $secs =~ ^[1-9][0-9]*$ ]] || usage
[[ $idle_secs =~ ^[0-9]+$ ]] || usage
[[ $level =~ ^[0-2]$ ]] || usage
case $db in
  sqlite) [ -z "$stacks" ] || [ "$stacks" = 1 ] || usage; stacks=1 ;;
  pg) stacks=${stacks:-1 2} ;;
  *) usage ;;
esac
for a in $stacks; do [[ $a =~ ^[12]$ ]] || usage; done
total=1   # the device of the commit count
for n in $rounds; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || usage
  total=$((total + n))
done
[ "$total" -gt 1 ] || usage

scripts/setup.sh release
if ! command -v strace >/dev/null && [ "$db" = sqlite ]; then
  echo "installing: strace (to count the flushes of a transaction)"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq strace
fi
root=$PWD
bin=$root/build/release/bin
source scripts/stack.sh
source bench/devload/bare.sh
source bench/devload/hops.sh
helper=
cleanup() {
  # A helper still running (a sampler, a tracer) is ended by its pid.
  [ -z "$helper" ] || kill "$helper" 2>/dev/null || true
  stack_stop
  [ -z "${work:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM   # the EXIT trap then ends the stack too
work=$(mktemp -d "${TMPDIR:-/tmp}/zevload.XXXXXX")

say() { printf '\n== %s\n' "$*"; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
now() { echo "$EPOCHREALTIME"; }
# The CPUs this script may run on (taskset confines it, the stack and the load to some of them), as
# the kernel lists them ("0-7", "0,1").
cpu_list=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
# The machine's CPU ticks: busy and all, over the CPUs of cpu_list.
machine_ticks() {
  awk -v list="$cpu_list" '
    BEGIN {
      n = split(list, part, ",")
      for (i = 1; i <= n; i++) {
        m = split(part[i], r, "-")
        for (c = r[1] + 0; c <= (m > 1 ? r[2] : r[1]) + 0; c++) allowed["cpu" c] = 1
      }
    }
    $1 in allowed { t = 0; for (i = 2; i <= NF; i++) t += $i; all += t; busy += t - $5 - $6 }
    END { print busy + 0, all + 0 }' /proc/stat
}

# ---- the devices and their accounts ----

# The SQL that adds devices ATM00001 to ATM<count> with their cash accounts, and the load card's BIN,
# in one unit of work (values of this script only, the same statements for SQLite and PostgreSQL).
device_rows() {
  local i id
  echo "BEGIN;"
  echo "INSERT INTO CARD_BIN (BIN, CARD_NAME) VALUES ('622202', 'load test card');"
  for i in $(seq 1 "$1"); do
    id=$(printf 'ATM%05d' "$i")
    echo "INSERT INTO ATM_DEVICE (DEV_ID, BRANCH_ID, STATUS) VALUES ('$id', '101', '0');"
    echo "INSERT INTO CASH_ACCOUNT (UNIT_ID, CCY, BALANCE) VALUES ('$id', 'CNY', 100000000000000);"
  done
  echo "COMMIT;"
}

# devload OUT N FIRST SECONDS [DevLoad options]: N devices from FIRST on against the device port, the
# report in OUT, its debug file in a folder beside it.
devload() {
  local out=$1 n=$2 first=$3 s=$4
  shift 4
  mkdir -p "$out.debug"
  (cd "$STACK_ROOT" && ZEV_DEBUG_PATH=$out.debug exec "$bin/DevLoad" -a "127.0.0.1:$STACK_DEVICE_PORT" \
    -n "$n" -t "$s" -i "$first" -f 8 -o -w $((STACK_TRNOVTM + 5)) "$@") >"$out"
}
answered() { sed -n 's/^devices .*answered \([0-9]*\),.*/\1/p' "$1"; }
field() { awk -v k="$2" '$0 ~ k { for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' "$1" | head -n 1; }

# ---- durable commits per transaction ----

# The flushes of the application nodes' processes over a round of 1 device (strace -c), per
# transaction: "per-transaction count transactions"; for pg the commit records the server wrote to
# its log meanwhile (pg_waldump), one per unit of work that wrote.
commits_per_tx() {
  local out=$work/count dev=$1 pids args= p l0 l1 c n
  if [ "$db" = pg ]; then
    l0=$(stack_psql zevdb -Atc "SELECT pg_current_wal_insert_lsn()")
    devload "$out" 1 "$dev" 3 2>/dev/null || true
    l1=$(stack_psql zevdb -Atc "SELECT pg_current_wal_flush_lsn()")
    c=$(stack_pg_run pg_waldump -p "$STACK_PG_DIR/data/pg_wal" -s "$l0" -e "$l1" --stats=record 2>/dev/null |
      awk '$1 == "Transaction/COMMIT" { print $2 }')
    n=$(answered "$out")
    awk -v c="${c:-0}" -v n="${n:-0}" 'BEGIN { if (n > 0 && c > 0) printf "%.2f %d %d\n", c / n, c, n }'
    return
  fi
  pids=$(for node in $(stack_app_homes); do stack_pids "$node"; done)
  for p in $pids; do args+=" -p $p"; done
  # shellcheck disable=SC2086  # one -p per process
  strace -f -c -e trace=fsync,fdatasync -o "$work/strace" $args 2>/dev/null &
  helper=$!
  sleep 1   # attached to every process
  devload "$out" 1 "$dev" 3 2>/dev/null || true
  kill -INT "$helper" 2>/dev/null
  wait "$helper" 2>/dev/null || true
  helper=
  n=$(answered "$out")
  # strace -c: "% time  seconds  usecs/call  calls  [errors]  syscall"
  awk -v n="${n:-0}" '$NF == "fsync" || $NF == "fdatasync" { c += $4 }
    END { if (n > 0) printf "%.2f %d %d\n", c / n, c, n }' "$work/strace"
}

# ---- a node with no traffic ----

# The CPU each node's processes use together while no request comes (after the devices' rows, before
# the first round), over SECONDS: one line per node, "<node> <procs> <% of one CPU>". The ticks of a
# process that ends meanwhile are lost; a node's processes live on between requests.
idle_cpu() {
  local s=$1 node p f
  for node in front $(stack_app_homes) out; do
    for p in $(stack_pids "$node"); do
      f=$(cut -d')' -f2- "/proc/$p/stat" 2>/dev/null) || continue
      echo "$node $p $(awk '{ print $12 + $13 + $14 + $15 }' <<<"$f")"
    done
  done >"$work/idle.0"
  sleep "$s"
  while read -r node p x; do
    f=$(cut -d')' -f2- "/proc/$p/stat" 2>/dev/null) || continue
    echo "$node $p $x $(awk '{ print $12 + $13 + $14 + $15 }' <<<"$f")"
  done <"$work/idle.0" |
    awk -v hz="$(getconf CLK_TCK)" -v s="$s" '{ n[$1]++; t[$1] += $4 - $3; if (!($1 in seen)) { seen[$1] = 1; o[++k] = $1 } }
      END { for (i = 1; i <= k; i++) printf "%s %d %.2f\n", o[i], n[o[i]], 100 * t[o[i]] / hz / s }'
}

# ---- the host stand-in's own answer time ----

# DevLoad against the host stand-in over a kept connection, with the first request the platform sent it
# (a field of padding in front, where DevLoad stamps its device key): its p50 in ms.
host_answer_ms() {
  local line body rec=$work/host.rec out=$work/host.out
  line=$(grep -m1 '^recv ' "$STACK_ROOT/host/host406.log") || return 1
  body=${line#recv * }
  case $body in *'\x0A'* | *'\x0D'*) return 1 ;; esac
  printf '<sP>%s</sP>%b\n' "0000000000000000000000000000000000000000" "$body" >"$rec"
  mkdir -p "$work/host.debug"
  ZEV_DEBUG_PATH=$work/host.debug "$bin/DevLoad" -a "127.0.0.1:$STACK_HOST_PORT" -n 1 -t 2 -f 8 -w 5 \
    -D HOST -i 1 -r "$rec" >"$out" 2>/dev/null || return 1
  awk '/^latency ms:/ { print $4 }' "$out"
}

# ---- what each program cost ----

# The processes of a round: the stack's (its homes, the host stand-in's too), DevLoad's and, with
# pg, the server's (its postmaster and the processes it forked).
round_pids() {
  local pm=
  stack_pids
  echo "$1"
  if [ -n "${STACK_PG_DIR:-}" ] && [ -f "$STACK_PG_DIR/data/postmaster.pid" ]; then
    pm=$(head -n 1 "$STACK_PG_DIR/data/postmaster.pid")
    echo "$pm"
  fi
  # Read through cat: a process of the machine that ends between the listing and its read is skipped
  # (awk given the files itself stops at the first one gone, and the rest of the list with it).
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v parent="$1" -v pm="${pm:-none}" '$4 == parent || $4 == pm { print $1 }' || true
}

# sampler PIDFILE STOPFILE: reads /proc/<pid>/stat of every process ten times a second until STOPFILE
# exists; then one line per process: pid, CPU ticks at the first and last reading (own and reaped
# children's), samples, samples running or runnable, samples in disk wait, samples in a timed pause
# (asleep in nanosleep or clock_nanosleep, as /proc/<pid>/syscall shows it: x86-64 numbers 35, 230)
# or at a write gate (futex, 202: a timed wait against the real-time clock, operation 0x109, as a
# plain mutex's timed lock waits, or the lock of a priority-inheriting one, operation 6 or 13).
# With GATE (a SQLite database's write gate, writegate.h) also a line "gate <samples held> <samples>":
# the gate's mutex word (offset 16) holds its owner's thread id while a writer holds it.
sampler() {
  awk -v stop="$2" -v gate="${3:-}" '
    function rd(pid,   f, line, i, a) {
      f = "/proc/" pid "/stat"
      if ((getline line < f) <= 0) { close(f); return 0 }
      close(f)
      i = length(line); while (i > 0 && substr(line, i, 1) != ")") i--
      split(substr(line, i + 2), a, " ")
      st = a[1]; ticks = a[12] + a[13] + a[14] + a[15]
      return 1
    }
    function paused(pid,   f, line) {
      f = "/proc/" pid "/syscall"
      line = ""
      getline line < f
      close(f)
      split(line, a, " ")
      return a[1] == "35" || a[1] == "230" || (a[1] == "202" && (a[3] == "0x6" || a[3] == "0xd" || a[3] == "0x109"))
    }
    { pid[++np] = $1 }
    END {
      for (;;) {
        for (i = 1; i <= np; i++) {
          p = pid[i]
          if (!rd(p)) continue
          if (!(p in first)) first[p] = ticks
          last[p] = ticks; n[p]++
          if (st == "R") r[p]++; else if (st == "D") d[p]++; else if (st == "S" && paused(p)) z[p]++
        }
        if (gate != "") {
          cmd = "od -An -tu4 -j16 -N4 " gate
          w = ""
          if ((cmd | getline w) > 0) { gs++; if ((w + 0) % 1073741824 != 0) gh++ }
          close(cmd)
        }
        if ((getline x < stop) > 0) break
        close(stop)
        system("sleep 0.1")
      }
      for (i = 1; i <= np; i++) { p = pid[i]; if (p in first) print p, first[p], last[p], n[p], r[p] + 0, d[p] + 0, z[p] + 0 }
      if (gs > 0) print "gate", gh + 0, gs
    }' "$1"
}

# The table of a round from the sampler's lines: program, processes, CPU ms per transaction, CPU % of
# one CPU, the busiest process's busy % (its disk wait %) and the largest pause % of the program's
# processes, then the limit line. A flow engine in a pause waits for the database's write lock (at
# its gate, or in SQLite's busy wait), serving its step: for FlowEngine the pause counts as busy.
# On SQLite the business database's write lock in use is the share of samples its write gate was held
# (without a gate line: the flow engines' running and disk shares together, an upper bound); it is
# named the limit from 85% on, or from 70% on while flow engines wait for it a fifth of the time, and
# before the busiest process when that is a flow engine waiting for it.
cost_table() {
  local samples=$1 labels=$2 secs=$3 tps=$4 busy=$5 all=$6
  awk -v secs="$secs" -v tps="$tps" -v hz="$(getconf CLK_TCK)" -v mbusy="$busy" -v mall="$all" -v sqlite=$([ "$db" = sqlite ] && echo 1 || echo 0) \
      -v cpus="$(nproc)" '
    FILENAME == ARGV[1] { prog[$1] = $2; lab = $2; for (i = 3; i <= NF; i++) lab = lab " " $i; label[$1] = lab; next }
    $1 == "gate" { gate = $3 > 0 ? $2 / $3 : -1; next }
    {
      p = $1; g = prog[p]; if (g == "") next
      cpu = ($3 - $2) / hz; procs[g]++; sum[g] += cpu; all += cpu
      b = $4 > 0 ? ($5 + $6) / $4 : 0; dk = $4 > 0 ? $6 / $4 : 0; ps = $4 > 0 ? $7 / $4 : 0
      if (g == "FlowEngine") { flows += ($4 > 0 ? ($5 + $6) / $4 : 0); b += ps }
      if (!(g in best) || b > best[g]) { best[g] = b; disk[g] = dk; who[g] = label[p] }
      if (ps > pause[g]) pause[g] = ps
      if (b > top) { top = b; toplab = label[p]; topdisk = dk; topflow = g == "FlowEngine" }
    }
    END {
      printf "  %-14s %5s %10s %7s %8s %7s %8s   %s\n", "program", "procs", "cpu ms/tx", "cpu %", "busy %", "disk %", "pause %",
        "its busiest process"
      n = 0
      for (g in sum) names[++n] = g
      for (i = 2; i <= n; i++)   # the costliest first
        for (j = i; j > 1 && sum[names[j]] > sum[names[j - 1]]; j--) { t = names[j]; names[j] = names[j - 1]; names[j - 1] = t }
      for (i = 1; i <= n; i++) {
        g = names[i]
        printf "  %-14s %5d %10.3f %7.1f %8.0f %7.0f %8.0f   %s\n", g, procs[g], (tps > 0 ? 1000 * sum[g] / secs / tps : 0),
          100 * sum[g] / secs, 100 * best[g], 100 * disk[g], 100 * pause[g], who[g]
      }
      machine = mall > 0 ? cpus * mbusy / mall : 0
      printf "  all of them: %.3f ms CPU a transaction, %.2f CPUs; the machine: %.2f of %d CPUs busy (every user)\n",
        (tps > 0 ? 1000 * all / secs / tps : 0), all / secs, machine, cpus
      # On SQLite a flow engine works inside its unit of work, under the one write lock of the business
      # database: the flow engines running or in the disk together are that lock in use.
      if (sqlite && flows > 0) printf "  the flow engines together: running or in the disk %.0f%% of the round\n", 100 * flows
      # The write lock in use: held at the gate of the business database (sampled), else the flow
      # engines running or in the disk (an upper bound: a flow engine also works outside its units).
      lock = gate >= 0 && gate != "" ? gate : flows
      if (sqlite && gate != "" && gate >= 0) printf "  the business database'"'"'s write gate: held %.0f%% of the round\n", 100 * gate
      # A flow engine busy nearly all the time, most of it waiting for the write lock, is held up by
      # the lock, not by its own work.
      if (sqlite && top >= 0.85 && topflow && pause["FlowEngine"] >= 0.2 && lock >= 0.7)
        printf "  limit: the business database'"'"'s write lock, in use %.0f%% of the round, flow engines waiting for it up to %.0f%%\n", 100 * lock, 100 * pause["FlowEngine"]
      else if (top >= 0.85)
        printf "  limit: %s, busy %.0f%% of the round (disk wait %.0f%%)\n", toplab, 100 * top, 100 * topdisk
      else if (sqlite && (lock >= 0.85 || (lock >= 0.7 && pause["FlowEngine"] >= 0.2)))
        printf "  limit: the business database'"'"'s write lock, in use %.0f%% of the round, flow engines waiting for it up to %.0f%%\n", 100 * lock, 100 * pause["FlowEngine"]
      else if (machine >= 0.9 * cpus)
        printf "  limit: the machine'"'"'s CPUs (%.2f of %d busy, this stack %.2f)\n", machine, cpus, all / secs
      else
        printf "  limit: no process saturated (busiest: %s, %.0f%%): the rate follows each transaction'"'"'s latency\n", toplab, 100 * top
    }' "$labels" "$samples"
}

# ---- one stack ----

status=0
summary=()
idle_summary=()
run_stack() {
  local nodes=$1 name dev=1 n out rate commit_us x
  name=$db
  [ "$db" = pg ] && name="pg, $nodes app node(s)"
  say "[$name] starting the front, application and outbound nodes and the host"
  STACK_ROWS=${port_rows:+$root/$port_rows}
  # Room in each node's mailbox area for the port's workers beside the node's own processes.
  STACK_MAX_APP=${port_rows:+128}
  if [ "$db" = pg ]; then
    export STACK_DB=pg STACK_APP_NODES=$nodes STACK_PG_DURABLE=1
  fi
  stack_start "$bin" "$root/build/release/lib" "$level"
  local workers hostlink
  workers=$(sqlite3 "$STACK_ROOT/front/data/zevdb.db" \
    "SELECT PARANUM FROM M02_TcpSrv_PortCfg WHERE DEV_PORT = $STACK_DEVICE_PORT")
  hostlink=$(sqlite3 "$STACK_ROOT/out/data/zevdb.db" \
    "SELECT 'kind ''' || COMMTYPE || ''', ' || PARANUM || ' workers' FROM M02_TcpCli_PortCfg WHERE MQ_ID = 406")
  port_text="kind '1', $workers workers; host link $hostlink; level $level"
  echo "homes under $STACK_ROOT; device port $STACK_DEVICE_PORT ($port_text)"

  say "[$name] adding $total devices from ATM00001, each with a cash account, and the load card's BIN"
  device_rows "$total" | stack_load app busidb >/dev/null

  if [ "$idle_secs" -gt 0 ]; then
    say "[$name] each node with no traffic ($idle_secs s): the CPU of its processes together, % of one CPU"
    idle_cpu "$idle_secs" >"$work/idle"
    while read -r x n p; do printf '  %-6s %3d processes %7.2f %%\n' "$x" "$n" "$p"; done <"$work/idle"
    idle_summary+=("$name: $(awk '{ printf "%s%s %.2f%%", (NR > 1 ? ", " : ""), $1, $3 }' "$work/idle")")
  fi

  say "[$name] durable commits per transaction (1 device, 3 s)"
  local cpt
  cpt=$(commits_per_tx "$dev") || cpt=
  dev=$((dev + 1))
  if [ -z "$cpt" ]; then
    echo "not counted: no transaction answered, or strace could not attach"
    cpt=0
  else
    read -r cpt x n <<<"$cpt"
    echo "$cpt a transaction ($x over $n transactions; $([ "$db" = pg ] && echo "commit records of the server's log" || echo "flushes of the application nodes' processes"))"
  fi
  local host_ms
  host_ms=$(host_answer_ms) || host_ms=
  echo "the host stand-in's own answer time: p50 ${host_ms:-not measured} ms"

  for n in $rounds; do
    say "[$name] DevLoad: $n device(s), $secs s, 127.0.0.1:$STACK_DEVICE_PORT (CPUs $cpu_list, load average before: $(loadavg))"
    out=$work/devload.$n.$nodes
    local b0 b1 t0 t1 m0 m1
    read -r m0 b0 < <(machine_ticks)
    local from until
    from=$(date '+%Y-%m-%d %H:%M:%S')
    devload "$out" "$n" "$dev" "$secs" &
    local dl=$!
    sleep 0.3   # its devices forked
    round_pids "$dl" | sort -u >"$work/pids"
    rm -f "$work/stop"
    t0=$(now)
    sampler "$work/pids" "$work/stop" "$([ "$db" = sqlite ] && echo "$STACK_ROOT/app/data/busidb.db-gate")" >"$work/samples" &
    helper=$!
    # Each process's program and arguments, for the table.
    : >"$work/labels"
    while read -r p; do
      x=$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null) || continue
      x=${x%% }
      echo "$p $(cat "/proc/$p/comm" 2>/dev/null) ${x#* }" >>"$work/labels"
    done <"$work/pids"
    wait "$dl" || status=1
    echo stop >"$work/stop"
    wait "$helper" || true
    helper=
    t1=$(now)
    until=$(date -d '+1 second' '+%Y-%m-%d %H:%M:%S')
    read -r m1 b1 < <(machine_ticks)
    cat "$out"
    if [ -s "$out.debug/DevLoad.debug" ]; then
      echo "DevLoad's error lines ($(grep -c . "$out.debug/DevLoad.debug"), the last 10):"
      tail -n 10 "$out.debug/DevLoad.debug"
    fi
    local tps p50 p95 p99 failed window
    tps=$(awk '/transactions\/s/ { print $4 }' "$out")
    read -r p50 p95 p99 < <(awk '/^latency ms:/ { print $4, $6, $8 }' "$out")
    failed=$(sed -n 's/^devices[^:]*: //p' "$out")
    window=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    echo "-- what each program cost ($window s sampled):"
    cost_table "$work/samples" "$work/labels" "$window" "${tps:-0}" $((m1 - m0)) $((b1 - b0)) | tee "$work/cost"
    local limit
    limit=$(sed -n 's/^  limit: //p' "$work/cost")
    if [ "$level" -ge 1 ]; then
      echo "-- where a transaction's time went (application node 1, from the flow lines' stamps):"
      hop_table "$STACK_ROOT" "$from" "$until"
    fi
    dev=$((dev + n))

    echo "-- the disk's durable-commit rate right after (the bare commit loop, 2 s with 1 and with 4 processes):"
    local ceiling=- share=- bound=
    if x=$(bare_rate "$bin" "$([ "$db" = pg ] && echo server || echo durable)" "$work/bare.json"); then
      read -r rate commit_us <<<"$x"
      echo "$rate commits/s (p50 of one commit: $commit_us us)"
      if awk -v c="$cpt" 'BEGIN { exit !(c > 0) }'; then
        ceiling=$(awk -v r="$rate" -v c="$cpt" 'BEGIN { printf "%.0f", r / c }')
        share=$(awk -v t="${tps:-0}" -v c="$ceiling" 'BEGIN { printf "%.2f", (c > 0 ? t / c : 0) }')
        echo "ceiling: $rate / $cpt = $ceiling transactions/s; reached ${tps:-0}, $share of it"
      fi
      if [ "$n" = 1 ] && [ -n "$host_ms" ] && [ -n "${p50:-}" ] && awk -v c="$cpt" 'BEGIN { exit !(c > 0) }'; then
        # The round's commits come one every p50 / commits: the bare loop again at that pace.
        local pause paced_us
        pause=$(awk -v p="$p50" -v c="$cpt" -v us="$commit_us" 'BEGIN { x = p * 1000 / c - us; printf "%d", (x > 0 ? x : 0) }')
        if paced_us=$(bare_paced_us "$bin" "$([ "$db" = pg ] && echo server || echo durable)" "$pause" "$work/paced.json"); then
          echo "one commit at the 1-device round's pace (the bare loop pausing $pause us after each): p50 $paced_us us"
          bound=$(awk -v c="$cpt" -v us="$paced_us" -v h="$host_ms" 'BEGIN { printf "%.3f", 3 * (c * us / 1000 + h) }')
          echo "1 device: p50 $p50 ms; 3 x ($cpt commits x $(awk -v us="$paced_us" 'BEGIN { printf "%.3f", us / 1000 }') ms + host $host_ms ms) = $bound ms"
        else
          echo "not measured: the paced bare loop failed"
          status=1
        fi
      fi
    else
      echo "not measured: engines_bench failed"
      status=1
    fi
    summary+=("$(printf '%-22s %7d %9s %9s %9s %9s %9s %6s   %s | %s' "$name" "$n" "${tps:--}" "${p50:--}" "${p95:--}" \
      "${p99:--}" "$ceiling" "$share" "$limit" "$failed")")
  done

  say "[$name] stopping the stack"
  stack_stop
  unset STACK_DB STACK_APP_NODES STACK_PG_DURABLE
}

for nodes in $stacks; do run_stack "$nodes"; done

say "through the stack (DevLoad, $secs s a round; device port $port_text; CPUs $cpu_list of $(getconf _NPROCESSORS_ONLN))"
printf '%-22s %7s %9s %9s %9s %9s %9s %6s   %s\n' stack devices "tx/s" "p50 ms" "p95 ms" "p99 ms" ceiling share \
  "limit | requests"
printf '%s\n' "${summary[@]}"
if [ ${#idle_summary[@]} -gt 0 ]; then
  echo "with no traffic ($idle_secs s), each node's processes together, % of one CPU:"
  printf '  %s\n' "${idle_summary[@]}"
fi
exit $status
