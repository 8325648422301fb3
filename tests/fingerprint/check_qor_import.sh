#!/usr/bin/env bash
# speedup.dll must take qorCRCFromBuffer from qor.dll's import table, by that
# plain name, so the loader resolves it before the module runs.
set -euo pipefail
dump=$(i686-w64-mingw32-objdump -p "$1")
block=$(printf '%s\n' "$dump" | sed -n '/DLL Name: qor.dll/,/^$/p')
if ! printf '%s\n' "$block" | grep -Eq '^\s+[0-9a-f]+\s+[0-9]+\s+qorCRCFromBuffer$'; then
    echo "FAIL: speedup.dll does not import qorCRCFromBuffer from qor.dll by name"
    exit 1
fi
exports=$(i686-w64-mingw32-objdump -p "$2" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
if ! printf '%s\n' "$exports" | grep -Eq '\]\s+qorCRCFromBuffer$'; then
    echo "FAIL: qor.dll does not export qorCRCFromBuffer by that name"
    exit 1
fi
echo "ok: qorCRCFromBuffer imported from qor.dll by name"
