#!/usr/bin/env bash
# Sets everything up on a fresh machine and runs every test under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
# The Release tree (run and benchmark commands) is configured too, so a module that only holds
# together with its tests is caught here.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEV_SANITIZE=OFF -DZEV_TESTS=OFF -DZEV_BENCH=ON \
  > build/release-configure.log || { cat build/release-configure.log; exit 1; }
# Leaks are reported by every program that ends through exit (the tests' and the daemons they start);
# tests/lsan.supp lists what may be suppressed, each entry with its reason. A program the sanitizer
# failed ends with 23, a code no program of ours uses, so a test that expects a program's own exit
# code (1 after SIGTERM, say) sees the difference.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:exitcode=23:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=${ZEV_JOBS:-$(nproc 2>/dev/null || echo 2)}
ctest --test-dir build/test --output-on-failure -j "$jobs" "$@"
