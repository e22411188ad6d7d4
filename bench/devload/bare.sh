# The disk's durable-commit rate, to be sourced (scripts/load.sh, bench/devload/devload.sh):
#
#   bare_rate BIN-DIR KIND WORK-FILE   # KIND: durable (SQLite on disk) or server (PostgreSQL, flushed)
#   bare_paced_us BIN-DIR KIND PAUSE-US WORK-FILE
#
# runs engines_bench's bare commit loop (begin, one insert, commit through libdbaccess, as the flow
# engines commit) with one process and with four, 2 s each, and prints "commits/s p50-us": the
# commits a second of the better of the two and the p50 of one commit with one process. For the
# durable loop no PostgreSQL server is started (ZEV_PG_BIN names none); for the server loop
# engines_bench starts one of its own. Exit code 1 when the loop failed or measured nothing.
bare_rate() {
  bare_bench "$1" "$2" "[14]" "$3" || return 1
  # The counters of each benchmark follow its "name" line.
  awk '/"name": "Bare/ { name = $2 }
    /"tps":/ { v = $2; sub(/,/, "", v); tps[name] = v + 0 }
    /"p50_us":/ { v = $2; sub(/,/, "", v); p50[name] = v + 0 }
    END { for (k in tps) { if (tps[k] > best) best = tps[k]; if (k ~ /procs:1\//) one = p50[k] }
          if (best > 0) printf "%.0f %.0f\n", best, one; else exit 1 }' "$3"
}

# The p50 of one commit (us) of the bare loop with one process that pauses PAUSE-US after each commit,
# 2 s: a durable commit as a transaction at a slow pace meets it, with the disk idle between commits.
bare_paced_us() {
  ZEV_BARE_PAUSE_US=$3 bare_bench "$1" "$2" 1 "$4" || return 1
  awk '/"p50_us":/ { v = $2; sub(/,/, "", v); p50 = v + 0 } END { if (p50 > 0) printf "%.0f\n", p50; else exit 1 }' "$4"
}

# engines_bench's bare loop of KIND with PROCS processes (1, or "[14]": one and four), its report in
# JSON; no PostgreSQL server is started for the durable loop (ZEV_PG_BIN names none).
bare_bench() {
  local bin=$1 kind=$2 procs=$3 json=$4 pg=
  [ "$kind" = durable ] && pg=/nonexistent
  ZEV_PG_BIN=${pg:-${ZEV_PG_BIN:-}} "$bin/engines_bench" --benchmark_filter="Bare/procs:$procs/$kind/round:1/" \
    --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>&1
}
