# Sourced by bench.sh: the lifecycle soak in its long form and the latency of
# Stop at random moments of a walk. Both run the host-like program soak_host.exe
# from a staged install folder beside speedup.dll and the stand-ins, with the
# monitor stand-in running. Needs $build and $root.

# shellcheck source=../demo/staging.sh
BUILD=$build . "$root/demo/staging.sh"

SOAK_DIR=$build/bin/tmp/bench-soak

# The install folder: the host-like program, the module, its siblings, the
# checker's rules (verdict 1: no records written into the prefix) and log\.
# Arguments: KEY=VALUE settings for speedup.ini.
stage_soak() {
    rm -rf "$SOAK_DIR"
    mkdir -p "$SOAK_DIR/log"
    local f
    for f in soak_host.exe speedup.dll qor.dll MOXRep.DLL dorazi2.dll; do cp "$build/bin/$f" "$SOAK_DIR/"; done
    printf '* 1\r\n' >"$SOAK_DIR/moxrep_rules.txt"
    write_settings "$SOAK_DIR/speedup.ini" "$@"
}

# The value of a key in the program's report.
report_value() { tr -d '\r' <"$SOAK_DIR/report.txt" | awk -F= -v k="$1" '$1 == k {print $2}'; }

run_soak_host() { "$build/wine-exec" "$SOAK_DIR/soak_host.exe" "$@" >/dev/null 2>&1; }

# Runs a command with the monitor stand-in running; stops it by its stop event.
with_monitor() {
    local stop_event=speedup-bench-monitor-stop-$$
    rm -f "$build/bench-pelion.log"
    start_program "$build/bench-pelion.out" "$build/bin/PelionSvc.exe" --log "$build/bench-pelion.log" \
        --stop-event "$stop_event"
    local monitor=$LAST_PID
    # The monitor's pipe is there once its log has been opened.
    local tries=0
    while [ ! -f "$build/bench-pelion.log" ] && [ $tries -lt 40 ]; do sleep 0.25; tries=$((tries + 1)); done
    local code=0
    "$@" || code=$?
    "$build/wine-exec" "$build/bin/soak_host.exe" set-event "$stop_event" >/dev/null 2>&1 || true
    wait "$monitor" 2>/dev/null || true
    return $code
}

soak_long() {
    local cycles=${1:-200}
    stage_soak Overlay=32768 IoIdle=0
    local start=$SECONDS
    run_soak_host soak "$cycles"
    local took=$((SECONDS - start))
    printf '%-32s %s\n' "cycles" "$(report_value cycles) in ${took} s (Overlay 32768, IoIdle 0, Stop at the first verdict)"
    printf '%-32s %s\n' "failed cycles" "$(report_value failed_cycles)"
    printf '%-32s %s\n' "cycles that left handles" "$(report_value handle_growth_cycles)"
    printf '%-32s %s\n' "cycles that left threads" "$(report_value thread_growth_cycles)"
    printf '%-32s %s\n' "cycles with log lines missing" "$(report_value incomplete_log_cycles)"
    printf '%-32s %s\n' "work thread terminated" "$(report_value terminated_cycles) (exit code 1 after the 1000 ms grace)"
    printf '%-32s %s\n' "no verdict before Stop" "$(report_value no_verdict_cycles)"
    printf '%-32s %s\n' "handles after each cycle" "$(report_value "cycle.$cycles.handles")"
    printf '%-32s mean %s ms, max %s ms\n' "Stop" "$(report_value stop_mean_ms)" "$(report_value stop_max_ms)"
    [ "$(report_value failed_cycles)" = 0 ] || echo "SOAK FAILED: see $SOAK_DIR/report.txt"
}

# Stop after a random delay of 1 to MAX ms past the walk's first verdict, in
# settings that put the moment mostly in one phase. The bound is the wind-down
# of an idle thread plus IoIdle plus one 4096-byte read plus one checker call,
# each a median measured here: a maximum of a few hundred samples on a shared
# machine is one stray delay.
stop_latency() {
    local cycles=${1:-60} max_delay=${2:-1000}
    stage_soak Overlay=32768 IoIdle=0
    run_soak_host calibrate 440
    local read_median call_median
    read_median=$(report_value block_read_median_ms)
    call_median=$(awk -v a="$(report_value checker_call_median_ms)" -v b="$(report_value commit_median_ms)" \
        'BEGIN {print (a > b ? a : b)}')
    printf 'one block read (open, 4096 bytes, close): median %s ms, max %s ms\n' \
        "$read_median" "$(report_value block_read_max_ms)"
    printf 'one checker call, a request and its flush: median %s ms, max %s ms\n' \
        "$(report_value checker_call_median_ms)" "$(report_value checker_call_max_ms)"
    printf 'one checker call, the commit of its cache: median %s ms, max %s ms\n' \
        "$(report_value commit_median_ms)" "$(report_value commit_max_ms)"
    printf '%d stops per row, each 1..%d ms after the first verdict of a walk. "end": from the start of\n' "$cycles" "$max_delay"
    printf 'Stop to the end of the work thread, in ms; "Stop": the whole call (two log lines, the\n'
    printf 'settings watcher ended too). Bound, from medians: the wind-down of a thread that is not\n'
    printf 'walking (the first row) plus IoIdle plus one block read plus the longer checker call.\n'
    printf '%-46s %7s %7s %7s %7s %7s %7s | %-15s %4s\n' "moment mostly in" min median p90 p99 max bound "Stop median/max" term
    local row name overlay ioidle walk floor=0
    for row in "the start-up delay, no walk:0:0:no-walk" "digesting and submitting:32768:0:walk" \
        "the digest's per-block pause:32768:10:walk" "the pause after an unsampled file:16384:4:walk"; do
        IFS=: read -r name overlay ioidle walk <<<"$row"
        stage_soak "Overlay=$overlay" "IoIdle=$ioidle"
        run_soak_host stop-latency "$cycles" "$max_delay" "$walk"
        local bound
        if [ "$walk" = no-walk ]; then
            floor=$(report_value thread_end_median_ms)
            bound=-
        else
            bound=$(awk -v f="$floor" -v i="$ioidle" -v r="$read_median" -v c="$call_median" 'BEGIN {printf "%.1f", f + i + r + c}')
        fi
        printf '%-46s %7s %7s %7s %7s %7s %7s | %-15s %4s\n' "$name (IoIdle $ioidle)" \
            "$(report_value thread_end_min_ms)" "$(report_value thread_end_median_ms)" \
            "$(report_value thread_end_p90_ms)" "$(report_value thread_end_p99_ms)" \
            "$(report_value thread_end_max_ms)" "$bound" \
            "$(report_value stop_median_ms)/$(report_value stop_max_ms)" "$(report_value terminated_cycles)"
        # Stops that took over 50 ms: where the work thread was (innermost first).
        tr -d '\r' <"$SOAK_DIR/report.txt" | awk -F= '/^slow\.[0-9]+\.ms=/ {ms = $2} /^slow\.[0-9]+\.stack=/ {
            printf "    slow stop, %s ms: %s\n", ms, $2}'
    done
    echo "(term: cycles whose work thread had to be terminated; the 1000 ms grace is the hard limit)"
}
