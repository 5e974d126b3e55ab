#!/usr/bin/env bash
# A 500 MiB download from the loopback HTTPS server: the program's HTTPS client (kcm-devtool get)
# against curl -o, best of three runs each. Prints the ratio; the goal is at most 1.1.
# Usage: bench/download.sh [BUILD_FOLDER]   (default build/linux; needs root for unshare -m)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/linux}
devtool=$build/kcm-devtool
[ -x "$devtool" ] || { echo "build kcm-devtool first ($devtool)" >&2; exit 1; }
source "$here/tests/support/https_env.sh"
kcm_https_usable || { echo "needs root and unshare -m" >&2; exit 1; }
unset HTTPS_PROXY https_proxy ALL_PROXY all_proxy

work=$(mktemp -d "${TMPDIR:-/tmp}/kcm-bench-download.XXXXXX")
mkdir -p "$work/served"
head -c $((500 * 1024 * 1024)) /dev/urandom >"$work/served/big.bin"
kcm_https_start "$work/served"
trap 'kcm_https_stop; rm -rf "$work"' EXIT

kcm_trusted bash -s "$devtool" "$KCM_HTTPS_URL/big.bin" "$work" <<'INNER'
set -euo pipefail
devtool=$1 url=$2 work=$3
seconds() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
kcm=() curl=()
for round in 1 2 3; do
    curl+=("$(seconds curl -q -sS -o "$work/curl.bin" "$url")")
    kcm+=("$(seconds "$devtool" get "$url" "$work/kcm.bin")")
done
cmp -s "$work/curl.bin" "$work/served/big.bin" || { echo "curl copy differs" >&2; exit 1; }
cmp -s "$work/kcm.bin" "$work/served/big.bin" || { echo "kcm-devtool copy differs" >&2; exit 1; }
k=$(best "${kcm[@]}") c=$(best "${curl[@]}")
printf 'download 500 MiB over loopback HTTPS: kcm-devtool get %.2f s, curl -o %.2f s, ratio %.3f (goal <= 1.1)\n' \
    "$k" "$c" "$(awk -v k="$k" -v c="$c" 'BEGIN { print k / c }')"
INNER
