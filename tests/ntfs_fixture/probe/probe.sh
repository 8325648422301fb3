#!/usr/bin/env bash
# probe.sh PREFIX: on the NTFS bed (SPEEDUP_NTFS_ROOT set) passes when the
# prefix's C:\ntfs-tests keeps a named stream as a stream, else skips as the
# ntfs tests do; on the other bed it passes. With PROBE_HOLD set (a fifo), the
# bed writes "held" to PROBE_READY and waits until the hold is written to.
[ -n "${SPEEDUP_NTFS_ROOT:-}" ] || exit 0
dir=$1/drive_c/ntfs-tests
if [ -d "$dir" ] && : >"$dir/probe" && : >"$dir/probe:QOR" && ! ls "$dir" | grep -qxF 'probe:QOR'; then
    rm -f "$dir/probe:QOR" "$dir/probe"
    echo "streams are real in $dir"
    if [ -n "${PROBE_HOLD:-}" ]; then
        echo held >"$PROBE_READY"
        read -r _ <"$PROBE_HOLD"
    fi
    exit 0
fi
echo "ntfs bed skipped: $dir is not there: the NTFS volume is not mounted"
exit 77
