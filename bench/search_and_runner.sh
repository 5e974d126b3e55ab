#!/usr/bin/env bash
# Benchmarks of the executable search and the process runner, as ratios against standard tools
# measured in the same run.
#   1. findExecutableCandidatesUnder over a generated tree of 100,000 files against
#      `find ROOT -iname NAME` (goal: ratio <= 1; peak memory under 16 MiB).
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

precise() {  # best of 5 wall times, nanosecond clock
  python3 - "$@" <<'PY'
import subprocess, sys, time
times = []
for _ in range(5):
    start = time.perf_counter_ns()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
    times.append(time.perf_counter_ns() - start)
print(min(times) / 1e9)
PY
}

echo "== search (warm cache)"
find "$tree" -iname tool.exe >/dev/null
ours=$(precise "$devtool" find-exe "$tree" tool)
theirs=$(precise find "$tree" -iname tool.exe)
echo "candidates: $("$devtool" find-exe "$tree" tool | tr '\n' ' ')"
echo "find-exe: ${ours}s   find -iname: ${theirs}s"
python3 -c "print(f'search ratio (find-exe / find -iname): {$ours / $theirs:.2f}  (goal <= 1.00)')"
peak=$( { /usr/bin/time -v "$devtool" find-exe "$tree" tool >/dev/null; } 2>&1 | awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}')
findpeak=$( { /usr/bin/time -v find "$tree" -iname tool.exe >/dev/null; } 2>&1 | awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}')
python3 -c "print(f'peak memory find-exe: {$peak/1024:.1f} MiB (goal < 16 MiB), find: {$findpeak/1024:.1f} MiB, ratio {$peak/$findpeak:.2f}')"

echo "== runner overhead (helper that exits at once)"
# Rounds alternate between the two ways, and the best round of each counts, so load from other
# programs on the machine touches both alike.
runs=100
"$devtool" start-runner 20 "$helper" 0 >/dev/null
runner=999999999; direct=999999999
for round in 1 2 3 4 5 6 7; do
  r=$("$devtool" start-runner $runs "$helper" 0); [ "$r" -lt "$runner" ] && runner=$r
  d=$("$devtool" start-direct $runs "$helper" 0); [ "$d" -lt "$direct" ] && direct=$d
done
echo "per start (best of 7 rounds of $runs): runner ${runner} us, direct ${direct} us"
python3 -c "print(f'runner ratio (runner / direct): {$runner / $direct:.2f}; overhead {($runner - $direct)/1000:.3f} ms per call (goal < 1 ms)')"
