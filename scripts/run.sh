#!/usr/bin/env bash
# Sets everything up on a fresh machine and runs the platform's main job in a private home.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release
home=$(mktemp -d /tmp/zevrun.XXXXXX)
trap 'rm -rf "$home"' EXIT
export ZEV_DIR="$home" ZEV_DEBUG_PATH="$home"
build/release/bin/msgdemo
echo "--- debug file"
cat "$home/msgdemo.debug"
