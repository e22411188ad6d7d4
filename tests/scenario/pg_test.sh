#!/usr/bin/env bash
# The one-machine scenario with the application nodes' databases on a private PostgreSQL server and
# two application nodes behind the front node (scripts/stack.sh, STACK_DB=pg): every case checked as
# scenario_test.sh checks it, and both nodes served the device's transactions. Exit 77 (skipped)
# only when the server binaries are not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: pg_test.sh <build folder>}
source "$here/../../scripts/stack.sh"
if [ -z "$(stack_pg_bin)" ]; then
  echo "no PostgreSQL server binaries under /usr/lib/postgresql (scripts/setup.sh installs them): skipped"
  exit 77
fi
export STACK_DB=pg STACK_APP_NODES=2 STACK_PG_LEDGER
STACK_PG_LEDGER=$(mktemp)
trap 'rm -f "$STACK_PG_LEDGER"' EXIT
bash "$here/scenario_test.sh" "$build"
status=$?
# The run's server ended with the stack, its folder removed.
while read -r dir pid; do
  [ ! -e "$dir" ] || { echo "FAIL: the server's folder $dir is left"; status=1; }
  case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
    "$(stack_pg_bin)"/*) echo "FAIL: the server (pid $pid) still runs"; status=1 ;;
  esac
done <"$STACK_PG_LEDGER"
[ -s "$STACK_PG_LEDGER" ] || { echo "FAIL: no server was started"; status=1; }
exit $status
