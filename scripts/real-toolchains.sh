#!/usr/bin/env bash
# Every package of the catalogue against its real compiler or run time, as a user of a stock
# Debian 12 machine meets them: installs through apt-get each Debian toolchain that serves a
# package, builds the Linux program and the demonstration source, then for every package offered
# on this host probes the toolchain, installs the package in each of its locales with its real
# self tests into a fresh data root and verifies it, and prints one table.
#
#   bash scripts/real-toolchains.sh [ID ...]     (only these packages; all without arguments)
#
# The program runs with a clean environment: PATH holds Debian's system folders only, HOME and
# TMPDIR are fresh folders below the run's work folder (build/real-toolchains.XXXXXX, which also
# keeps one log per step). Exit 1 when a package whose Debian toolchain is installed fails: its
# probe, an installation, a self test or the verification.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/debian-packages.sh"
cd "$here"

# Package id → Debian packages of its toolchain, or "-" and why there is none. Ids the catalogue
# does not offer on this host are skipped before this table is read.
declare -A debian=(
  [freebasic]="-|kein Debian-Paket (fbc)"
  [rust]="cargo"
  [cpp]="clang g++"
  [fortran]="gfortran"
  [julia]="-|kein Debian-Paket (julia)"
  [csharp]="-|kein .NET SDK in Debian; Mono (mono-mcs) nimmt die Probe (dotnet) nicht an"
  [typescript-wasm]="nodejs cargo node-typescript"
  [python]="python3"
  [c]="clang gcc"
  [java]="default-jdk-headless"
  [javascript]="nodejs"
  [visual-basic]="-|kein .NET SDK in Debian; Mono nimmt die Probe (dotnet) nicht an"
  [go]="golang-go"
  [php]="php-cli"
  [ada]="gnat"
  [ballerina]="-|kein Debian-Paket (bal)"
  [blitzmax]="-|kein Debian-Paket (bmk)"
  [clojure]="clojure"
  [common-lisp]="sbcl"
  [d]="ldc gdc"
  [dart]="-|kein Debian-Paket (dart)"
  [object-pascal]="fp-compiler"
  [elixir]="elixir"
  [erlang]="erlang-base"
  [fsharp]="-|kein .NET SDK in Debian; Mono nimmt die Probe (dotnet) nicht an"
  [factor]="-|kein Debian-Paket (factor)"
  [fantom]="-|kein Debian-Paket (fan)"
  [octave]="octave"
  [groovy]="groovy"
  [haskell]="ghc"
  [haxe]="haxe"
  [kotlin]="kotlin"
  [lua]="lua5.4"
  [nim]="nim"
  [ocaml]="ocaml-nox"
  [perl]="perl"
  [powershell]="-|kein Debian-Paket (pwsh)"
  [prolog]="swi-prolog-nox"
  [r]="r-base-core"
  [racket]="racket"
  [ruby]="ruby"
  [scala]="scala"
  [smalltalk]="-|kein Debian-Paket (pharo)"
  [squirrel]="-|kein Debian-Paket (sq)"
  [tcl]="tcl"
  [v]="-|kein Debian-Paket (v)"
  [vala]="valac"
  [zig]="-|kein Debian-Paket (zig)"
)

manifest=assets/manager-manifest.json
# The host's OS text as the program's POSIX port names it.
case "$(uname -s)" in Darwin) host_os=macos ;; *) host_os=linux ;; esac
# The catalogue's packages in its order: id, offered here (1/0), language, locales.
mapfile -t catalogue < <(python3 - "$manifest" "$host_os" <<'EOF'
import json, sys
for package in json.load(open(sys.argv[1], encoding="utf-8"))["packages"]:
    offered = "1" if sys.argv[2] in package.get("supported_os", []) else "0"
    locales = " ".join(sorted(package.get("packages", {})))
    print("\t".join([package["id"], offered, package["language"], locales]))
EOF
)
declare -A offered=() language_of=() locales_of=()
ids=()
for line in "${catalogue[@]}"; do
  IFS=$'\t' read -r id is_offered language locales <<<"$line"
  offered[$id]=$is_offered
  language_of[$id]=$language
  locales_of[$id]=$locales
  ids+=("$id")
