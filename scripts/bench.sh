#!/usr/bin/env bash
# Builds the Release tree and runs every benchmark (or those named: scripts/bench.sh fml_bench).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release
if [ $# -gt 0 ]; then benches=("$@"); else benches=($(cd build/release/bin && ls *_bench 2>/dev/null)); fi
for b in "${benches[@]}"; do
  echo "== $b"
  build/release/bin/"$b" --benchmark_min_time=0.2
done
