#!/usr/bin/env bash
# The folders of src/ are layers, in the order CMakeLists.txt links them: a file may include
# headers of its own folder and of the folders below it, never of one above. Outside the platform
# files (x_posix.cpp, x_windows.cpp, platform/) no code asks which system it is on. The bottom
# layer, base/, is pure: it includes no system header (only the C++ standard library's and
# nlohmann/json) and asks for no system, so every rule in it is tested the same on every build.
# Run by every build (the target kcm_layers); usage: check-layers.sh
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir"
read -r -a layers < <(sed -n 's/^set(kcm_layers \(.*\))$/\1/p' CMakeLists.txt)
[ "${#layers[@]}" -gt 1 ] || { echo "FAIL: no layer list in CMakeLists.txt"; exit 1; }

declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
status=0
for folder in src/*/; do
    folder=$(basename "$folder")
    [ -n "${rank[$folder]+x}" ] || { echo "FAIL: src/$folder is in no layer of CMakeLists.txt"; status=1; continue; }
done

ranks=""
for i in "${!layers[@]}"; do ranks+="${layers[$i]}=$i "; done
upward=$(grep -n '^#include "[a-z_]*/' src/*/*.h src/*/*.cpp | awk -v ranks="$ranks" '
    BEGIN { n = split(ranks, pairs, " "); for (i = 1; i <= n; i++) { split(pairs[i], kv, "="); rank[kv[1]] = kv[2] } }
    {
        split($0, parts, ":"); split(parts[1], path, "/"); own = path[2]
        used = parts[3]; sub(/^#include "/, "", used); sub(/\/.*/, "", used)
        if (!(used in rank)) print "FAIL: " parts[1] ":" parts[2] " includes from " used "/, which is no layer"
        else if (rank[used] > rank[own]) print "FAIL: " parts[1] ":" parts[2] ": " own "/ includes " used "/, a layer above it"
    }')
[ -z "$upward" ] || { echo "$upward"; status=1; }

while IFS=: read -r file line text; do
    header=${text#*<}
    header=${header%%>*}
    # The C++ standard library's headers have neither a suffix nor a folder.
    [[ $header =~ ^[a-z_]+$ || $header == nlohmann/* ]] ||
        { echo "FAIL: $file:$line includes a system header in base/, which stays pure: $text"; status=1; }
done < <(grep -nE '^\s*#\s*include\s*<' src/base/*.h src/base/*.cpp 2>/dev/null)

while IFS=: read -r file line text; do
    case "$file" in
        src/base/*) echo "FAIL: $file:$line asks for the system in base/, which stays pure: $text"; status=1 ;;
        src/platform/* | *_posix.cpp | *_windows.cpp) ;;
        *) echo "FAIL: $file:$line asks for the system outside a platform file: $text"; status=1 ;;
    esac
done < <(grep -nE '^\s*#\s*(if|ifdef|ifndef|elif)\b.*(_WIN32|_WIN64|__linux__|__APPLE__|__unix__|_MSC_VER|__MINGW)' src/*/*.h src/*/*.cpp)

[ $status -eq 0 ] && echo "layers: ${layers[*]}"
exit $status
