# Sourced by the scripts that need Debian packages.
# install_missing_packages [APT-OPTION...] -- PACKAGE...: installs, through apt-get as root after an
# update, the packages not installed yet. APT_RUNNER (words, for example "nice -n 10") runs apt-get.
install_missing_packages() {
    local options=()
    while (($#)) && [ "$1" != "--" ]; do options+=("$1"); shift; done
    shift
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    local sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update
    # shellcheck disable=SC2086 # the runner's words
    "${sudo_cmd[@]}" ${APT_RUNNER:-} apt-get install -y --no-install-recommends "${options[@]}" "${missing[@]}"
}
