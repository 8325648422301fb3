# Shared by the end-to-end scripts, sourced after demo/staging.sh: the walked
# folder of a bed, the checks, the host started with the product's services.

failures=0

check() {  # description, then a command that must succeed
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAIL: $what"
        failures=$((failures + 1))
    fi
}

# WALK and WALK_WIN for the bed ($1: --plain or --ntfs); without the NTFS
# volume the script ends as skipped (exit 77).
choose_walk() {
    if [ "$1" = --ntfs ]; then
        local missing
        missing=$(ntfs_walk_missing)
        if [ -n "$missing" ]; then
            echo "ntfs bed skipped: $missing"
            exit 77
        fi
        WALK=$NTFS_WALK
        WALK_WIN=$NTFS_WALK_WIN
    else
        WALK=$WINDIR_UNIX
        WALK_WIN="C:\\windows"
    fi
}

# The host of $INSTALL_WIN waiting for the monitor and the pipe listener of
# $TAG and $PIPE, then both; its output goes to $1. Sets host, monitor, listener.
start_host_and_services() {
    start_program "$1" "$INSTALL_WIN\\QORSvc.exe" --after "$TAG.monitor" --after "$TAG.pipe"
    host=$LAST_PID
    check "host waits for its services" wait_for_line "$1" "waiting for $TAG.pipe" 30
    start_program "$INSTALL/monitor.txt" "$INSTALL_WIN\\PelionSvc.exe" --log "$INSTALL_WIN\\PelionSvc.log" \
        --ready-event "$TAG.monitor"
    monitor=$LAST_PID
    start_program "$INSTALL/pipe.txt" "$INSTALL_WIN\\pipe_listener.exe" "$PIPE" --ready "$TAG.pipe"
    listener=$LAST_PID
    check "the module starts" wait_for_line "$1" 'speedup.dll: Start 0x00000000' 60
}
