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
export STACK_DB=pg STACK_APP_NODES=2
exec bash "$here/scenario_test.sh" "$build"
