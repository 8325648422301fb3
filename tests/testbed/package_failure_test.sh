#!/usr/bin/env bash
# package_failure_test.sh SOURCE_DIR WORK_PARENT
# A failing package install names the command, the packages and apt's exit
# code, and the run's step fails with that code; a volume missing because
# ntfs-3g could not be installed is not put down to root or FUSE. apt-get and
# dpkg are stand-ins on PATH here: nothing is installed.
set -uo pipefail
src=$1
mkdir -p "$2"
work=$(mktemp -d "$2/package-failure.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/bin"
# apt-get fails with $FAKE_APT_CODE in the step $FAKE_APT_FAILS (update or install).
cat >"$work/bin/apt-get" <<'APT'
#!/bin/sh
for arg; do [ "$arg" = "$FAKE_APT_FAILS" ] && exit "$FAKE_APT_CODE"; done
exit 0
APT
printf '#!/bin/sh\necho i386\n' >"$work/bin/dpkg"
chmod +x "$work/bin/apt-get" "$work/bin/dpkg"

# fails | code | packages | the line
cases=(
    "install|100|ntfs-3g|== installing ntfs-3g failed: \"apt-get install ntfs-3g\" exited 100"
    "update|1|cmake doctest-dev|== installing cmake doctest-dev failed: \"apt-get update\" exited 1"
)
for row in "${cases[@]}"; do
    IFS='|' read -r fails code packages want <<<"$row"
    # shellcheck disable=SC2016,SC2086
    out=$(FAKE_APT_FAILS=$fails FAKE_APT_CODE=$code PATH=$work/bin:$PATH bash -c '
        set -Eeuo pipefail
        . "$1/testbed/packages.sh"
        as_root() { "$@"; }   # the stand-ins need no root
        shift
        install_packages "$@"
        echo "went on"' step "$src" $packages 2>&1)
    got=$?
    [ $got -eq "$code" ] || fail "a failed apt-get $fails ended the step with $got, not $code: $out"
    grep -qxF -- "$want" <<<"$out" || fail "a failed apt-get $fails says: $out"
    grep -q 'went on' <<<"$out" && fail "the step went on after a failed apt-get $fails"
done

# The fixture's closing line after an install that failed, and after no FUSE.
build=$work/build
mkdir -p "$build/ntfs/skipped"
report() {  # report WHY: the closing line with WHY as the set-up's reason
    printf '%s\n' "$1" >"$build/ntfs/unavailable.txt"
    echo skipped >"$build/ntfs/skipped/$$"  # the report counts the skips of its parent, this shell
    exec bash "$src/testbed/ntfs_volume.sh" "$build" "$work/prefix" report
}
out=$(report "ntfs-3g could not be installed (the line above says why)")
[ "$out" = "== 1 ntfs test(s) skipped, no NTFS volume: ntfs-3g could not be installed (the line above says why)" ] ||
    fail "after a failed install the closing line says: $out"
out=$(report "no /dev/fuse")
[ "$out" = "== 1 ntfs test(s) skipped, no NTFS volume: no /dev/fuse (it needs root and FUSE)" ] ||
    fail "without FUSE the closing line says: $out"

[ $failures -eq 0 ] && echo "package failures: every case as expected"
exit $((failures > 0))
