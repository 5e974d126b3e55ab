#!/usr/bin/env bash
# Installs every Debian package that the two builds and their tests need, and prepares the Wine
# prefix. Idempotent: a second run only checks.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev
  nlohmann-json3-dev zlib1g-dev libssl-dev libcurl4-openssl-dev
  mingw-w64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine wine64 xvfb x11-apps imagemagick xdotool
  openssl python3 curl valgrind unzip zip dpkg-dev
  clang libclang-rt-14-dev
  groff-base man-db
  lintian msitools wixl osslsigncode python3-olefile python3-yaml
)

here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/debian-packages.sh"
install_missing_packages -- "${packages[@]}"

# Wine wants a writable prefix of its own; the first start creates it (about 10 s).
source "$here/scripts/wine-env.sh"
# The wizard's window test has a prefix of its own (tests/scripts/wizard_window.sh says why).
for prefix in "$WINEPREFIX" "$WINEPREFIX-gui"; do
  if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX=$prefix wineserver -w || true
  fi
done
