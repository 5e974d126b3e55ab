#!/usr/bin/env bash
# Builds the demonstration N16 generator reproducibly for Linux x64 and Windows x64 in the release
# presets, puts the two programs into demo/n16-generator/{linux-x64,windows-x64} and brings the
# catalogue's digests and sizes up to date with the publisher kit. Run after changing the generator
# (or what it links), then commit the programs together with assets/manager-manifest.json.
# scripts/release.sh builds the same targets in the same presets and fails while a published
# program differs from them, so CI finds a program that lags its source.
#   --check   build and only compare with the committed programs (exit 1 on a difference);
#             nothing in demo/ or assets/ is changed.
# Needs the packages of scripts/setup.sh and the Linux build's publisher kit (cmake --preset linux).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
check=false
[ "${1:-}" = "--check" ] && check=true

# name in demo/n16-generator -> the program in the build folder of its release preset
declare -A built=(
    [linux-x64/Kalestrin-N16-Generator]=build/linux-release/n16gen/Kalestrin-N16-Generator
    [windows-x64/Kalestrin-N16-Generator.exe]=build/windows-release/n16gen/Kalestrin-N16-Generator.exe
)
for preset in linux-release windows-release; do
    log=$(mktemp)
    { cmake --preset "$preset" --fresh && cmake --build --preset "$preset" --target Kalestrin-N16-Generator; } \
        >"$log" 2>&1 || { tail -50 "$log"; rm -f "$log"; exit 1; }
    rm -f "$log"
done

status=0
for name in "${!built[@]}"; do
    target="demo/n16-generator/$name"
    if $check; then
        if cmp -s "${built[$name]}" "$target"; then
            echo "same: $target"
        else
            echo "differs: $target"
            status=1
        fi
    else
        install -D -m 0755 "${built[$name]}" "$target"
        echo "$(sha256sum "$target" | cut -c1-16)…  $(stat -c %s "$target") bytes  $target"
    fi
done
$check && exit $status

kit=build/linux/kcm-publisher-kit
[ -x "$kit" ] || { echo "no publisher kit at $kit: build the linux preset first" >&2; exit 1; }
"$kit" build --repo "$repo" --out build/linux/demo-source --update-manifest
