#!/usr/bin/env bash
# Line and branch coverage of src/ and tools/ by the suite: a gcov build of
# its own (build-coverage/, unoptimised, with its own Wine prefix and NTFS
# volume), the suite run under Wine, then gcovr's tables per file with the
# lines never run. A tool for reading: no threshold, no gate.
#   cmake/coverage.sh [ctest args]   (./run coverage)
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${SPEEDUP_COVERAGE_DIR:-$ROOT/build-coverage}
say() { printf '== %s\n' "$*"; }
# shellcheck source=../testbed/packages.sh
. "$ROOT/testbed/packages.sh"
command -v gcovr >/dev/null || install_packages gcovr

if [ -f "$BUILD/CMakeCache.txt" ] && ! grep -q '^CMAKE_PROJECT_INCLUDE.*coverage.cmake' "$BUILD/CMakeCache.txt"; then
    echo "$BUILD is a build without coverage: remove it, or name another folder in SPEEDUP_COVERAGE_DIR" >&2
    exit 2
fi
# Counts of an earlier run would add up with this one's.
[ -d "$BUILD" ] && find "$BUILD/src" "$BUILD/tools" -name '*.gcda' -delete 2>/dev/null

# Configured here (the path may hold spaces), built and run by ./run test.
if [ ! -f "$BUILD/Makefile" ]; then
    need=()
    command -v cmake >/dev/null || need+=(cmake)
    command -v i686-w64-mingw32-g++-win32 >/dev/null || need+=(g++-mingw-w64-i686)
    install_packages "${need[@]}"
    cmake -S "$ROOT" -B "$BUILD" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PROJECT_INCLUDE="$ROOT/cmake/coverage.cmake" >/dev/null || exit 1
fi
# The Windows programs write each object's counts to its .gcda beside the
# .gcno, by the object's Unix path; GCOV_PREFIX Z: (Wine's drive of /, nothing
# stripped) keeps that path whatever drive a program's current folder is on.
rc=0
SPEEDUP_BUILD_DIR=$BUILD GCOV_PREFIX=Z: GCOV_PREFIX_STRIP=0 "$ROOT/run" test "$@" || rc=$?
[ $rc -eq 0 ] || say "the suite failed (exit $rc): the coverage below is of what ran"

count=$(find "$BUILD/src" "$BUILD/tools" -name '*.gcda' | wc -l)
say "$count objects with counts"
[ "$count" -gt 0 ] || { echo "no counts were written"; exit 1; }

cd "$ROOT" || exit 1
# Only the measured objects' folders are searched (the prefix's drive Z: leads to all of /).
report() {
    gcovr --root "$ROOT" --gcov-executable i686-w64-mingw32-gcov --filter 'src/' --filter 'tools/' \
        -j "$(nproc)" "$@" "$BUILD/src" "$BUILD/tools"
}
say "lines of src/ and tools/ (Missing: the lines never run)"
report
say "branches of src/ and tools/ (Missing: lines with a branch never taken)"
report --branches
