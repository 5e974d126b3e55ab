# Sourced by the scripts: the Wine settings of this project (a private prefix, no Mono/Gecko prompts).
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/kalestrin-wine}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
