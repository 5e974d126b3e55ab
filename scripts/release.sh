#!/usr/bin/env bash
# Builds what a user is handed, from the checked-out sources: the Windows and Linux programs in the
# release presets (optimised, stripped, byte-reproducible) packed into build/release as
#   KalestrinCoreManager-VERSION-windows-x64.zip     the .exe, README.md, LICENSES/
#   KalestrinCoreManager-VERSION-linux-x64.tar.gz    the program, README.md, LICENSES/, the bash
#                                                    completion and the manual page
#   kalestrin-core-manager_VERSION_amd64.deb         the same as the tar.gz, below /usr
#   SHA256SUMS                                       for sha256sum -c
# Times are the commit's (SOURCE_DATE_EPOCH), owners 0/0, entries in a fixed order.
#   --check   runs the release in two fresh clones of the committed HEAD, in folders of different
#             names, without a compile cache, and compares the results byte by byte (exit 1 on a
#             difference). Nothing in this checkout changes.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

if [ "${1:-}" = "--check" ]; then
    head=$(git rev-parse HEAD)
    [ -z "$(git status --porcelain --untracked-files=no)" ] ||
        echo "note: uncommitted changes are not part of the check; it builds $head"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    folders=("$work/a" "$work/second-folder/of-another-depth")
    for folder in "${folders[@]}"; do
        git clone -q --shared "$repo" "$folder"
        git -C "$folder" checkout -q --detach "$head"
        echo "== release in $folder"
        # A compile cache would hand the second build the first one's objects and hide a difference.
        (cd "$folder" && env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER CCACHE_DISABLE=1 \
            bash scripts/release.sh) || exit 1
    done
    if diff -r "${folders[0]}/build/release" "${folders[1]}/build/release"; then
        echo "reproducible: both folders gave the same bytes"
        cat "${folders[0]}/build/release/SHA256SUMS"
        exit 0
    fi
    echo "NOT reproducible: the two folders differ (above)"
    exit 1
fi
[ $# -eq 0 ] || { echo "usage: bash scripts/release.sh [--check]" >&2; exit 2; }

bash scripts/setup.sh
# Every time stamp in the release is the commit's; GCC reads the variable too.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C
umask 022

for preset in linux-release windows-release; do
    echo "== building $preset"
    # --fresh: a cache variable left from an earlier configure cannot change the release.
    nice -n 10 cmake --preset "$preset" --fresh >/dev/null
    nice -n 10 cmake --build --preset "$preset" -j "$(nproc)"
done
# The published N16 generator programs are built by the same presets and targets
# (scripts/publish-n16-generator.sh); one that differs lags its source.
for pair in linux-release/n16gen/Kalestrin-N16-Generator:linux-x64/Kalestrin-N16-Generator \
    windows-release/n16gen/Kalestrin-N16-Generator.exe:windows-x64/Kalestrin-N16-Generator.exe; do
    cmp -s "build/${pair%%:*}" "demo/n16-generator/${pair#*:}" || {
        echo "demo/n16-generator/${pair#*:} differs from a build of its source: run scripts/publish-n16-generator.sh" >&2
        exit 1
    }
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux-release/CMakeCache.txt)
[ -n "$version" ] || { echo "no project version in build/linux-release/CMakeCache.txt" >&2; exit 1; }

out=build/release
rm -rf "$out"
stage=$out/stage
mkdir -p "$stage"

# The licence texts of what is compiled into each program (the Linux program links the system's
# libraries dynamically; only the JSON library is inside it).
licenses() {  # folder debian-package:file-name...
    local folder=$1
    shift
    mkdir -p "$folder/LICENSES"
    for entry in "$@"; do
        cp "/usr/share/doc/${entry%%:*}/copyright" "$folder/LICENSES/${entry#*:}.txt"
    done
}

