#!/usr/bin/env bash
# Builds the Linux tests with a sanitizer (default: thread) in build/sanitize-<name> and runs them;
# any report fails the run. Separate from scripts/test.sh because it is a third full build.
#   bash scripts/sanitize.sh [thread|address,undefined]
set -euo pipefail
cd "$(dirname "$0")/.."
sanitizer=${1:-thread}
build="build/sanitize-${sanitizer//,/-}"
bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKCM_SANITIZE="$sanitizer" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}"
