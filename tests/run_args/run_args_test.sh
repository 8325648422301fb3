#!/usr/bin/env bash
# run_args_test.sh SOURCE_DIR WORK_PARENT
# ./run's typos stop it: an unknown fuzz target or option exits 2 and lists the
# targets; fuzz --help, bench --list and bench --help print and exit 0 with
# nothing built (a build folder that does not exist stays so); a build-clang/
# holding a GCC build is refused.
set -uo pipefail
src=$1
mkdir -p "$2"
work=$(mktemp -d "$2/run-args.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
build=$work/never-built
targets="targets: $(awk '!/^#/ && NF { printf "%s ", $1 }' "$src/fuzz/targets")"

# args | exit code | a line its output must hold
cases=(
    "fuzz 5 load_lst|2|./run fuzz: no target 'load_lst'"
    "fuzz load_lst|2|$targets"
    "fuzz 5 md5 --seconds|2|./run fuzz: no target '--seconds'"
    "fuzz --help|0|$targets"
    "fuzz 30 md5 -h|0|usage: ./run fuzz [SECONDS] [TARGET]...   (seconds per target: 60, or \$FUZZ_SECONDS; every target unless named)"
    "bench --list|0|  stop_latency   Stop at random moments of a walk: distribution against its bound"
    "bench --help|0|usage: ./run bench [SECTION]...   every section in turn, or only those named; --list names them"
    "bench soak --list|0|  soak           Lifecycle soak, long form: 200 whole lifecycles of speedup.dll in a staged install folder"
)
for row in "${cases[@]}"; do
    IFS='|' read -r args want_code want_line <<<"$row"
    # shellcheck disable=SC2086  # the row's arguments, split
    out=$(SPEEDUP_BUILD_DIR=$build timeout 30 "$src/run" $args 2>&1)
    code=$?
    [ $code -eq "$want_code" ] || fail "./run $args exited $code, not $want_code: $out"
    grep -qxF -- "$want_line" <<<"$out" || fail "./run $args does not say \"$want_line\": $out"
    [ -e "$build" ] && { fail "./run $args made the build folder"; rm -rf "$build"; }
done

# The clang folder holding another compiler's build is refused before
# anything is built: a copy of ./run in a root of its own, whose build-clang/
# CMake configured with GCC.
root=$work/root
mkdir -p "$root/build-clang/CMakeFiles/3.25.1"
cp "$src/run" "$root/run"
ln -s "$src/testbed" "$root/testbed"
echo 'set(CMAKE_CXX_COMPILER_ID "GNU")' >"$root/build-clang/CMakeFiles/3.25.1/CMakeCXXCompiler.cmake"
for command in build check; do
    out=$(SPEEDUP_BUILD_DIR=$root/build-clang timeout 120 "$root/run" $command 2>&1)
    code=$?
    want="./run: $root/build-clang holds a build of another compiler than clang; remove the folder and run again"
    [ $code -eq 2 ] || fail "./run $command on a GCC build-clang/ exited $code, not 2: $out"
    grep -qxF -- "$want" <<<"$out" || fail "./run $command on a GCC build-clang/ does not say \"$want\": $out"
done
[ -e "$root/build-clang/Makefile" ] && fail "./run configured the GCC build-clang/"

[ $failures -eq 0 ] && echo "run arguments: ${#cases[@]} cases and the clang folder's refusal as expected"
exit $((failures > 0))
