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

expected='CHANGELOG.md
INSTALL.txt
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

for text in CHANGELOG.md INSTALL.txt test-standins/README.txt; do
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

# Every command INSTALL.txt gives exists (shipped, Windows's or this
# machine's), and so does each command and option it gives a shipped program
# (in its --help): its command lines are indented by exactly 7 spaces (the
# install steps and the Wine recipe), its speedupctl synopsis by 2.
prefix_dir=$(sed -n "s/^export WINEPREFIX='\(.*\)'$/\1/p" "$wine_exec")
declare -A usage_of=()
usage() {  # usage PATH: what the shipped program prints on --help, once
    if [ -z "${usage_of[$1]+set}" ]; then
        usage_of[$1]=$(cd "$(dirname "$1")" && "$wine_exec" "./$(basename "$1")" --help </dev/null 2>&1 | tr -d '\r')
    fi
    printf '%s\n' "${usage_of[$1]}"
}
shipped() {  # shipped NAME: the release's file of that program, if it is one
    local name=${1%.exe}.exe file
    for file in "$tree/$name" "$tree/test-standins/$name"; do
        [ -f "$file" ] && { echo "$file"; return 0; }
    done
    return 1
}
check_command() {  # check_command LINE
    local -a words
    read -r -a words <<<"$1"
    while [[ ${words[0]:-} == [A-Z]*=* ]]; do words=("${words[@]:1}"); done  # VAR=value before a command
    local first=${words[0]} program word via_wine=0
    if [ "$first" = wine ]; then
        first=${words[1]}
        words=("${words[@]:1}")
        via_wine=1
    fi
    if program=$(shipped "$first"); then
        local help
        help=$(usage "$program")
        if [ "${first%.exe}" = speedupctl ] && [[ ${words[1]:-} != -* ]] && [ -n "${words[1]:-}" ]; then
            grep -qF "speedupctl ${words[1]}" <<<"$help" || failed "INSTALL.txt: speedupctl has no command ${words[1]}: $1"
        fi
        for word in "${words[@]:1}"; do
            word=${word#[}
            word=${word%]}
            [[ $word == --* ]] || continue
            grep -qF -- "$word" <<<"$help" || failed "INSTALL.txt: $first has no option $word: $1"
        done
    elif [ -f "$prefix_dir/drive_c/windows/system32/${first%.exe}.exe" ]; then
        :  # a Windows program (regsvr32, reg, cmd), which Wine has too
    elif [ $via_wine -eq 1 ] || ! command -v "$first" >/dev/null; then
        failed "INSTALL.txt: no program $first, neither shipped nor Windows's nor this machine's: $1"
    fi
}
commands=0
while IFS= read -r line; do
    line=${line%$'\r'}
    if [[ $line =~ ^\ {7}[^\ ] ]] || [[ $line =~ ^\ \ speedupctl\  ]]; then
        check_command "$line"
        commands=$((commands + 1))
    fi
done <"$tree/INSTALL.txt"
[ $commands -gt 0 ] || failed "INSTALL.txt: no command line found (indented by 7 spaces, or the synopsis by 2)"

[ $fail -eq 0 ] && echo "ok: $(printf '%s\n' "$expected" | wc -l) files in the tree and the ZIP; module stripped, debug file linked"
exit $fail
