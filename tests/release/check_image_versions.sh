#!/usr/bin/env bash
# Every PE image under DIR asks for an OS and a subsystem version that
# Windows 2000, XP and 2003 satisfy (major 5 or less): a 6.0 image does not
# load or start there, and Wine ignores these fields. No image found fails.
#   check_image_versions.sh DIR
set -euo pipefail
dir=${1:?usage: check_image_versions.sh DIR}
fail=0
count=0
while IFS= read -r -d '' image; do
    count=$((count + 1))
    header=$(i686-w64-mingw32-objdump -p "$image")
    for field in OSystem Subsystem; do
        major=$(sed -n "s/^Major${field}Version[[:space:]]*//p" <<<"$header")
        minor=$(sed -n "s/^Minor${field}Version[[:space:]]*//p" <<<"$header")
        if ! [[ $major =~ ^[0-9]+$ ]]; then
            echo "FAIL: ${image#"$dir"/}: no Major${field}Version in its header"
            fail=1
        elif [ "$major" -gt 5 ]; then
            echo "FAIL: ${image#"$dir"/}: Major${field}Version $major.$minor, Windows XP needs 5 or less"
            fail=1
        fi
    done
done < <(find "$dir" -type f \( -iname '*.dll' -o -iname '*.exe' \) -print0)
if [ $count -eq 0 ]; then
    echo "FAIL: no image under $dir"
    fail=1
fi
[ $fail -eq 0 ] && echo "ok: $count images ask for OS and subsystem 5 or less"
exit $fail