# Fixed modes and times; the archivers then see only the content and the names.
normalise() {  # folder
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f -exec chmod 0644 {} +
    find "$1" -maxdepth 1 -name KalestrinCoreManager -type f -exec chmod 0755 {} +
    find "$1" -maxdepth 1 -name KalestrinCoreManager.exe -type f -exec chmod 0755 {} +
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

windows=KalestrinCoreManager-$version-windows-x64
mkdir -p "$stage/$windows"
cp build/windows-release/KalestrinCoreManager.exe README.md "$stage/$windows/"
licenses "$stage/$windows" nlohmann-json3-dev:nlohmann-json libz-mingw-w64:zlib \
    mingw-w64-x86-64-dev:mingw-w64-runtime gcc-mingw-w64-x86-64-posix-runtime:gcc-runtime
normalise "$stage/$windows"
# -X: no extra fields (owners, extended times); -D: no folder entries; names in sorted order.
(cd "$stage" && find "$windows" -type f | sort | zip -X -D -q -9 -@ "../$windows.zip")

linux=KalestrinCoreManager-$version-linux-x64
mkdir -p "$stage/$linux"
cp build/linux-release/KalestrinCoreManager README.md "$stage/$linux/"
install -D -m 0644 build/linux-release/completion/KalestrinCoreManager "$stage/$linux/completion/KalestrinCoreManager"
install -D -m 0644 build/linux-release/man/KalestrinCoreManager.1 "$stage/$linux/man/KalestrinCoreManager.1"
licenses "$stage/$linux" nlohmann-json3-dev:nlohmann-json
normalise "$stage/$linux"
tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    -C "$stage" -cf - "$linux" | gzip -9 -n >"$out/$linux.tar.gz"

package=kalestrin-core-manager
deb=$stage/deb
install -D -m 0755 "$stage/$linux/KalestrinCoreManager" "$deb/usr/bin/KalestrinCoreManager"
install -D -m 0644 "$stage/$linux/completion/KalestrinCoreManager" \
    "$deb/usr/share/bash-completion/completions/KalestrinCoreManager"
mkdir -p "$deb/usr/share/man/man1"
gzip -9 -n -c "$stage/$linux/man/KalestrinCoreManager.1" >"$deb/usr/share/man/man1/KalestrinCoreManager.1.gz"
mkdir -p "$deb/usr/share/doc/$package"
cp -r "$stage/$linux/README.md" "$stage/$linux/LICENSES" "$deb/usr/share/doc/$package/"
(cd "$deb" && find usr -type f | sort | xargs md5sum) >"$stage/md5sums"
# dpkg-shlibdeps wants a source package around the binary it inspects.
mkdir -p "$stage/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$package" "$package" >"$stage/shlibs/debian/control"
depends=$(cd "$stage/shlibs" && dpkg-shlibdeps -O "$repo/$deb/usr/bin/KalestrinCoreManager" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')
# libcurl is opened at run time (dlopen), so the binary does not name it.
depends="$depends, libcurl4"
size=$(find "$deb" -type f -printf '%s\n' | awk '{ k += int(($1 + 1023) / 1024) } END { print k }')
mkdir -p "$deb/DEBIAN"
mv "$stage/md5sums" "$deb/DEBIAN/md5sums"
cat >"$deb/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: amd64
Maintainer: HolmvikSoftware
Installed-Size: $size
Depends: $depends
Section: utils
Priority: optional
Description: installs verified source packages of the Kalestrin calculation core
 Kalestrin Core Manager finds or installs the toolchain of a programming language,
 obtains the Kalestrin source package for it, accepts it only with the digest of its
 embedded catalogue, builds or checks it and only then activates it.
EOF
normalise "$deb"
dpkg-deb --root-owner-group -Zxz --build "$deb" "$out/${package}_${version}_amd64.deb" >/dev/null

rm -rf "$stage"
(cd "$out" && sha256sum "$windows.zip" "$linux.tar.gz" "${package}_${version}_amd64.deb" >SHA256SUMS)
echo "== $out"
(cd "$out" && ls -l --time-style=+ ./* && cat SHA256SUMS)
