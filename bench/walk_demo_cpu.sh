#!/usr/bin/env bash
# walk_demo_cpu.sh BUILD_DIR: runs the end-to-end demo (demo/demo.sh) and
# reports what its first host process, the one that walks the whole of
# C:\windows, spent in CPU time (user + system, from /proc, so Wine's own work
# in that process counts) per file walked, and what the wineserver spent
# meanwhile. The demo's own output goes to BUILD_DIR/bench-demo/demo.txt.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$build/bench-demo
mkdir -p "$out"
prefix=${WINEPREFIX:-$build/wineprefix}
ticks=$(getconf CLK_TCK)

# user + system ticks of a process; the name field may hold spaces.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $12 + $13}'; }
of_this_prefix() { tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; }
find_process() {
    local pid
    for pid in $(pgrep -f "$1" || true); do
        of_this_prefix "$pid" && { echo "$pid"; return 0; }
    done
    return 1
}

server=""
for pid in $(pgrep -x "wineserver(32|64)?" || true); do
    if of_this_prefix "$pid"; then server=$pid; break; fi
done

# Samples the first host's CPU time until it ends; the last sample stands.
sample_host() {
    local host="" ticks_now server_start="" server_now=""
    while [ -z "$host" ]; do
        host=$(find_process 'QORSvc\.exe' || true)
        [ -z "$host" ] && sleep 0.2
    done
    [ -n "$server" ] && server_start=$(cpu_ticks "$server")
    while ticks_now=$(cpu_ticks "$host") && [ -n "$ticks_now" ]; do
        echo "$ticks_now" >"$out/host.ticks"
        [ -n "$server" ] && server_now=$(cpu_ticks "$server") && echo $((server_now - server_start)) >"$out/server.ticks"
        sleep 0.2
    done
}
rm -f "$out/host.ticks" "$out/server.ticks"
sample_host &
sampler=$!
started=$SECONDS
"$root/demo/demo.sh" "$build" >"$out/demo.txt" 2>&1 || { echo "the demo failed: see $out/demo.txt"; kill "$sampler" 2>/dev/null || true; exit 1; }
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true

sed -n '/== summary of the first run/,/== second run/p' "$out/demo.txt" | tr -d '\r' | grep -v '^== second run'
files=$(tr -d '\r' <"$out/demo.txt" | sed -n 's/^ *files walked *\([0-9]*\).*/\1/p' | head -n 1)
digested=$(tr -d '\r' <"$out/demo.txt" | sed -n 's/^ *digested *\([0-9]*\) of.*/\1/p' | head -n 1)
walk=$(tr -d '\r' <"$out/demo.txt" | sed -n 's/.*summary of the first run (walk: \([0-9]*\) s).*/\1/p' | head -n 1)
host_ticks=$(cat "$out/host.ticks" 2>/dev/null || echo 0)
server_ticks=$(cat "$out/server.ticks" 2>/dev/null || echo 0)
awk -v f="${files:-0}" -v h="$host_ticks" -v s="$server_ticks" -v t="$ticks" -v w="${walk:-0}" -v d="${digested:-0}" -v all=$((SECONDS - started)) 'BEGIN {
    if (f == 0) { print "  no file count in the demo output"; exit 1 }
    printf "first host process (start, walk of %d files in %d s, stop):\n", f, w
    printf "  CPU time of the host:             %7.2f s   %6.2f ms per file walked\n", h / t, h / t / f * 1000
    if (d) printf "                                               %6.2f ms per file digested (%d)\n", h / t / d * 1000, d
    printf "  CPU time of the wineserver:       %7.2f s   %6.2f ms per file walked\n", s / t, s / t / f * 1000
    printf "  share of the walk spent on CPU:   %7.1f %%  (the rest: pauses for files that are no program)\n", w ? (h / t) / w * 100 : 0
    printf "  whole demo, both runs:            %d s\n", all
}'
