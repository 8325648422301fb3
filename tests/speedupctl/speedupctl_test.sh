#!/usr/bin/env bash
# speedupctl_test.sh WINE_EXEC SPEEDUPCTL RECORD_WRITER
set -uo pipefail
wine_exec=$1
ctl=$2
writer=$3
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

# show: no record, a valid one, current or stale, and invalid ones.
abc=$(md5sum small.exe | cut -c1-32)
expect_code 0 ctl show small.exe block.dll
expect_out "small.exe: record 00112233445566778899aabbccddeeff
block.dll: no record"
expect_code 0 ctl show --verify small.exe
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
sub/inner.dll: no record"

# clear: valid records go, invalid ones and short streams stay.
expect_code 0 ctl clear small.exe block.dll sub/inner.dll empty.bin
expect_out "small.exe: record deleted
block.dll: invalid record (version 2) left in place
sub/inner.dll: no record
empty.bin: no record"
[ -e 'small.exe:QOR' ] && fail "clear left a valid record"
[ -e 'block.dll:QOR' ] || fail "clear deleted an invalid record"
[ "$(cat small.exe)" = abc ] || fail "clear touched the main data"
expect_code 0 ctl clear "$unicode"
expect_out "$unicode: record deleted"

# A failing file gives 1 and one line on stderr; the others are still done.
for command in hash show clear; do
    expect_code 1 ctl "$command" missing.dll empty.bin
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "$command: expected one line on stderr, got: $(cat err.txt)"
    grep -q 'missing.dll' err.txt || fail "$command: stderr does not name the file"
    [ -s out.txt ] || fail "$command: the good file was not reported"
done

# Bad usage gives 2 with the usage text.
for args in "" "frob x" "hash" "show --verify" "show --bogus x" "clear"; do
    # shellcheck disable=SC2086
    expect_code 2 ctl $args
    grep -q '^usage: speedupctl hash' err.txt || fail "'$args': no usage text"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "ok: speedupctl"
