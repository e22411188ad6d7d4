#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing, then configures and builds one
# flavour of the tree. postgresql brings the server binaries the tests start a private server with.
#   scripts/setup.sh test      ASan + UBSan build with the tests, warnings as errors  -> build/test
#   scripts/setup.sh release   optimised build with the tests and the benchmarks,      -> build/release
#                              warnings as errors: the tree of the run and benchmark commands, which
#                              the test command builds too
# It says what it does, a line per phase ("== installing", "== configuring", "== building"), with the
# build's own progress. A tree configured before is not configured again (the build does that itself
# when a CMakeLists.txt changed), unless one of its options differs from the flavour's here or
# ZEV_TEST_TIME_SCALE (the tests' time factor, tests/support/zevtest.h) is set to another value than
# the tree's. ZEV_JOBS: the build's jobs (all CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-test}
packages=(g++ cmake ninja-build pkg-config libssl-dev libsqlite3-dev sqlite3 zlib1g-dev libxml2-dev
          libgtest-dev libgmock-dev libbenchmark-dev libpq-dev postgresql)
case "$flavour" in
  test) options=(-DCMAKE_BUILD_TYPE=Debug -DZEV_SANITIZE=ON -DZEV_WERROR=ON -DZEV_TESTS=ON -DZEV_BENCH=OFF) ;;
  release) options=(-DCMAKE_BUILD_TYPE=Release -DZEV_SANITIZE=OFF -DZEV_WERROR=ON -DZEV_TESTS=ON -DZEV_BENCH=ON) ;;
  *)
    echo "usage: $0 test|release" >&2
    exit 2
    ;;
esac
tree=build/$flavour

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${missing[*]} (apt-get; a few minutes on a fresh machine)"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

configure=0
[ -f "$tree/build.ninja" ] && [ -f "$tree/CMakeCache.txt" ] || configure=1
for o in "${options[@]}"; do  # a tree of another flavour's options (an older script's) is configured anew
  kv=${o#-D}
  grep -qx "${kv%%=*}:[A-Z]*=${kv#*=}" "$tree/CMakeCache.txt" 2>/dev/null || configure=1
done
if [ -n "${ZEV_TEST_TIME_SCALE:-}" ] && ! grep -qx "ZEV_TEST_TIME_SCALE:STRING=$ZEV_TEST_TIME_SCALE" "$tree/CMakeCache.txt" 2>/dev/null; then
  configure=1
  options+=("-DZEV_TEST_TIME_SCALE=$ZEV_TEST_TIME_SCALE")
fi
if [ "$configure" -eq 1 ]; then
  echo "== configuring $tree"
  mkdir -p "$tree"
  if ! cmake -S . -B "$tree" -G Ninja "${options[@]}" >"$tree/configure.log" 2>&1; then
    cat "$tree/configure.log" >&2
    exit 1
  fi
fi

jobs=${ZEV_JOBS:-$(nproc 2>/dev/null || echo 2)}
echo "== building $tree ($jobs jobs)"
if [ -t 1 ]; then
  cmake --build "$tree" -j "$jobs"  # ninja's own status line
else
  # Not a terminal: ninja's "[done/total]" lines, one for each tenth of the way, and every other line
  # (a warning, an error) as it comes. The filter reads line by line and writes each line at once, so
  # that a line reaches the screen when ninja writes it (awk reads a pipe in blocks: mawk held the
  # lines for minutes). The check of the globbed folders that ninja makes before it plans the build
  # ("Re-checking globbed directories...") is no step of the build and is not shown; CMake run again
  # (a CMakeLists.txt changed) shows as ninja says it, and the build's plan after it starts its tenths.
  NINJA_STATUS="[%f/%t] " cmake --build "$tree" -j "$jobs" | {
    last=-1 plan=0
    while IFS= read -r line || [ -n "$line" ]; do
      if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*)$ ]]; then
        n=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]} what=${BASH_REMATCH[3]}
        case "$what" in
          "Re-checking globbed directories...") continue ;;
          "Re-running CMake...") printf '   %s\n' "$what"; continue ;;
        esac
        [ "$total" -ne "$plan" ] && plan=$total last=-1
        step=$((n * 10 / total))
        if [ "$step" -ne "$last" ] || [ "$n" -eq "$total" ]; then
          printf '   [%s/%s] %s%%\n' "$n" "$total" $((n * 100 / total))
          last=$step
        fi
        continue
      fi
      printf '%s\n' "$line"
    done
  }
fi
