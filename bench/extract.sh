#!/usr/bin/env bash
# safeExtract (through kcm-devtool extract) against `unzip -q` on a deflated archive of 20,000
# files holding SIZE_MIB of data (default 1024), best of RUNS runs (default 3) each:
#   bench/extract.sh [SIZE_MIB] [RUNS]
# Prints the time ratio (goal at most 0.9; with the flush to disk that precedes an activation at
# most 1.0) and safeExtract's peak memory (goal under 32 MiB).
set -euo pipefail
size_mib=${1:-1024}
runs=${2:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
devtool=$here/build/linux/kcm-devtool
[[ -x $devtool ]] || { cmake --preset linux >/dev/null && cmake --build --preset linux -j2 --target kcm-devtool >/dev/null; }
work=$here/build/bench/extract
mkdir -p "$work"
archive=$work/files-$size_mib.zip

if [[ ! -f $archive ]]; then
    echo "making $archive (20000 files, $size_mib MiB) ..."
    python3 - "$archive" "$size_mib" <<'PY'
import random, sys, zipfile
path, size_mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 12))) for _ in range(5000)]
pool = []
while sum(map(len, pool)) < 8 << 20:
    pool.append(" ".join(rng.choice(words) for _ in range(12)) + ";\n")
pool = "".join(pool).encode()
count, total = 20000, size_mib << 20
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
    for i in range(count):
        length = total // count + (1 if i < total % count else 0)
        start = rng.randrange(0, len(pool) - length)
        archive.writestr(f"pkg/dir{i % 100:02d}/file{i:05d}.txt", pool[start:start + length])
PY
fi
echo "archive: $(du -m "$archive" | cut -f1) MiB on disk, $size_mib MiB unpacked, 20000 files"

# Best wall time and peak RSS (KiB) of a command over the runs; the output folder is fresh each time.
measure() {
    local best="" memory=0 out=$work/out
    for ((i = 0; i < runs; i++)); do
        rm -rf "$out"
        sync
        /usr/bin/time -f "%e %M" -o "$work/time" "$@" "$out" >/dev/null
        read -r seconds kib <"$work/time"
        if [[ -z $best ]] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
        ((kib > memory)) && memory=$kib
    done
    rm -rf "$out"
    echo "$best $memory"
}

read -r unzip_s unzip_kib < <(measure unzip -q "$archive" -d)
read -r ours_s ours_kib < <(measure "$devtool" extract "$archive")
read -r flushed_s flushed_kib < <(measure "$devtool" extract --flush "$archive")
awk -v u="$unzip_s" -v o="$ours_s" -v f="$flushed_s" -v um="$unzip_kib" -v om="$ours_kib" 'BEGIN {
    printf "unzip -q:     %6.2f s  peak %5.1f MiB\n", u, um / 1024
    printf "safeExtract:  %6.2f s  peak %5.1f MiB\n", o, om / 1024
    printf "safeExtract and flush to disk: %6.2f s\n", f
    printf "ratio safeExtract/unzip: %.3f (goal <= 0.9)\n", o / u
    printf "ratio safeExtract and flush/unzip: %.3f (goal <= 1.0)\n", f / u
    printf "safeExtract peak memory: %.1f MiB (goal < 32 MiB)\n", om / 1024
}'
