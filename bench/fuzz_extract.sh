#!/usr/bin/env bash
# Fuzzes the ZIP reader and safeExtract with libFuzzer for a bounded time (default 60 s):
#   bench/fuzz_extract.sh [SECONDS]
# The seed corpus is the hostile archives the Linux tests build (KCM_FUZZ_CORPUS). The target
# aborts when anything is written outside the destination, a link appears below it, or an entry
# yields more bytes than it declared; the script checks the work folder once more at the end.
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
out=$here/build/fuzz
mkdir -p "$out"

sources=(src/staging/zip_reader.cpp src/platform/files.cpp src/platform/files_posix.cpp src/base/text.cpp
         src/base/result.cpp src/base/progress_meter.cpp src/platform/progress.cpp src/platform/progress_posix.cpp
         src/platform/console_posix.cpp src/base/path_style.cpp src/platform/system_posix.cpp
         src/platform/digest.cpp src/platform/digest_posix.cpp src/platform/interrupt.cpp src/platform/interrupt_posix.cpp
         src/staging/extract.cpp src/staging/extract_target.cpp src/staging/extract_target_posix.cpp
         bench/fuzz/extract_fuzzer.cpp)
(cd "$here" && clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc "${sources[@]}" -ldeflate -lz -ldl -pthread \
    -o "$out/extract_fuzzer")

corpus=$out/corpus
rm -rf "$corpus" && mkdir -p "$corpus"
if [[ ! -x $here/build/linux/tests/kcm_platform_tests ]]; then
    cmake --preset linux >/dev/null && cmake --build --preset linux -j2 >/dev/null
fi
KCM_FUZZ_CORPUS=$corpus "$here/build/linux/tests/kcm_platform_tests" >/dev/null
KCM_FUZZ_CORPUS=$corpus "$here/build/linux/tests/kcm_staging_tests" >/dev/null
echo "seed archives: $(ls "$corpus" | wc -l)"

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
mkdir -p "$work/fuzz"
status=0
(cd "$out" && KCM_FUZZ_WORK=$work/fuzz ./extract_fuzzer -max_total_time="$seconds" -max_len=65536 \
    -rss_limit_mb=1024 -timeout=20 -print_final_stats=1 "$corpus" 2>&1 | tail -40) || status=$?

# Nothing beside the work folder's own box may exist after the run.
stray=$(find "$work" -mindepth 1 -not -path "$work/fuzz" -not -path "$work/fuzz/a" -not -path "$work/fuzz/a/b" \
    -not -path "$work/fuzz/a/b/box" -not -path "$work/fuzz/a/b/box/*" | head -5)
if [[ -n $stray ]]; then
    echo "written outside the destination:"; echo "$stray"; exit 1
fi
exit "$status"
