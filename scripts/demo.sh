#!/usr/bin/env bash
# The main job as a new user meets it: set-up, the Linux build (which also lays out the bundled
# demonstration source), then a real installation of the Python package, the planet data and the
# N16 data into a fresh data root below build/, and a verification of what was installed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "${JOBS:-$(nproc)}"

program=build/linux/KalestrinCoreManager
source_root=build/linux/demo-source
if [ ! -d "$source_root/downloads" ]; then
  echo "Die Demonstrationsquelle fehlt: $source_root" >&2
  exit 1
fi
root=$(mktemp -d "$here/build/demo-root.XXXXXX")

run() {
  printf '\n$ KalestrinCoreManager %s\n' "$*"
  "$program" "$@"
}

run install --language python --root "$root" --source-root "$source_root"
run planets --root "$root" --source-root "$source_root"
run n16 --root "$root" --source-root "$source_root"
run verify --language python --root "$root"
run verify --deep --language python --root "$root" --source-root "$source_root"
printf '\nDatenordner: %s\n' "$root"
