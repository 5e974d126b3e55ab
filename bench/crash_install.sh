#!/usr/bin/env bash
# Crash consistency of the install transaction: `install` of one package from the demonstration
# source is killed with SIGKILL (the whole process group) at a random moment, again and again.
# After each kill, and after the next complete install, cores/<id> must hold a complete current
# (every required entry, a readable installed.json), or, only while the two activation renames
# were under way, no current but a complete previous that `rollback` reactivates. After the last
# kill and one further install, nothing a killed run left may remain: no staging folder, no
# folder set aside, no .new or .download file.
# Usage: bench/crash_install.sh [PROGRAM] [RUNS=200] [PACKAGE=python] [BUDGET_SECONDS=900]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/linux/KalestrinCoreManager}
runs=${2:-200}
package=${3:-python}
budget=${4:-900}
source_root=$here/build/linux/demo-source
[ -d "$source_root/downloads" ] || { echo "demo source missing: $source_root (build the linux preset)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config LOCALAPPDATA=$work/local TEMP=$work TMP=$work LANG=C.UTF-8
mkdir -p "$HOME"
root=$work/root
folder=$root/cores/$package

# Prints "ok", "previous-only" or the reason of a violation.
judge() {
  python3 - "$here/assets/manager-manifest.json" "$package" "$folder" <<'PY'
import json, os, sys
manifest, package_id, folder = sys.argv[1:]
pkg = next(p for p in json.load(open(manifest, encoding="utf-8"))["packages"] if p["id"] == package_id)

def complete(slot):
    path = os.path.join(folder, slot)
    try:
        record = json.load(open(os.path.join(path, "installed.json"), encoding="utf-8"))
    except Exception as error:
        return "%s: installed.json unreadable (%s)" % (slot, error)
    if record.get("package_id") != package_id:
        return "%s: installed.json names %r" % (slot, record.get("package_id"))
    wanted = pkg["required_entries"] + pkg["required_entries_by_locale"].get(record.get("locale"), [])
    for test in pkg.get("self_tests", []):
        wanted += test.get("requires", [])
    missing = [e for e in wanted if not os.path.exists(os.path.join(path, *e.split("/")))]
    return "%s: missing %s" % (slot, ", ".join(missing)) if missing else None

if os.path.isdir(os.path.join(folder, "current")):
    print(complete("current") or "ok")
elif os.path.isdir(os.path.join(folder, "previous")):
    problem = complete("previous")
    print(problem or "previous-only")
else:
    print("neither current nor previous")
PY
}

install() { "$program" install --language "$package" --root "$root" --source-root "$source_root" >"$work/out" 2>&1; }

start=$(date +%s.%N)
install || { cat "$work/out"; echo "the first install failed" >&2; exit 1; }
# Kill moments spread over a little more than one whole install.
span=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN{printf "%.3f", (e-s)*1.3}')
[ "$(judge)" = ok ] || { echo "after the first install: $(judge)" >&2; exit 1; }

violations=0 done_runs=0 windows=0 began=$(date +%s)
note() { violations=$((violations + 1)); echo "run $done_runs: $1" >&2; }
while [ "$done_runs" -lt "$runs" ] && [ $(( $(date +%s) - began )) -lt "$budget" ]; do
  done_runs=$((done_runs + 1))
  delay=$(awk -v r="$RANDOM" -v s="$span" 'BEGIN{printf "%.4f", r/32767*s}')
  setsid "$program" install --language "$package" --root "$root" --source-root "$source_root" >/dev/null 2>&1 &
  pid=$!
  sleep "$delay"
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  state=$(judge)
  case $state in
    ok) ;;
    previous-only)
      windows=$((windows + 1))
      "$program" rollback --language "$package" --root "$root" >/dev/null 2>&1 || note "rollback failed"
      state=$(judge)
      [ "$state" = ok ] || note "after rollback: $state" ;;
    *) note "after the kill: $state" ;;
  esac
  if install; then
    state=$(judge)
    [ "$state" = ok ] || note "after the next install: $state"
  else
    note "the next install failed: $(head -c 300 "$work/out")"
  fi
done
# One further complete install; a run that holds the data root's lock then has had its chance to
# clear what the killed runs left.
install || note "the final install failed: $(head -c 300 "$work/out")"
state=$(judge)
[ "$state" = ok ] || note "after the final install: $state"
staging=$( (find "$root/.staging" -mindepth 1 -maxdepth 1 2>/dev/null || true) | wc -l)
# Folders beside current and previous (renamed aside, rollback-new) and beside the planet data.
aside=$( (find "$folder" -mindepth 1 -maxdepth 1 ! -name current ! -name previous 2>/dev/null || true
          find "$root/core-data" -mindepth 1 -maxdepth 1 ! -name planets ! -name planets.previous ! -name n16 \
              2>/dev/null || true) | wc -l)
partial=$( (find "$root" \( -name '*.new' -o -name '*.download' -o -name '*.migration-copy' \) 2>/dev/null || true) |
          wc -l)
leftovers=$((staging + aside + partial))
echo "runs: $done_runs (kill moments within ${span}s), violations: $violations (goal 0)"
echo "kills inside the activation window (previous only, reactivated by rollback): $windows"
echo "left after the final install: $staging staging folders, $aside folders set aside, $partial .new/.download files (goal 0 each)"
[ "$violations" -eq 0 ] && [ "$leftovers" -eq 0 ]
