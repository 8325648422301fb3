#!/bin/bash
# Each folder of the module's code includes only its own headers and those of
# the folders below it. The folders, top to bottom: the log is used from every
# floor above the common code, so it sits just above it.
#   check_layering.sh SRC_DIR
set -u
src=${1:?usage: check_layering.sh SRC_DIR}
floors="shell schedule core core/verdict core/digest core/record components log common"

floor_of() {  # the floor's position, top 0; empty for a folder not listed
    local i=0 f
    for f in $floors; do
        [ "$f" = "$1" ] && { echo $i; return; }
        i=$((i + 1))
    done
}

failures=0
checked=0
while IFS= read -r file; do
    from=$(dirname "${file#"$src"/}")
    [ "$from" = . ] && continue
    from_floor=$(floor_of "$from")
    if [ -z "$from_floor" ]; then
        echo "layering: $from/ (of ${file#"$src"/}) is no floor of the list"
        failures=$((failures + 1))
        continue
    fi
    while IFS= read -r included; do
        to=$(dirname "$included")
        to_floor=$(floor_of "$to")
        checked=$((checked + 1))
        if [ -z "$to_floor" ] || [ "$to_floor" -lt "$from_floor" ]; then
            echo "layering: ${file#"$src"/} includes $included, above its own floor $from/"
            failures=$((failures + 1))
        fi
    done < <(sed -n 's/^#include "\([^"]*\/[^"]*\)".*/\1/p' "$file")
done < <(find "$src" -name '*.h' -o -name '*.cpp' | sort)

if [ "$checked" -eq 0 ]; then
    echo "layering: no include read under $src"
    exit 1
fi
[ "$failures" -eq 0 ] && echo "layering: $checked includes, each on its floor or below"
[ "$failures" -eq 0 ]
