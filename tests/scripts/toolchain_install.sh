#!/usr/bin/env bash
# toolchain-install as a user runs it. Natively there is no Windows package manager; under the
# emulator a stand-in winget on PATH reports the package as installed and the probe follows.
# Usage: toolchain_install.sh PROGRAM [EMULATOR]
set -u
program=$1
emulator=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home LOCALAPPDATA=$work/localappdata XDG_CONFIG_HOME=$work/config TEMP=$work TMP=$work
mkdir -p "$HOME" "$work/bin"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if [ -z "$emulator" ]; then
    # A PATH without rustc or cargo, so that only the package manager could install.
    PATH=$work/bin "$program" toolchain-install --language rust --root "$work/root" >"$work/o" 2>"$work/e"; rc=$?
    [ $rc -eq 1 ] || fail "exit $rc"
    [ "$(sed -n 1p "$work/e")" = "Die automatische Installation wurde nicht abgeschlossen." ] ||
        fail "message: $(cat "$work/e")"
    grep -qx 'die Windows-Paketverwaltung (winget) ist nicht verfügbar' "$work/e" || fail "detail: $(cat "$work/e")"
    [ -s "$work/o" ] && fail "wrote to standard output: $(cat "$work/o")"
else
    helper=$(dirname "$program")/test-helpers/kcm-helper-standin.exe
    cp "$helper" "$work/bin/winget.exe"
    export WINEPATH="Z:${work//\//\\}\\bin" KCM_STANDIN_LOG="Z:${work//\//\\}\\winget.log"
    export KCM_STANDIN_WINGET_LIST_OUTPUT="Rustlang.Rustup 1.28"
    $emulator "$program" toolchain-install --language rust --root 'C:\kcm-toolchain-test-root' >"$work/o" 2>"$work/e"
    rc=$?
    cat "$work/o" "$work/e" >"$work/all"
    grep -q '^ARG list$' "$work/winget.log" || fail "winget was not asked: $(cat "$work/all")"
    grep -q 'Rustlang.Rustup: Rustlang.Rustup ist bereits installiert.' "$work/all" || fail "output: $(cat "$work/all")"
    if [ $rc -eq 0 ]; then
        [ "$(sed -n 1p "$work/o")" = "Rust wurde automatisch installiert." ] || grep -q 'wurde automatisch installiert.' "$work/o" ||
            fail "success message: $(cat "$work/o")"
    else
        # The installation succeeded; the probe that followed did not find the compiler.
        grep -q 'Die automatische Installation wurde ausgeführt, aber die Programmiersprache danach nicht gefunden.' \
            "$work/all" || fail "exit $rc: $(cat "$work/all")"
    fi
fi

[ $failures -eq 0 ] && echo "toolchain_install: all checks passed"
exit $((failures > 0))
