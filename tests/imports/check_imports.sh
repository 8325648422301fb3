#!/usr/bin/env bash
# Reads the import and export tables of speedup.dll and fails on anything an
# XP machine could not satisfy, on a missing export, or when it reads no
# imported function at all (a table it cannot parse proves nothing).
# Only POSIX awk and sed patterns: Debian's awk is mawk, which has no \s.
#   check_imports.sh DLL        (AWK names another awk to read it with)
set -euo pipefail
dll=$1
awk=${AWK:-awk}
dump=$(i686-w64-mingw32-objdump -p "$dll")
fail=0

allowed_dlls='^(kernel32|advapi32|msvcrt|qor)\.dll$'
while read -r name; do
    lower=$(printf '%s' "$name" | tr 'A-Z' 'a-z')
    if ! [[ $lower =~ $allowed_dlls ]]; then
        echo "FAIL: imports $name"
        fail=1
    fi
done < <(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p')

# Functions added after XP (Vista and later), and the msvcrt "_s" family that
# XP's msvcrt.dll does not export.
forbidden='^(GetTickCount64|InitOnce.*|.*SRWLock.*|.*ConditionVariable.*|Create(Event|Mutex|Semaphore)Ex[AW]?|CancelIoEx|CancelSynchronousIo|Fls(Alloc|Free|GetValue|SetValue)|RegGetValue[AW]?|RegDeleteTree[AW]?|RegSetKeyValue[AW]?|GetFileInformationByHandleEx|QueryFullProcessImageName[AW]?|GetThreadId|InitializeCriticalSectionEx|GetProcessId|.*_s)$'
# A DLL's block: "DLL Name: x.dll", a heading, then "<vma> <hint> <name>"
# lines up to the next empty line.
imports=$(printf '%s\n' "$dump" | "$awk" '
    /DLL Name:/ { in_dll = 1; next }
    /^[ \t]*$/ { in_dll = 0 }
    in_dll && /^[ \t]*[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+[A-Za-z_]/ { print $3 }')
for fn in $imports; do
    if [[ $fn =~ $forbidden ]]; then
        echo "FAIL: imports $fn, which Windows XP does not have"
        fail=1
    fi
done

for ex in DllGetClassObject DllCanUnloadNow DllInstall DllRegisterServer DllUnregisterServer; do
    if ! printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -qw "$ex"; then
        echo "FAIL: export $ex missing"
        fail=1
    fi
done

count=$(printf '%s\n' "$imports" | wc -w)
if [ "$count" -eq 0 ]; then
    echo "FAIL: read no imported function from $dll"
    fail=1
fi
[ $fail -eq 0 ] && echo "ok: $count imported functions, all present on Windows XP"
exit $fail
