#!/usr/bin/env bash
# SIGINT or SIGTERM while an install runs its self test: the manager stops the test's whole
# process group, removes its staging folder, says "Abgebrochen." and ends with exit 1.
# Usage: interrupt.sh PROGRAM [EMULATOR]   (exit 77 under an emulator or without the demonstration source)
set -u
program=$1
[ $# -gt 1 ] && { echo "skipped: POSIX signals are sent to the native build only"; exit 77; }
build=$(cd "$(dirname "$program")" && pwd)
program="$build/$(basename "$program")"
source_root="$build/demo-source"
[ -d "$source_root/downloads" ] || { echo "skipped: no demonstration source at $source_root"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home LOCALAPPDATA=$work/local XDG_CONFIG_HOME=$work/config TEMP=$work TMP=$work LANG=C.UTF-8
mkdir -p "$HOME"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Job control gives each background job its own process group and leaves SIGINT to it, as a
# terminal would.
set -m

# The toolchain stand-in: answers the probe, and as self test starts a grandchild and waits.
tool=$work/slowtool
cat >"$tool" <<SH
#!/bin/sh
if [ "\$1" = --version ]; then echo "Python 3.11.9"; exit 0; fi
sleep 300 &
echo \$! >"$work/grandchild.pid"
echo \$\$ >"$work/child.pid"
wait
SH
chmod +x "$tool"

# A process that ended but was not yet reaped by its new parent counts as gone.
gone() { ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1" 2>/dev/null | cut -c1)" = Z ]; }

for signal in INT TERM; do
    root=$work/root-$signal
    rm -f "$work/child.pid" "$work/grandchild.pid"
    "$program" install --language python --toolchain "$tool" --source-root "$source_root" --root "$root" \
        >"$work/o" 2>"$work/e" &
    manager=$!
    for _ in $(seq 300); do [ -s "$work/grandchild.pid" ] && break; sleep 0.1; done
    [ -s "$work/grandchild.pid" ] || { fail "$signal: the self test never started: $(cat "$work/e")"; kill -KILL $manager; continue; }
    child=$(cat "$work/child.pid") grandchild=$(cat "$work/grandchild.pid")
    kill -"$signal" "$manager"
    for _ in $(seq 300); do gone "$manager" && break; sleep 0.1; done
    gone "$manager" || { fail "$signal: the manager still runs"; kill -KILL $manager; }
    wait "$manager"; rc=$?
    [ $rc -eq 1 ] || fail "$signal: exit $rc"
    [ "$(tail -1 "$work/e")" = "Abgebrochen." ] || fail "$signal: last line: $(tail -1 "$work/e")"
    sleep 0.5
    gone "$child" || { fail "$signal: the self test still runs"; kill -KILL "$child"; }
    gone "$grandchild" || { fail "$signal: the self test's own child still runs"; kill -KILL "$grandchild"; }
    left=$(find "$root/.staging" -mindepth 1 2>/dev/null | head -3)
    [ -z "$left" ] || fail "$signal: staging left behind: $left"
    [ ! -e "$root/cores/python/current" ] || fail "$signal: an interrupted install was activated"
done

[ $failures -eq 0 ] && echo "all interrupt checks passed"
exit $((failures > 0))
