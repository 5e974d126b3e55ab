#!/usr/bin/env bash
# The maintainer tool pins artifacts from an offline mirror and leaves the others untouched.
# Usage: pin_toolchains.sh PROGRAM [EMULATOR]   (exit 77: the Windows build, skipped)
set -u
program=$1
emulator=${2:-}
devtool=$(dirname "$program")/kcm-devtool
if [ -n "$emulator" ]; then
    echo "skipped: the maintainer tool runs natively only"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat >"$work/pins.json" <<'JSON'
{
  "artifacts": [
    {
      "name": "a.zip",
      "url": "https://example.invalid/a.zip",
      "format": "zip",
      "sha256": null,
      "bytes": null
    },
    {
      "name": "b.exe",
      "url": "https://example.invalid/b.exe",
      "format": "exe",
      "sha256": null,
      "bytes": null
    }
  ]
}
JSON
mkdir "$work/mirror"
printf 'mirrored archive' >"$work/mirror/a.zip"
"$devtool" pin-toolchains "$work/pins.json" --mirror "$work/mirror" --offline >"$work/o" 2>"$work/e"; rc=$?
[ $rc -eq 1 ] || fail "exit $rc with one artifact missing"
grep -q '^b.exe: ' "$work/e" || fail "missing artifact not named: $(cat "$work/e")"
expected=$(sha256sum "$work/mirror/a.zip" | cut -d' ' -f1 | tr a-f A-F)
grep -q "\"sha256\": \"$expected\"" "$work/pins.json" || fail "digest not recorded: $(cat "$work/pins.json")"
grep -q '"bytes": 16' "$work/pins.json" || fail "size not recorded"
[ "$(grep -c '"sha256": null' "$work/pins.json")" -eq 1 ] || fail "b.exe must stay unpinned"

[ $failures -eq 0 ] && echo "pin_toolchains: all checks passed"
exit $((failures > 0))
