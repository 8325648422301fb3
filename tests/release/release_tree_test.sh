#!/usr/bin/env bash
# The installed tree and the ZIP hold exactly the release's files; the
# module is stripped and names its debug file, whose CRC matches; the texts
# have CR LF line ends; the stripped operator tool runs.
#   release_tree_test.sh DIR VERSION WINE_EXEC   (DIR as install_release.sh made it)
set -euo pipefail
dir=${1:?usage: release_tree_test.sh DIR VERSION WINE_EXEC}
version=${2:?}
wine_exec=${3:?}
tree=$dir/install
objdump=i686-w64-mingw32-objdump
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }

expected='INSTALL.txt
speedup.dll
speedup.dll.debug
speedupctl.exe
test-standins/MOXRep.DLL
test-standins/PelionSvc.exe
test-standins/QORSvc.exe
test-standins/README.txt
test-standins/dorazi2.dll
test-standins/pipe_listener.exe
test-standins/qor.dll'

installed=$(cd "$tree" && find . -mindepth 1 ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || failed "installed tree differs from the release's list:
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$installed"))"

zip=$dir/package/speedup-$version-win32.zip
if [ -f "$zip" ]; then
    top=speedup-$version-win32/
    packed=$(cmake -E tar tf "$zip" | grep -v '/$' | sed "s|^$top||" | LC_ALL=C sort)
    [ "$packed" = "$expected" ] || failed "$zip differs from the release's list:
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$packed"))"
    [ -z "$(cmake -E tar tf "$zip" | grep -v "^$top")" ] || failed "$zip has entries outside $top"
else
    failed "no $zip"
fi

# has_section FILE REGEX: a section of FILE whose whole name matches.
has_section() {
    local names
    names=$("$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ { print $2 }')
    grep -qxE "$2" <<<"$names"
}

# The module: no debug sections, a .gnu_debuglink naming speedup.dll.debug
# (name, nulls up to a multiple of 4, CRC-32 of the file, little-endian).
dll=$tree/speedup.dll
debug=$tree/speedup.dll.debug
has_section "$dll" '\.debug_.*' && failed "speedup.dll still has debug sections"
if has_section "$dll" '\.gnu_debuglink'; then
    link=$scratch/debuglink
    i686-w64-mingw32-objcopy --dump-section .gnu_debuglink="$link" "$dll" "$scratch/copy"
    name=$(head -c -4 "$link" | tr -d '\0')
    [ "$name" = speedup.dll.debug ] || failed ".gnu_debuglink names '$name', not speedup.dll.debug"
    # gzip's trailer holds the same CRC-32, little-endian too.
    link_crc=$(tail -c 4 "$link" | od -An -tx1 | tr -d ' \n')
    file_crc=$(gzip -c "$debug" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n')
    [ "$link_crc" = "$file_crc" ] || failed ".gnu_debuglink CRC $link_crc, speedup.dll.debug has $file_crc"
else
    failed "speedup.dll has no .gnu_debuglink"
fi
has_section "$debug" '\.debug_info' || failed "speedup.dll.debug holds no .debug_info"

for exe in speedupctl.exe test-standins/MOXRep.DLL test-standins/PelionSvc.exe test-standins/QORSvc.exe \
           test-standins/dorazi2.dll test-standins/pipe_listener.exe test-standins/qor.dll; do
    has_section "$tree/$exe" '\.debug_.*' && failed "$exe is not stripped"
done

for text in INSTALL.txt test-standins/README.txt; do
    lines=$(wc -l <"$tree/$text")
    crlf=$(grep -c $'\r$' "$tree/$text" || true)
    [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || failed "$text: $crlf of $lines lines end in CR LF"
done

# The stripped tool still runs beside a qor.dll, as INSTALL.txt tells: its
# digest of INSTALL.txt is md5sum's.
mkdir -p "$scratch/run"
cp "$tree/speedupctl.exe" "$tree/test-standins/qor.dll" "$tree/INSTALL.txt" "$scratch/run/"
got=$(cd "$scratch/run" && "$wine_exec" speedupctl.exe hash INSTALL.txt </dev/null | tr -d '\r') || true
want=$(cd "$scratch/run" && md5sum INSTALL.txt)
[ "$got" = "$want" ] || failed "installed speedupctl.exe hash gave '$got', md5sum '$want'"

[ $fail -eq 0 ] && echo "ok: $(printf '%s\n' "$expected" | wc -l) files in the tree and the ZIP; module stripped, debug file linked"
exit $fail
