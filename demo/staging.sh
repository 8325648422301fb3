# Shared by demo/demo.sh and the end-to-end test: stage an install folder with
# the host and the stand-ins, register the module, start and stop the
# product's processes under Wine. Source it after setting BUILD.
#   BUILD      the build folder (holds bin/ and wineprefix/)
# Every process started here is remembered by its id and stopped by it.

: "${BUILD:?set BUILD before sourcing staging.sh}"
# The build's own prefix, whatever WINEPREFIX the shell holds (a prefix of
# one's own, as INSTALL.txt's recipe leaves it), as the other tests use it.
export WINEARCH=win32 WINEPREFIX=$BUILD/wineprefix WINEDEBUG=${WINEDEBUG:--all}
unset DISPLAY

DRIVE_C=$WINEPREFIX/drive_c
WINDIR_UNIX=$DRIVE_C/windows
PRODUCT_KEY='HKLM\SOFTWARE\Velmora\AntiVirus'
HOST_KEY='HKLM\SYSTEM\CurrentControlSet\Services\QORSvc\Parameters'
STAGED_PIDS=()

# The install folder: the host, the module, the stand-ins and the operator tool.
# $1 Unix path of the folder (under drive_c), $2 its Windows path.
stage_install() {
    local dir=$1
    rm -rf "$dir"
    mkdir -p "$dir/log"
    local f
    for f in QORSvc.exe speedup.dll qor.dll MOXRep.DLL dorazi2.dll PelionSvc.exe pipe_listener.exe speedupctl.exe; do
        if [ -f "$BUILD/bin/$f" ]; then
            cp "$BUILD/bin/$f" "$dir/"
        elif [ "$f" != speedupctl.exe ]; then
            echo "missing $BUILD/bin/$f: build first" >&2
            return 1
        fi
    done
}

# speedup.ini, section Performance, in CR LF lines. Arguments: KEY=VALUE...
write_settings() {
    local file=$1
    shift
    { printf '[Performance]\r\n'; local kv; for kv in "$@"; do printf '%s\r\n' "$kv"; done; } >"$file"
}

reg_set() { wine reg add "$1" /v "$2" /t "$3" /d "$4" /f >/dev/null 2>&1; }
reg_delete_key() { wine reg delete "$1" /f >/dev/null 2>&1 || true; }
reg_query() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v n="$2" '$1 == n {print $3}'; }

# The product's key with the log switched on and the pipe name; an empty
# load list; then Wine's regsvr32 adds the module and sets "FirstSpeedup".
# $1 Windows path of speedup.dll, $2 pipe name.
register_module() {
    reg_delete_key "$PRODUCT_KEY"
    reg_set "$PRODUCT_KEY" SP_Log REG_DWORD 1
    reg_set "$PRODUCT_KEY" SP_Param3 REG_SZ "$2"
    reg_set "$HOST_KEY" LoadImages REG_MULTI_SZ ''
    wine regsvr32 /s "$1" >/dev/null 2>&1
    [ "$(reg_query "$PRODUCT_KEY" FirstSpeedup)" = 0x1 ]
}

# Starts a Windows program in the background, output to a file; its process
# id goes to LAST_PID. (Not inside $(...): the program must be this shell's
# child for stop_program to wait for it.)
start_program() {
    local out=$1
    shift
    (exec wine "$@" >"$out" 2>&1 </dev/null) &
    LAST_PID=$!
    STAGED_PIDS+=("$LAST_PID")
}

# Ctrl+C for a program started above (Wine raises it from SIGINT), then
# waits for its end; returns its exit code.
stop_program() {
    local pid=$1 code=0
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" || code=$?
    return $code
}

stop_all_programs() {
    local pid
    for pid in "${STAGED_PIDS[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then
            kill -INT "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    STAGED_PIDS=()
}

# Waits until a file holds a line matching the pattern (grep -E); false after
# the time-out in seconds. The optional command runs each round (progress).
wait_for_line() {
    local file=$1 pattern=$2 limit=$3 each=${4:-}
    local deadline=$((SECONDS + limit))
    while ! grep -qE "$pattern" "$file" 2>/dev/null; do
        [ $SECONDS -ge $deadline ] && return 1
        [ -n "$each" ] && $each
        sleep 0.5
    done
}

# Lines of the log after a time stamp prefix; the file is narrow text, CR LF.
log_texts() { sed -e 's/^\[[0-9: -]*\] //' -e 's/\r$//' "$1" 2>/dev/null; }

# The 16 digest bytes of a record (Wine keeps the stream "file:QOR" as the
# sibling file of that name), as hex, or nothing without a 32-byte record.
record_digest() {
    local stream="$1:QOR"
    [ -f "$stream" ] && [ "$(stat -c %s "$stream")" = 32 ] || return 0
    od -An -tx1 -j12 -N16 "$stream" | tr -d ' \n'
}

# "QOR." "ZAL." and version 1 at the head of the record.
record_header_ok() {
    [ "$(od -An -tx1 -N12 "$1:QOR" 2>/dev/null | tr -d ' \n')" = 514f522e5a414c2e01000000 ]
}

md5_of() { md5sum "$1" | cut -d' ' -f1; }

# The NTFS volume's walked folder, while ./run has it mounted (testbed/ntfs_volume.sh).
NTFS_WALK=$WINDIR_UNIX/disk-ntfs
NTFS_WALK_WIN='C:\windows\disk-ntfs'

# Why the folder cannot hold real streams, in a few words; nothing when it can.
ntfs_walk_missing() {
    [ -d "$NTFS_WALK" ] || { echo "$NTFS_WALK_WIN is not there: the NTFS volume is not mounted"; return 0; }
    local probe=$NTFS_WALK/streams-probe-$$
    if ! { : >"$probe" && : >"$probe:QOR"; } 2>/dev/null; then
        echo "$NTFS_WALK_WIN takes no writes"
    elif ls "$NTFS_WALK" | grep -qxF "streams-probe-$$:QOR"; then
        echo "$NTFS_WALK_WIN lists a stream as a file: it is not on the NTFS volume"
    fi
    rm -f "$probe:QOR" "$probe"
}

