#!/usr/bin/env bash
# Sets everything up on a fresh machine (scripts/setup.sh release: the Debian packages, the Release
# tree), then runs the platform's main job on this one machine, on the embedded SQLite engine:
#   a front node (LbIngress, LbFrontSrv on a device port), an application node (RecoveryWorker -p 2,
#   RouteEngine 806, FlowEngine 101, 102, 105, 106, the channel process of channel 205, ApLink) and an
#   outbound node (ExtIngress, OutLinkClient on the core host's mailbox 406), each in a private home
#   and each program its own process group, linked over loopback TCP; the core-banking host
#   (hostsim) and the security module's master key (scripts/stack.sh, tests/scenario/).
# A device (devicepeer) sends its channel-205 records: replenishment, withdrawal, clearing, key
# request, PIN verification, a withdrawal the host declines, the withdrawal again (a duplicate) and
# one the host never answers. It shows each answer as the device got it, the journal and cash-account
# rows and the recovery state (work log), and stops everything: every process it started ends (by
# pid) and every IPC object and file it made is removed, on failure too.
#   scripts/run.sh --pg   the same with two application nodes behind the front node, their platform and
#                         business databases shared on a private PostgreSQL server started for the run
#                         (STACK_DB=pg, STACK_APP_NODES=2 in scripts/stack.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  --pg) export STACK_DB=pg STACK_APP_NODES=${STACK_APP_NODES:-2} ;;
  "") ;;
  *) echo "usage: scripts/run.sh [--pg]" >&2; exit 2 ;;
esac
scripts/setup.sh release
root=$PWD
source scripts/stack.sh
source tests/scenario/scenario.sh
trap stack_stop EXIT

say() { printf '\n== %s\n' "$*"; }

say "starting the front, application and outbound nodes and the host"
stack_start "$root/build/release/bin" "$root/build/release/lib" 1
echo "homes under $STACK_ROOT; device port $STACK_DEVICE_PORT, host port $STACK_HOST_PORT"
for node in front $(stack_app_homes) out host; do
  echo "$node: pids $(stack_pids "$node" | tr '\n' ' ')"
done

say "the device's transactions (answers as the device got them; no-answer: none within the time-out)"
scenario_send
while read -r label what record; do
  printf '%-17s %s\n' "$label" "${what}${record:+ code ${record:67:6}: $record}"
done <"$STACK_ROOT/answers"
cat <<'NOTE'
   Answer code (positions 68 to 73): 000000 done; 000051 declined by the host; 000005 declined by
   the card network (another bank's card); 000P01 the business database stayed locked; 000P06 the
   request's journal key exists already (a duplicate: nothing booked, nothing sent to the host).
   No answer: the withdrawal the host never answers (the front port gives up after its time-out and
   the recovery worker rolls the transaction back), the step no flow serves and the booking whose
   commit fails (rolled back): nothing is booked for any of them.
NOTE

say "waiting for the time-out scan to end the unanswered withdrawal"
for _ in $(seq 1 $((STACK_TRNOVTM * 4))); do
  [ -z "$(scenario_value zevdb "SELECT 1 FROM M07_Trn_Proc_Log WHERE ISTORESTATE NOT IN (5, 12) LIMIT 1")" ] && break
  sleep 1
done
scenario_rows
if [ -n "${STACK_APP2:-}" ]; then
  say "the transactions each application node took from the front node (its ApLink's log)"
  for node in $(stack_app_homes); do
    echo "$node: $(cat "$STACK_ROOT/$node"/debug/ApLink.debug* | sed -n 's/.*的报文class\[11\]流水号\[\([0-9]*\)\].*/\1/p' |
      sort -un | tr '\n' ' ')"
  done
fi

say "stopping"
stack_stop
echo "every process ended, IPC objects and homes removed"