done
if (($#)); then
  for id in "$@"; do
    [ -n "${offered[$id]+x}" ] || { echo "Unbekannte Paket-ID: $id" >&2; exit 2; }
  done
  ids=("$@")
fi
for id in "${ids[@]}"; do
  [ "${offered[$id]}" = 0 ] || [ -n "${debian[$id]+x}" ] || { echo "Keine Zeile für $id in der Toolchain-Tabelle" >&2; exit 2; }
done

# Set-up, the Debian toolchains, and the build of the program and its demonstration source.
bash scripts/setup.sh
wanted=()
for id in "${ids[@]}"; do
  if [[ ${offered[$id]} = 1 && ${debian[$id]} != -* ]]; then wanted+=(${debian[$id]}); fi
done
# shellcheck disable=SC2046 # one package name per word
APT_RUNNER="nice -n 10" install_missing_packages -o DPkg::Lock::Timeout=1200 -- $(printf '%s\n' "${wanted[@]}" | sort -u)
cmake --preset linux >/dev/null
nice -n 10 cmake --build --preset linux -j "${JOBS:-2}" --target KalestrinCoreManager kcm-demo-source

program=$here/build/linux/KalestrinCoreManager
source_root=$here/build/linux/demo-source
work=$(mktemp -d "$here/build/real-toolchains.XXXXXX")
mkdir -p "$work/home" "$work/tmp" "$work/logs"

# Runs the program as a fresh user of this machine would; output goes to the log named first.
manager() {
  local log=$1
  shift
  nice -n 10 timeout 30m env -i HOME="$work/home" TMPDIR="$work/tmp" LANG=C.UTF-8 \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin "$program" "$@" >"$log" 2>&1
}

# One value of an installed record, "" when the record or the key is missing.
record() {
  python3 - "$1" "$2" <<'EOF'
import json, sys
try:
    value = json.load(open(sys.argv[1], encoding="utf-8")).get(sys.argv[2], "")
except (OSError, ValueError):
    value = ""
number = isinstance(value, (int, float)) and not isinstance(value, bool)
print(f"{value:.1f} s" if number else value)
EOF
}

# The first line of the program's message in a log, past the self-test estimate that install
# prints before it starts.
first_line() { awk 'NF && !/^Selbsttest für .*: geschätzt/ { sub(/^[[:space:]]+/, ""); print; exit }' "$1"; }

matrix_start=$SECONDS
rows=$work/rows.tsv
: >"$rows"
failed=0
details=()
for id in "${ids[@]}"; do
  language=${language_of[$id]}
  if [ "${offered[$id]}" = 0 ]; then
    printf '%s\t-\t-\t-\t-\tübersprungen: nicht für %s angeboten\n' "$language" "$host_os" >>"$rows"
    continue
  fi
  entry=${debian[$id]}
  if [[ $entry == -* ]]; then
    printf '%s\t-\t-\t-\t-\tübersprungen: %s\n' "$language" "${entry#-|}" >>"$rows"
    continue
  fi
  printf '%s ...\n' "$id" >&2
  probe_root=$(mktemp -d "$work/$id-probe.XXXXXX")
  if ! manager "$work/logs/$id-probe.log" probe --language "$id" --root "$probe_root"; then
    printf '%s\t-\t-\t-\t-\tFEHLER: probe: %s\n' "$language" "$(first_line "$work/logs/$id-probe.log")" >>"$rows"
    details+=("$id probe (installiert: $entry): $(tr '\n' ' ' <"$work/logs/$id-probe.log" | cut -c1-600)")
    failed=1
    continue
  fi
  tool=$(sed -n 1p "$work/logs/$id-probe.log")
  # The version line: the first line of the probe's output that carries a version number (some
  # toolchains print warnings first), else its first line.
  version=$(awk 'NR > 1 && /[0-9]+\.[0-9]+/ { print; exit }' "$work/logs/$id-probe.log")
  [ -n "$version" ] || version=$(awk 'NR > 1 && NF { print; exit }' "$work/logs/$id-probe.log")
  version=$(printf '%s' "$version" | sed 's/^[[:space:]]*//')
  result=ok
  declare -A cells=([de]=- [en]=-)
  for locale in ${locales_of[$id]}; do
    root=$(mktemp -d "$work/$id-$locale.XXXXXX")
    log=$work/logs/$id-$locale-install.log
    if ! manager "$log" install --language "$id" --locale "$locale" --root "$root" --source-root "$source_root"; then
      cells[$locale]=FEHLER
      result="FEHLER: install ($locale): $(first_line "$log")"
      details+=("$id install $locale: $(tr '\n' ' ' <"$log" | cut -c1-1500)")
      failed=1
      continue
    fi
    installed=$root/cores/$id/current/installed.json
    cells[$locale]="$(record "$installed" self_test_status)"
    [ "${cells[$locale]}" = not-applicable ] || cells[$locale]+=" $(record "$installed" self_test_duration_seconds)"
    if ! manager "$work/logs/$id-$locale-verify.log" verify --language "$id" --root "$root"; then
      result="FEHLER: verify ($locale): $(first_line "$work/logs/$id-$locale-verify.log")"
      details+=("$id verify $locale: $(tr '\n' ' ' <"$work/logs/$id-$locale-verify.log" | cut -c1-600)")
      failed=1
    fi
  done
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$language" "$tool" "$version" "${cells[de]}" "${cells[en]}" "$result" >>"$rows"
  unset cells
done

echo
python3 - "$rows" <<'EOF'
import sys
header = ["Sprache", "Toolchain", "Version (Probe)", "Selbsttest de", "Selbsttest en", "Ergebnis"]
# Cells are cut by characters, not bytes, so the columns stay aligned.
def cut(cell, limit):
    return cell if len(cell) <= limit else cell[: limit - 1] + "…"
rows = [header] + [[cut(cell, 60) for cell in line.rstrip("\n").split("\t")[:-1]] +
                   [cut(line.rstrip("\n").split("\t")[-1], 120)]
                   for line in open(sys.argv[1], encoding="utf-8", errors="replace")]
widths = [max(len(row[i]) for row in rows) for i in range(len(header) - 1)]
for row in rows:
    print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[-1])
EOF
if ((${#details[@]})); then
  echo
  printf '%s\n' "${details[@]}"
fi
printf '\n%d Pakete in %d s geprüft. Protokolle: %s/logs\n' "${#ids[@]}" "$((SECONDS - matrix_start))" "$work"
exit "$failed"
