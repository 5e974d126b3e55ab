#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's prefix and settings.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"
exec wine "$@"
