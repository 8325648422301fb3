#!/usr/bin/env bash
# speedupctl_test.sh WINE_EXEC SPEEDUPCTL RECORD_WRITER STREAM_HOLDER
set -uo pipefail
wine_exec=$1
ctl=$2
writer=$3
holder=$4
# Wine turns arguments and file names into UTF-16 through the locale's charset.
export LC_ALL=C.UTF-8

work=$(mktemp -d "$(dirname "$ctl")/tmp/speedupctl.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

ctl() { "$wine_exec" "$ctl" "$@"; }
expect_code() {  # expect_code CODE command...
    local want=$1
    shift
    "$@" >out.txt 2>err.txt
    local got=$?
    [ "$got" -eq "$want" ] || fail "$* exited $got, expected $want; stderr: $(cat err.txt)"
}
expect_out() {  # expect_out TEXT: the last command's stdout, exactly
    [ "$(cat out.txt)" = "$1" ] || fail "stdout was '$(cat out.txt)', expected '$1'"
}
expect_err() {  # expect_err TEXT: the last command's stderr holds TEXT
    grep -qF -- "$1" err.txt || fail "stderr was '$(cat err.txt)', expected it to hold '$1'"
}
expect() {  # expect CODE STDOUT ARGS...: one row of a table of cases
    local code=$1 out=$2
    shift 2
    expect_code "$code" ctl "$@"
    expect_out "$out"
}

# Files of every kind of size and name, one larger than the module's 2 MB limit.
unicode='Ünïcödé файл 日本.dll'
mkdir -p sub
: >empty.bin
printf 'abc' >small.exe
head -c 4097 /dev/urandom >block.dll
head -c 3000000 /dev/urandom >large.dll
printf 'x' >"$unicode"
printf 'spaced' >'with space.ocx'
printf 'nested' >sub/inner.dll
names=(empty.bin small.exe block.dll large.dll "$unicode" 'with space.ocx' sub/inner.dll)

# hash: md5sum's own format, byte for byte, and md5sum -c accepts it.
expect_code 0 ctl hash "${names[@]}"
cp out.txt sums.txt
md5sum "${names[@]}" >expected.txt
cmp -s sums.txt expected.txt || fail "hash output differs from md5sum's: $(diff sums.txt expected.txt)"
md5sum -c --quiet --strict sums.txt || fail "md5sum -c rejected the hash output"

# hash ignores a record: the content decides.
"$wine_exec" "$writer" small.exe 00112233445566778899aabbccddeeff || fail "record_writer failed"
expect_code 0 ctl hash small.exe
expect_out "$(md5sum small.exe)"

# hash -: standard input, from a file or a pipe of several blocks, as md5sum names it.
expect_code 0 ctl hash - <small.exe
expect_out "$(md5sum - <small.exe)"
expect_code 0 ctl hash - < <(cat large.dll)
expect_out "$(md5sum - <large.dll)"
expect_code 0 ctl hash - </dev/null
expect_out "$(md5sum - </dev/null)"
expect_code 1 ctl hash sub
expect_err "sub: is a directory"

# show: no record, a valid one, current or stale, and invalid ones.
abc=$(md5sum small.exe | cut -c1-32)
expect_code 0 ctl show small.exe block.dll
expect_out "small.exe: record 00112233445566778899aabbccddeeff
block.dll: no record"
expect_code 1 ctl show --verify small.exe
expect_out "small.exe: record 00112233445566778899aabbccddeeff, stale: content $abc"
"$wine_exec" "$writer" small.exe "$abc"
expect_code 0 ctl show --verify small.exe
expect_out "small.exe: record $abc, current"

"$wine_exec" "$writer" "$unicode" "$(md5sum "$unicode" | cut -c1-32)"
expect_code 0 ctl show --verify "$unicode"
expect_out "$unicode: record $(md5sum "$unicode" | cut -c1-32), current"

"$wine_exec" "$writer" block.dll "$abc"
printf '\002' | dd of='block.dll:QOR' bs=1 seek=8 conv=notrunc status=none  # version 2
head -c 31 'small.exe:QOR' >'sub/inner.dll:QOR'
expect_code 0 ctl show block.dll sub/inner.dll
expect_out "block.dll: invalid record (version 2)
sub/inner.dll: stream of 31 bytes, no record"

# clear: valid records go, invalid ones and short streams stay.
expect_code 0 ctl clear small.exe block.dll sub/inner.dll empty.bin
expect_out "small.exe: record deleted
block.dll: invalid record (version 2) left in place
sub/inner.dll: stream of 31 bytes, no record
empty.bin: no record"
[ -e 'small.exe:QOR' ] && fail "clear left a valid record"
[ -e 'block.dll:QOR' ] || fail "clear deleted an invalid record"
[ "$(cat small.exe)" = abc ] || fail "clear touched the main data"
expect_code 0 ctl clear "$unicode"
expect_out "$unicode: record deleted"
# --force: the invalid record goes too and says so; a short stream stays.
"$wine_exec" "$writer" small.exe "$abc"
expect_code 0 ctl clear --force block.dll sub/inner.dll small.exe
expect_out "block.dll: invalid record (version 2) deleted
sub/inner.dll: stream of 31 bytes, no record
small.exe: record deleted"
[ -e 'block.dll:QOR' ] && fail "clear --force left an invalid record"
[ -e 'sub/inner.dll:QOR' ] || fail "clear --force deleted a short stream"
[ -e 'small.exe:QOR' ] && fail "clear --force left a valid record"

# Every state of a stream, in one tree that show and audit both look at.
record_of() { "$wine_exec" "$writer" "$1" "$2" || fail "record_writer $1 failed"; }
patch_byte() { printf "$3" | dd of="$1:QOR" bs=1 seek="$2" conv=notrunc status=none; }
mkdir -p rec/sub
printf 'abc' >rec/current.exe
record_of rec/current.exe "$abc"
printf 'stale' >rec/stale.dll
record_of rec/stale.dll 00112233445566778899aabbccddeeff
stale=$(md5sum rec/stale.dll | cut -c1-32)
for name in version magic checksum; do
    printf '%s' "$name" >"rec/sub/$name.dll"
    record_of "rec/sub/$name.dll" "$abc"
done
patch_byte rec/sub/version.dll 8 '\002'
patch_byte rec/sub/magic.dll 0 'X'
patch_byte rec/sub/checksum.dll 12 '\377'
for size in 0 1 31; do
    printf 'short' >"rec/short$size.dll"
    head -c "$size" rec/current.exe:QOR >"rec/short$size.dll:QOR"
done
printf 'none' >rec/none.ocx

# show, then show --verify: code 1 only for a stale or an invalid record.
show_rows=(
    "rec/current.exe|record $abc|0|record $abc, current"
    "rec/stale.dll|record 00112233445566778899aabbccddeeff|1|record 00112233445566778899aabbccddeeff, stale: content $stale"
    "rec/sub/version.dll|invalid record (version 2)|1|invalid record (version 2)"
    "rec/sub/magic.dll|invalid record (wrong magic)|1|invalid record (wrong magic)"
    "rec/sub/checksum.dll|invalid record (wrong checksum)|1|invalid record (wrong checksum)"
    "rec/short0.dll|stream of 0 bytes, no record|0|stream of 0 bytes, no record"
    "rec/short1.dll|stream of 1 byte, no record|0|stream of 1 byte, no record"
    "rec/short31.dll|stream of 31 bytes, no record|0|stream of 31 bytes, no record"
    "rec/none.ocx|no record|0|no record"
)
for row in "${show_rows[@]}"; do
    IFS='|' read -r file plain code verified <<<"$row"
    expect 0 "$file: $plain" show "$file"
    expect "$code" "$file: $verified" show --verify "$file"
done
expect 0 "rec/current.exe: record $abc, current
rec/none.ocx: no record
rec/short31.dll: stream of 31 bytes, no record" show --verify rec/current.exe rec/none.ocx rec/short31.dll
expect 1 "rec/current.exe: record $abc, current
rec/stale.dll: record 00112233445566778899aabbccddeeff, stale: content $stale
rec/none.ocx: no record" show --verify rec/current.exe rec/stale.dll rec/none.ocx

# show only looks: it needs no write access and passes a reader that shares
# reading only. clear needs what deleting the stream needs.
chmod a-w rec/current.exe:QOR
expect 0 "rec/current.exe: record $abc, current" show --verify rec/current.exe
expect_code 1 ctl clear rec/current.exe
expect_err "rec/current.exe: cannot delete the stream: access denied"
chmod u+w rec/current.exe:QOR
coproc HOLD { "$wine_exec" "$holder" rec/current.exe; }
read -r held <&"${HOLD[0]}"
[ "$held" = held ] || fail "stream_holder did not hold the stream"
expect 0 "rec/current.exe: record $abc, current" show --verify rec/current.exe
expect_code 1 ctl clear rec/current.exe
expect_err "rec/current.exe: cannot delete the stream: in use by another process"
exec {HOLD[1]}>&-
wait "$HOLD_PID"
[ -e rec/current.exe:QOR ] || fail "a refused clear deleted the record"

# audit: one line per file with a stream, in any order, then the counts. The
# stream siblings Wine keeps are no files of their own; a link back to an
# ancestor is not walked again; a file whose stream name cannot fit is counted.
expect_audit() {  # expect_audit CODE LINES SUMMARY ROOT...
    local code=$1 lines=$2 summary=$3
    shift 3
    expect_code "$code" ctl audit "$@"
    [ "$(head -n -1 out.txt | sort)" = "$(printf '%s' "$lines" | sort)" ] ||
        fail "audit $*: lines were '$(head -n -1 out.txt)', expected '$lines'"
    [ "$(tail -n 1 out.txt)" = "$summary" ] || fail "audit $*: summary '$(tail -n 1 out.txt)', expected '$summary'"
}
ln -s .. rec/sub/up
long=rec/sub/$(printf 'd%.0s' $(seq 200))
mkdir "$long"
printf 'long' >"$long/$(printf 'f%.0s' $(seq 60)).dll"
# A link whose own path is 260 characters or more is not entered, and named so.
long_link=$long/$(printf 'L%.0s' $(seq 70))
ln -s .. "$long_link"
audit_lines=""
for row in "${show_rows[@]}"; do
    IFS='|' read -r file plain code verified <<<"$row"
    [ "$verified" = "no record" ] || audit_lines+="${file//\//\\}: $verified"$'\n'
done
expect_audit 1 "${audit_lines%$'\n'}" \
    "audit: 10 files, 1 current, 1 stale, 3 invalid, 3 short, 0 unreadable, 1 too long" rec
expect_err 'rec\sub\up: leads back to rec, not walked again'
expect_err "${long_link//\//\\}: a link whose path is too long (260 characters or more), not walked"
# A fan of links (D00..D19, each holding two links to the next) ends: each
# file is listed at most twice (by its own path, and through the first link
# that leads to it) and the folder after the fan is walked.
mkdir -p fan/zz
for i in $(seq -w 0 19); do
    mkdir -p "fan/f/D$i"
    : >"fan/f/D$i/f.exe"
    printf 'x' >"fan/f/D$i/f.exe:QOR"
    [ "$i" = 19 ] || { ln -s "../D$(printf '%02d' $((10#$i + 1)))" "fan/f/D$i/x"; ln -s "../D$(printf '%02d' $((10#$i + 1)))" "fan/f/D$i/y"; }
done
: >fan/zz/after.exe
printf 'x' >fan/zz/after.exe:QOR
timeout 60 "$wine_exec" "$ctl" audit fan >out.txt 2>err.txt || [ $? -eq 1 ] || fail "audit of the fan did not end: $(tail -n 1 out.txt)"
grep -qxF 'fan\zz\after.exe: stream of 1 byte, no record' out.txt || fail "audit of the fan missed the folder after it"
for i in $(seq -w 0 19); do
    # The directory a listed path ends in: its D, plus one for each link passed.
    seen=$(awk -F'\\' -v d="D$i" '/f\.exe: stream/ {
        n = substr($3, 2) + 0; for (k = 4; k < NF; ++k) if ($k == "x" || $k == "y") ++n
        if (sprintf("D%02d", n) == d) ++c } END { print c + 0 }' out.txt)
    [ "$seen" -ge 1 ] && [ "$seen" -le 2 ] || fail "audit of the fan listed D$i's file $seen times"
done
rm fan/f/D*/x fan/f/D*/y

mkdir -p clean
cp rec/current.exe rec/current.exe:QOR rec/none.ocx clean/
expect_audit 0 'clean\current.exe: record '"$abc"', current' \
    "audit: 2 files, 1 current, 0 stale, 0 invalid, 0 short, 0 unreadable, 0 too long" clean
expect_audit 0 'clean\current.exe: record '"$abc"', current
clean\current.exe: record '"$abc"', current' \
    "audit: 4 files, 2 current, 0 stale, 0 invalid, 0 short, 0 unreadable, 0 too long" clean 'clean\'
expect_audit 1 "" "audit: 0 files, 0 current, 0 stale, 0 invalid, 0 short, 2 unreadable, 0 too long" \
    missing rec/none.ocx
expect_err "missing: no such file"
expect_err "rec/none.ocx: not a directory"

# A file of 256 to 259 characters opens but leaves no room for ":QOR": it
# never carries a record, which show and clear say as a finding, exit 0.
win_work="Z:${work//\//\\}"
if [ ${#win_work} -lt 240 ]; then
    for total in 256 259; do
        pad=$(printf 'n%.0s' $(seq $((total - ${#win_work} - 5))))
        printf 'long' >"$work/$pad.dll"
        long_win="$win_work\\$pad.dll"
        [ ${#long_win} -eq "$total" ] || fail "the long file's path is ${#long_win} characters, not $total"
        for command in show "show --verify" clear; do
            # shellcheck disable=SC2086
            expect 0 "$long_win: no record possible (path longer than 255 characters, no stream possible)" \
                $command "$long_win"
        done
        rm -f "$work/$pad.dll"
    done
else
    echo "note: the checkout's path is too long for the 256-character rows"
fi

# Past MAX_PATH nothing is opened, as XP opens nothing there; Wine would
# re-read the names: "d.\x.dll" would give its decoy "d\x.dll", "CON.DLL"
# the console. Also a relative path of its own shorter than that whose full
# form is that long (from a folder whose own path is 251 characters).
wide_work=$((${#work} + 2))  # its Windows path: Z: and the Unix path
[ "$wide_work" -lt 240 ] || echo "note: the checkout's path is too long for the relative rows"
up=$(printf 'p%.0s' $(seq $((wide_work < 240 ? 250 - wide_work : 200))))
deep=$up/$(printf 'q%.0s' $(seq 60))
mkdir -p "$deep/d" "$deep/d." "$deep/d "
printf 'decoy' >"$deep/d/x.dll"
printf 'dotted' >"$deep/d./x.dll"
printf 'spaced' >"$deep/d /x.dll"
printf 'con' >"$deep/CON.DLL"
printf 'nul' >"$deep/nul.dll"
for name in 'd.\x.dll' 'd\x.dll' 'd \x.dll' 'CON.DLL' 'nul.dll'; do
    for row in "hash|cannot open: path too long" "show --verify|no stream possible"; do
        command=${row%%|*} said=${row#*|}
        # shellcheck disable=SC2086
        expect_code 1 ctl $command "${deep//\//\\}\\$name"
        expect_out ""
        expect_err "$said"
        [ "$wide_work" -lt 240 ] || continue
        # shellcheck disable=SC2086
        (cd "$up" && "$wine_exec" "$ctl" $command "${deep#"$up"/}\\$name" >"$work/out.txt" 2>"$work/err.txt")
        [ $? -eq 1 ] || fail "$command $name from a long folder did not fail"
        expect_out ""
        expect_err "$said"
    done
done

# audit --clear-stale: each stale record it reports goes, with the line saying
# so; 0 only when no stale or invalid record is left.
expect_clear_stale() {  # expect_clear_stale CODE LINES SUMMARY ROOT: then the tree is audited again
    expect_audit "$@"
    [ -e swept/stale.dll:QOR ] && fail "--clear-stale left a stale record"
    [ -e swept/current.exe:QOR ] || fail "--clear-stale deleted a current record"
}
mkdir -p swept/sub
cp rec/current.exe rec/current.exe:QOR rec/stale.dll rec/stale.dll:QOR swept/
cp rec/sub/version.dll rec/sub/version.dll:QOR swept/sub/
stale_line='swept\stale.dll: record 00112233445566778899aabbccddeeff, stale: content '"$stale"
current_line='swept\current.exe: record '"$abc"', current'
expect_clear_stale 1 "$current_line
$stale_line, record deleted
swept\sub\version.dll: invalid record (version 2)" \
    "audit: 3 files, 1 current, 1 stale, 1 invalid, 0 short, 0 unreadable, 0 too long, 1 cleared" \
    --clear-stale swept
rm swept/sub/version.dll:QOR
cp rec/stale.dll:QOR swept/
expect_clear_stale 0 "$current_line
$stale_line, record deleted" \
    "audit: 3 files, 1 current, 1 stale, 0 invalid, 0 short, 0 unreadable, 0 too long, 1 cleared" \
    --clear-stale swept
expect_audit 0 "$current_line" "audit: 3 files, 1 current, 0 stale, 0 invalid, 0 short, 0 unreadable, 0 too long" swept
# A stale record that cannot be deleted stays reported as stale: 1, a line on stderr.
cp rec/stale.dll:QOR swept/
chmod a-w swept/stale.dll:QOR
expect_audit 1 "$current_line
$stale_line" \
    "audit: 3 files, 1 current, 1 stale, 0 invalid, 0 short, 0 unreadable, 0 too long, 0 cleared" \
    --clear-stale swept
expect_err 'swept\stale.dll: cannot delete the stream: access denied'
chmod u+w swept/stale.dll:QOR

# Without qor.dll the tool says so in one line and exits 2; hash needs no checksum.
mkdir -p alone
cp "$ctl" alone/
for command in show clear audit; do
    expect_code 2 "$wine_exec" alone/speedupctl.exe "$command" small.exe
    [ "$(wc -l <err.txt)" -eq 1 ] && grep -q '^speedupctl: cannot start: qor.dll' err.txt ||
        fail "$command without qor.dll: stderr was '$(cat err.txt)'"
done
expect_code 0 "$wine_exec" alone/speedupctl.exe hash small.exe
expect_out "$(md5sum small.exe)"

# A failing file gives 1 and one line on stderr; the others are still done.
for command in hash show clear; do
    expect_code 1 ctl "$command" missing.dll empty.bin
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "$command: expected one line on stderr, got: $(cat err.txt)"
    grep -q 'missing.dll' err.txt || fail "$command: stderr does not name the file"
    [ -s out.txt ] || fail "$command: the good file was not reported"
done

# Bad usage gives 2 with the usage text on stderr; asking for it gives 0 and stdout.
for args in "" "frob x" "hash" "show --verify" "show --bogus x" "clear" "clear --force" "hash --force x" \
    "audit" "audit --bogus x" "audit --clear-stale" "show --clear-stale x"; do
    # shellcheck disable=SC2086
    expect_code 2 ctl $args
    grep -q '^usage: speedupctl hash' err.txt || fail "'$args': no usage text"
done
for asked in --help -h help '/?'; do
    expect_code 0 ctl "$asked"
    grep -q '^usage: speedupctl hash' out.txt || fail "'$asked': no usage text on stdout"
    grep -q 'speedupctl audit \[--clear-stale\] DIR' out.txt || fail "'$asked': the usage does not name audit"
done
expect_code 0 ctl --version
grep -qxE 'speedupctl [0-9]+\.[0-9]+\.[0-9]+' out.txt || fail "--version printed '$(cat out.txt)'"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "ok: speedupctl"
