#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds both trees and runs every test under the sanitizers.
#   build/test     ASan + UBSan, with the tests: the tests run here
#   build/release  optimised, with the tests and the benchmarks: built here, not run (the run and
#                  benchmark commands use it), so that what only an optimised build shows (a warning
#                  at -O3, a library the toolchain's default link leaves out) stops this command too
# Both build with warnings as errors, and a warning of any other tool of the build (the linker's)
# stops it as well (a package's installation may warn: only the build's own lines count).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
for flavour in test release; do
  scripts/setup.sh "$flavour" | tee "build/$flavour-build.log"
  if awk '/^== building/ { b = 1 } b && /warning:/ { print; w = 1 } END { exit !w }' "build/$flavour-build.log" >&2; then
    echo "== the $flavour build warned (above): a warning is a fault to fix" >&2
    exit 1
  fi
done
# A tree without the tests (which no command builds) is configured, so that a module that only holds
# together with its tests is caught here.
cmake -S . -B build/notests -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEV_TESTS=OFF -DZEV_BENCH=OFF \
  > build/notests-configure.log || { cat build/notests-configure.log; exit 1; }
# Leaks are reported by every program that ends through exit (the tests' and the daemons they start);
# tests/lsan.supp lists what may be suppressed, each entry with its reason. A program the sanitizer
# failed ends with 23, a code no program of ours uses, so a test that expects a program's own exit
# code (1 after SIGTERM, say) sees the difference.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:exitcode=23:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=${ZEV_JOBS:-$(nproc 2>/dev/null || echo 2)}
ctest --test-dir build/test --output-on-failure -j "$jobs" "$@"
