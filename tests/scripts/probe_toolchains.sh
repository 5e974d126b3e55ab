#!/usr/bin/env bash
# The probe command against this machine's real toolchains: every one that is installed must be
# found and its version shown; a language whose toolchain is missing fails with the fixed message.
# Usage: probe_toolchains.sh PROGRAM [EMULATOR]
set -uo pipefail
program=$1
if [ $# -gt 1 ] && [ -n "$2" ]; then
  echo "skipped: the host's toolchains are not visible to the Windows build"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA=$work/local XDG_CONFIG_HOME=$work/config XDG_DOCUMENTS_DIR=$work/documents
export TEMP=$work TMP=$work
failures=0

# language, then the programs its catalogue entry probes
check() {
  local language=$1; shift
  local present=""
  for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 && present=yes; done
  if [ -z "$present" ]; then
    echo "skipped $language: none of $* installed"
    return
  fi
  if ! out=$("$program" probe --language "$language" --root "$work/root" 2>"$work/err"); then
    echo "FAIL $language: $(cat "$work/err")"; failures=$((failures + 1)); return
  fi
  found=$(printf '%s\n' "$out" | head -n 1)
  if [ ! -x "$found" ] || [ "$(printf '%s\n' "$out" | wc -l)" -lt 2 ]; then
    echo "FAIL $language: unexpected output: $out"; failures=$((failures + 1)); return
  fi
  echo "ok $language: $found"
}

check python python python3
check c clang gcc cl
check rust cargo
check java javac
check perl perl

if command -v zig >/dev/null 2>&1; then
  echo "skipped zig: installed here"
else
  "$program" probe --language zig --root "$work/root" >"$work/out" 2>"$work/err"
  status=$?
  expected="zig: Toolchain nicht gefunden. Bitte installieren oder den Pfad auswählen."
  if [ $status -ne 1 ] || ! grep -qxF "$expected" "$work/err" || [ -s "$work/out" ]; then
    echo "FAIL zig: status $status, stderr: $(cat "$work/err")"; failures=$((failures + 1))
  else
    echo "ok zig: not found, as expected"
  fi
fi
exit $((failures > 0))
