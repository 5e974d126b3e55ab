#!/usr/bin/env bash
# safeExtract (through kcm-devtool extract) against `unzip -q` on a deflated archive of 20,000
# files holding SIZE_MIB of data (default 1024), in PAIRS alternating pairs (default 5):
#   bench/extract.sh [SIZE_MIB] [PAIRS]
# Figures (medians): CPU ratio at most 0.40, wall ratio at most 0.30, with the flush to disk that
# precedes an activation at most 1.0 in wall time; safeExtract's peak memory under 48 MiB.
set -euo pipefail
size_mib=${1:-1024}
pairs=${2:-5}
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
out=$work/out
echo "safeExtract against unzip -q:"
python3 "$here/bench/ab.py" --pairs "$pairs" --fresh "$out" --sync --name-a safeExtract --name-b "unzip -q" \
    --figure "extraction $size_mib MiB" --goal-cpu 0.40 --goal-wall 0.30 --memory-goal-mib 48 \
    -- "$devtool" extract "$archive" "$out" :: unzip -q "$archive" -d "$out"
echo "safeExtract with the flush to disk against unzip -q:"
python3 "$here/bench/ab.py" --pairs "$pairs" --fresh "$out" --sync --name-a "safeExtract --flush" \
    --name-b "unzip -q" --figure "extraction and flush" --wall-figure "extraction and flush, wall" --goal-wall 1.0 \
    -- "$devtool" extract --flush "$archive" "$out" :: unzip -q "$archive" -d "$out"
