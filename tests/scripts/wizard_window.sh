#!/usr/bin/env bash
# The wizard's real window under Wine and Xvfb, driven page by page with window messages by
# kcm-helper-wizard_driver; a screenshot of every page goes to <build>/wizard-screenshots.
# Usage: wizard_window.sh PROGRAM [EMULATOR]   (exit 77: not a Windows build, skipped)
set -u
program=$1
emulator=${2:-}
case "$program" in
    *.exe) ;;
    *) echo "skipped: the wizard window exists only in the Windows build"; exit 77 ;;
esac
for tool in Xvfb import; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done

build=$(cd "$(dirname "$program")" && pwd)
driver="$build/test-helpers/kcm-helper-wizard_driver.exe"
shots="$build/wizard-screenshots"
mkdir -p "$shots"
rm -f "$shots"/*.png
work=$(mktemp -d)
xvfb=""
wizard=""

cleanup() {
    [ -n "$wizard" ] && kill "$wizard" 2>/dev/null
    [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -n "${DISPLAY:-}" ] && import -window root "$shots/failure.png" 2>/dev/null
    "$emulator" "$driver" dump 2>/dev/null | sed 's/^/  /'
    [ -s "$work/first.out" ] && sed 's/^/  wizard: /' "$work/first.out"
    exit 1
}

# A Wine prefix of its own: a wineserver that other tests started without a display has a
# desktop without graphics, and windows cannot be created on it.
source "$(dirname "$0")/../../scripts/wine-env.sh"
export WINEPREFIX="$WINEPREFIX-gui"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    DISPLAY= wineboot -i >/dev/null 2>&1
fi
wineserver -k >/dev/null 2>&1

# A free X display of our own.
display=""
for n in $(seq 91 130); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free X display"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

drive() { timeout 90 "$emulator" "$driver" "$@"; }
# The driver writes Windows line ends.
dump() { drive dump | tr -d '\r' >"$1"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
shot() { sleep 0.5; import -window root "$shots/$1.png" || fail "screenshot $1"; }
expect_text() {  # id text [seconds]
    drive wait-text "$1" "$2" "${3:-60}" || fail "control $1 does not show \"$2\""
}

# A stand-in toolchain on the PATH: the driver answers "zig version" when started as zig.exe.
mkdir -p "$work/tools"
cp "$driver" "$work/tools/zig.exe"
export WINEPATH="$(winpath "$work/tools")"

root="$work/data"
source_root="$build/demo-source"
args=(gui --root "$(winpath "$root")" --locale de)
[ -d "$source_root" ] && args+=(--source-root "$(winpath "$source_root")")

# An unusable temporary folder shows its box and the start goes on; a manager outdated for more
# than 90 days then shows the update box and ends with 0 before any window opens. The folder is
# set through cmd.exe: Wine gives a program started from Unix the TEMP of its registry.
blocked="$work/blocked"
mkdir -p "$blocked"
printf '{"last_check_date": "%s", "latest_version": "99.0.0", "first_seen_date": "2020-01-01"}\n' \
    "$(date -u +%F)" >"$blocked/update-state.json"
missing_temp='C:\kcm-missing-temp'
timeout 120 "$emulator" cmd /c "set TEMP=$missing_temp&& set TMP=$missing_temp&& $(winpath "$program") gui --root $(winpath "$blocked") --locale de" \
    >"$work/boxes.out" 2>&1 &
boxes=$!
box() {  # name: waits for the box, saves its screenshot and text, presses its button
    drive wait-box 60 || return 1
    shot "$1"
    drive dismiss-box 10 >"$work/box.raw" && tr -d '\r' <"$work/box.raw" >"$work/$1.txt"
}
box box-temp || fail "no temporary-folder box"
grep -q "^TEMP/TMP-Speicherproblem:" "$work/box-temp.txt" || fail "temporary-folder box: $(cat "$work/box-temp.txt")"
grep -q "TEMP kann nicht verwendet werden (C:.kcm-missing-temp)" "$work/box-temp.txt" ||
    fail "temporary-folder box names no folder: $(cat "$work/box-temp.txt")"
box box-update || fail "no update box"
grep -q "seit mehr als 90 Tagen nachweislich veraltet. Bitte Version 99.0.0 installieren" "$work/box-update.txt" ||
    fail "update box: $(cat "$work/box-update.txt")"
wait "$boxes"
code=$?
[ "$code" -eq 0 ] || fail "the blocked start ended with $code: $(cat "$work/boxes.out")"
[ -z "$(drive dump 2>/dev/null)" ] || fail "a window opened although the manager is blocked"
echo "temporary-folder box and update box shown; the blocked start ended with 0"

timeout 900 "$emulator" "$program" "${args[@]}" >"$work/first.out" 2>&1 &
wizard=$!
drive wait-window 120 || fail "the wizard window did not open"

# Page 0.
dump "$work/page0.txt"
grep -q "Was möchten Sie installieren?" "$work/page0.txt" || fail "page 0 title"
grep -q "Schritt 1 von 4" "$work/page0.txt" || fail "page 0 step label"
shot page-0

# A second start while the first runs ends at once with 0 and prints nothing.
second_start=$(date +%s)
timeout 60 "$emulator" "$program" "${args[@]}" >"$work/second.out" 2>&1
code=$?
[ "$code" -eq 0 ] || fail "second start ended with $code: $(cat "$work/second.out")"
[ ! -s "$work/second.out" ] || fail "second start printed: $(cat "$work/second.out")"
echo "second start: exit 0 after $(( $(date +%s) - second_start )) s, nothing printed"
kill -0 "$wizard" 2>/dev/null || fail "the first wizard ended"

# English switches every text at once; back to German.
drive select 1002 1
expect_text 9002 "Next"
expect_text 1004 "Choose folder"
shot page-0-english
drive select 1002 0
expect_text 9002 "Weiter"

# Choose Zig from the language list.
index=$(grep -P '^1001\t' "$work/page0.txt" | sed 's/.*items=//' | tr '|' '\n' | grep -n -x 'Zig' | cut -d: -f1)
[ -n "$index" ] || fail "Zig is not in the language list"
drive select 1001 $((index - 1))
drive click 9002

# Page 1: the probe finds the stand-in.
expect_text 1104 "Erneut prüfen"
dump "$work/page1.txt"
# Until the toolchain probe is part of the program, the flow ends here (reported as skipped).
if "$emulator" "$program" probe --language zig --root "$(winpath "$root")" 2>&1 | grep -q "noch nicht verfügbar"; then
    shot page-1
    drive click 9003
    wait "$wizard"
    code=$?
    wizard=""
    [ "$code" -eq 0 ] || fail "the wizard ended with $code"
    echo "skipped after page 1: this build has no toolchain probe yet"
    exit 77
fi
for _ in $(seq 1 300); do
    dump "$work/page1.txt"
    grep -q "Bereit." "$work/page1.txt" && break
    grep -q "Noch nicht gefunden" "$work/page1.txt" && fail "the probe did not find the stand-in toolchain"
    sleep 0.2
done
grep -q "Gefunden: .*zig.exe" "$work/page1.txt" || fail "page 1 shows no found toolchain"
shot page-1
drive click 9002

# Page 2: data choices. Planet and N16 data from the demonstration source; no self test, since
# the stand-in toolchain compiles nothing.
expect_text 1201 "Planetendaten 1850–2150 installieren"
drive check 1201 1
drive check 1202 1
drive check 1205 0
shot page-2
drive click 9002

# Page 3: review.
expect_text 9002 "Installieren"
dump "$work/page3.txt"
grep -q "Programmiersprache: Zig" "$work/page3.txt" || fail "summary"
grep -q "Planetendaten: Ja" "$work/page3.txt" || fail "summary data choice"
shot page-3
drive click 9002

# Page 4: the installation and its outcome.
expect_text 9003 "Schließen"
shot page-4-running
drive wait-enabled 1402 600 || fail "the installation did not end"
dump "$work/page4.txt"
shot page-4
if [ -d "$source_root" ]; then
    grep -q "Installation erfolgreich abgeschlossen." "$work/page4.txt" || fail "the installation did not complete"
    [ -f "$root/cores/zig/current/installed.json" ] || fail "no installed.json below the data root"
    [ -f "$root/core-data/planets/index.json" ] || fail "no planet data below the data root"
    [ -f "$root/core-data/n16/index.json" ] || fail "no N16 data below the data root"
else
    echo "note: no demo source at $source_root; only the outcome's display is checked"
    grep -Eq "Installation (erfolgreich abgeschlossen|nicht abgeschlossen)\." "$work/page4.txt" || fail "no outcome"
fi
sed 's/^/  /' "$work/page4.txt"

# Closing ends the wizard with 0.
drive click 9003
for _ in $(seq 1 100); do kill -0 "$wizard" 2>/dev/null || break; sleep 0.2; done
wait "$wizard"
code=$?
wizard=""
[ "$code" -eq 0 ] || fail "the wizard ended with $code: $(cat "$work/first.out")"
echo "wizard window test passed; screenshots in $shots"
