#!/usr/bin/env bash
# Set-up, the Linux build, then the main job as a new user sees it on a fresh data root.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"
program=build/linux/KalestrinCoreManager
root=$(mktemp -d "$here/build/demo-root.XXXXXX")
export TEMP=${TEMP:-${TMPDIR:-/tmp}} TMP=${TMP:-${TMPDIR:-/tmp}}
run() { echo "\$ KalestrinCoreManager $*"; "$program" "$@"; echo; }
run status --root "$root"
run list --root "$root"
