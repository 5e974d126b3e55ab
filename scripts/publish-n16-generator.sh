#!/usr/bin/env bash
# Builds the demonstration N16 generator reproducibly for Linux x64 and Windows x64, puts the two
# programs into demo/n16-generator/{linux-x64,windows-x64} and brings the catalogue's digests and
# sizes up to date with the publisher kit. Run after changing the generator (or what it links),
# then commit the programs together with assets/manager-manifest.json.
#   --check   build in fresh folders and only compare with the committed programs (exit 1 on a
#             difference); nothing is changed.
# Needs the packages of scripts/setup.sh and the Linux build's publisher kit (cmake --preset linux).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
check=false
[ "${1:-}" = "--check" ] && check=true

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_generator() {  # platform [cmake options...]
    local platform=$1
    shift
    cmake -S "$repo" -B "$work/$platform" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKCM_BUILD_TESTS=OFF \
        -DKCM_REPRODUCIBLE=ON "$@" >"$work/$platform.log" 2>&1 || { cat "$work/$platform.log"; exit 1; }
    cmake --build "$work/$platform" --target Kalestrin-N16-Generator >>"$work/$platform.log" 2>&1 ||
        { tail -50 "$work/$platform.log"; exit 1; }
}

build_generator linux
build_generator windows -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake"

declare -A built=(
    [linux-x64/Kalestrin-N16-Generator]="$work/linux/n16gen/Kalestrin-N16-Generator"
    [windows-x64/Kalestrin-N16-Generator.exe]="$work/windows/n16gen/Kalestrin-N16-Generator.exe"
)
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
