#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing, then configures and builds one
# flavour of the tree. postgresql brings the server binaries the tests start a private server with.
#   scripts/setup.sh test      ASan + UBSan build with the tests, warnings as errors -> build/test
#   scripts/setup.sh release   optimised build with the benchmarks                   -> build/release
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-test}
packages=(g++ cmake ninja-build pkg-config libssl-dev libsqlite3-dev sqlite3 zlib1g-dev libxml2-dev
          libgtest-dev libgmock-dev libbenchmark-dev libpq-dev postgresql)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

jobs=${ZEV_JOBS:-$(nproc 2>/dev/null || echo 2)}
case "$flavour" in
  test)
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEV_SANITIZE=ON -DZEV_WERROR=ON -DZEV_TESTS=ON -DZEV_BENCH=OFF
    cmake --build build/test -j "$jobs"
    ;;
  release)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEV_SANITIZE=OFF -DZEV_TESTS=OFF -DZEV_BENCH=ON
    cmake --build build/release -j "$jobs"
    ;;
  *)
    echo "usage: $0 test|release" >&2
    exit 2
    ;;
esac
