# shellcheck shell=bash
# Sourced by ./run, .ci/run, bench/bench.sh and fuzz/fuzz.sh: Debian packages that a
# step lacks are installed through apt-get, as root or through sudo.
#   install_packages PACKAGE...   installs them (with none, does nothing)

install_packages() {
    [ $# -eq 0 ] && return 0
    printf '== installing %s\n' "$*"
    local code=0
    if [[ " $* " == *" wine32 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386 || { code=$?; packages_failed $code "dpkg --add-architecture i386" "$@"; return $code; }
    fi
    as_root apt-get update -qq || { code=$?; packages_failed $code "apt-get update" "$@"; return $code; }
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null ||
        { code=$?; packages_failed $code "apt-get install $*" "$@"; return $code; }
}

# packages_failed CODE COMMAND PACKAGE...: the line that names what failed.
packages_failed() {
    local code=$1 command=$2
    shift 2
    local how=
    [ "$(id -u)" -eq 0 ] || how=" (through sudo)"
    printf '== installing %s failed: "%s"%s exited %d\n' "$*" "$command" "$how" "$code" >&2
}

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# The checking tools: Debian's clang and lld (the clang preset,
# cmake/clang-i686.cmake), clang-tidy and cppcheck (./run check).
install_check_tools() {
    local need=()
    command -v clang >/dev/null || need+=(clang)
    command -v ld.lld >/dev/null || need+=(lld)
    command -v clang-tidy >/dev/null || need+=(clang-tidy)
    command -v cppcheck >/dev/null || need+=(cppcheck)
    install_packages "${need[@]}"
}
