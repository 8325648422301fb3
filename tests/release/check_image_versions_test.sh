#!/usr/bin/env bash
# The image version check passes on a built image and fails on a copy of it
# whose header asks for OS and subsystem version 6.0 (the default of LLVM's
# lld), naming both fields.
#   check_image_versions_test.sh CHECK IMAGE
set -uo pipefail
check=$1 image=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0

mkdir "$scratch/as-built" "$scratch/nt6"
cp "$image" "$scratch/as-built/"
out=$(bash "$check" "$scratch/as-built" 2>&1) || { echo "FAIL: the check refused ${image##*/} as built: $out"; fail=1; }

# The optional header follows the 4-byte signature and the 20-byte file
# header at e_lfanew (offset 60); its OS version is at 40, subsystem at 48.
copy=$scratch/nt6/${image##*/}
cp "$image" "$copy"
lfanew=$(od -An -tu4 -j60 -N4 "$copy" | tr -d ' ')
optional=$((lfanew + 24))
put() { printf "$2" | dd of="$copy" bs=1 seek="$1" conv=notrunc status=none; }
put $((optional + 40)) '\x06\x00\x00\x00'
put $((optional + 48)) '\x06\x00\x00\x00'

out=$(bash "$check" "$scratch/nt6" 2>&1) && { echo "FAIL: the check passed a 6.0 image: $out"; exit 1; }
printf '%s\n' "$out"
for want in 'MajorOSystemVersion 6.0' 'MajorSubsystemVersion 6.0'; do
    grep -qF "$want" <<<"$out" || { echo "FAIL: no line names $want"; fail=1; }
done
exit $fail
