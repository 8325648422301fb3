#!/bin/bash
# The layering check passes on the module's code, and fails on a copy of it
# into which an include from a lower floor up to a higher one is planted, and
# on one with a folder that no floor names.
#   check_layering_test.sh CHECK SRC_DIR
set -u
check=${1:?}
src=${2:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$check" "$src" || { echo "FAIL: the module's code"; exit 1; }

plant() {  # copies the tree, applies the plant, expects the check to fail naming it
    local name=$1 expect=$2
    rm -rf "$work/src" && cp -r "$src" "$work/src"
    (cd "$work/src" && eval "$3")
    out=$(bash "$check" "$work/src") && { echo "FAIL: $name passed"; exit 1; }
    grep -q -- "$expect" <<<"$out" || { echo "FAIL: $name: no line naming $expect"; echo "$out"; exit 1; }
    echo "planted $name: failed as it must"
}
plant "the record including the verdict" "record/fingerprint_record.cpp includes core/verdict/record_path.h" \
    "sed -i '1a #include \"core/verdict/record_path.h\"' core/record/fingerprint_record.cpp"
plant "the digest including the settings" "digest/file_hash.cpp includes schedule/speedup_policy.h" \
    "sed -i '1a #include \"schedule/speedup_policy.h\"' core/digest/file_hash.cpp"
plant "a folder no floor names" "core/extra/ (of core/extra/x.cpp) is no floor" \
    "mkdir core/extra && echo '#include \"common/hresults.h\"' > core/extra/x.cpp"
plant "no include at all" "no include read" "find . -name '*.cpp' -o -name '*.h' | xargs sed -i '/^#include \"/d'"
