#!/usr/bin/env bash
# The image version check fails on a folder whose one DLL asks for 6.0,
# naming both fields.
#   check_image_versions_test.sh CHECK DIR
set -uo pipefail
out=$(bash "$1" "$2" 2>&1) && { echo "FAIL: the check passed a 6.0 image: $out"; exit 1; }
printf '%s\n' "$out"
fail=0
for want in 'MajorOSystemVersion 6.0' 'MajorSubsystemVersion 6.0'; do
    grep -qF "$want" <<<"$out" || { echo "FAIL: no line names $want"; fail=1; }
done
exit $fail
