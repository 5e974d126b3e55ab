#!/usr/bin/env bash
# Benchmarks of the executable search and the process runner, as ratios against standard tools
# measured in the same run.
#   1. findExecutableCandidatesUnder over a generated tree of 100,000 files against
#      `find ROOT -iname NAME` in alternating runs (goal: CPU ratio <= 0.6; peak memory under 16 MiB).
#   2. The runner's time per start of a helper that exits at once, against starting it directly
#      (goal: under 1 ms more per call).
# Usage: bench/search_and_runner.sh [BUILD_FOLDER]   (default build/linux, built beforehand)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/linux}
devtool=$build/kcm-devtool
helper=$build/test-helpers/kcm-helper-exit_code
[ -x "$devtool" ] && [ -x "$helper" ] || { echo "build first: cmake --build --preset linux" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== generating 100,000 files"
tree=$work/tree
python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
# 50 top folders x 20 subfolders x 100 files, plus a few matches at different depths.
for a in range(50):
    for b in range(20):
        d = os.path.join(root, f"Vendor{a:02d}", f"pkg{b:02d}", "bin")
        os.makedirs(d)
        for c in range(100):
            open(os.path.join(d, f"file{c:03d}.dat"), "w").close()
for i, rel in enumerate(["Vendor07/pkg03/bin/Tool.EXE", "Vendor31/pkg19/bin/tool.exe", "Vendor44/tool"]):
    open(os.path.join(root, rel), "w").close()
PY
count=$(find "$tree" -type f | wc -l)
echo "files: $count"

echo "== search (warm cache)"
find "$tree" -iname tool.exe >/dev/null
echo "candidates: $("$devtool" find-exe "$tree" tool | tr '\n' ' ')"
python3 "$here/bench/ab.py" --pairs 15 --warmup 2 --name-a find-exe --name-b "find -iname" \
    --figure "executable search" --goal-cpu 0.60 --memory-goal-mib 16 \
    -- "$devtool" find-exe "$tree" tool :: find "$tree" -iname tool.exe

echo "== runner overhead (helper that exits at once)"
# Rounds alternate between the two ways, so load from other programs on the machine touches both
# alike; the median round of each counts.
runs=100
"$devtool" start-runner 20 "$helper" 0 >/dev/null
runner=() direct=()
for round in 1 2 3 4 5 6 7; do
  runner+=("$("$devtool" start-runner $runs "$helper" 0)")
  direct+=("$("$devtool" start-direct $runs "$helper" 0)")
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
r=$(median "${runner[@]}") d=$(median "${direct[@]}")
echo "per start (median of 7 alternating rounds of $runs): runner $r us (${runner[*]}), direct $d us (${direct[*]})"
python3 -c "print(f'runner ratio (runner / direct): {$r / $d:.2f}; overhead {($r - $d)/1000:.3f} ms per call (goal < 1 ms)')"
source "$here/bench/summary.sh"
summary_row "runner overhead per start, wall" "$r us" "$d us (direct)" "$(awk -v r="$r" -v d="$d" 'BEGIN{printf "%.3f", r/d}')" "< 1 ms more"
