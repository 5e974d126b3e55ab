#!/usr/bin/env bash
# Runs every benchmark under bench/ against the Linux build and prints their ratios. Not part
# of the test verdict: a missed goal is reported, not failed.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
for script in "$here"/bench/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  echo "== $(basename "$script")"
  bash "$script" || echo "(benchmark ended with exit code $?)"
  echo
done
