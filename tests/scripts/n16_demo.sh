#!/usr/bin/env bash
# `n16` from the demonstration source: the first run fetches the published generator and writes
# the N16 data, a second run verifies them, and damaged data fail the third. The published
# program must write exactly what this build's generator writes, so a generator changed without
# scripts/publish-n16-generator.sh shows here.
# Usage: n16_demo.sh PROGRAM [EMULATOR]   (exit 77: no demonstration source in this build)
set -euo pipefail
program=$1
shift
emulator=("$@")
build=$(cd "$(dirname "$program")" && pwd)
program="$build/$(basename "$program")"
source_root="$build/demo-source"
[ -d "$source_root/downloads" ] || { echo "skipped: no demonstration source at $source_root"; exit 77; }
suffix=""
[[ "$program" == *.exe ]] && suffix=".exe"
generator="$build/n16gen/Kalestrin-N16-Generator$suffix"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
if [ ${#emulator[@]} -eq 0 ]; then
    export LOCALAPPDATA="$work/local" XDG_CONFIG_HOME="$work/config"
fi
# Under Wine a Unix path is reached through drive Z:.
native() { if [ -n "$suffix" ]; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi; }
n16() { "${emulator[@]}" "$program" n16 --root "$(native "$work/root")" --source-root "$(native "$source_root")" \
        --start 1850-01-01 --stop 2150-01-01 "$@"; }

n16 >first.txt 2>&1 || { cat first.txt; exit 1; }
grep -q "N16-Präzisionsdaten wurden erzeugt und geprüft.\|N16 precision data was generated and verified." first.txt ||
    { cat first.txt; exit 1; }
[ -f root/manifest.json ] && [ -f root/core-data/n16/index.json ] || { echo "no N16 data written"; exit 1; }
[ ! -e root/.staging ] || [ -z "$(ls -A root/.staging)" ] || { echo "staging left behind"; exit 1; }

n16 >second.txt 2>&1 || { cat second.txt; exit 1; }
grep -q "Vorhandene N16-Präzisionsdaten wurden geprüft.\|Existing N16 precision data was verified." second.txt ||
    { cat second.txt; exit 1; }

# The published generator and this build's generator write the same bytes.
"${emulator[@]}" "$generator" --output "$(native "$work/fresh")" --start 1850-01-01 --stop 2150-01-01 >fresh.txt 2>&1 ||
    { cat fresh.txt; exit 1; }
diff -r root/core-data fresh/core-data || { echo "the published generator differs from this build's"; exit 1; }
cmp root/manifest.json fresh/manifest.json

# A damaged data file fails the next run with the generator's report as detail.
data=$(find root/core-data/n16 -type f ! -name index.json | sort | head -n 1)
printf 'x' >>"$data"
if n16 >third.txt 2>&1; then
    echo "damaged N16 data passed"
    cat third.txt
    exit 1
fi
grep -q "$(basename "$data")" third.txt || { cat third.txt; exit 1; }
echo "n16 from the demonstration source: generated, verified, damage found"
