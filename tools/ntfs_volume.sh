# The NTFS test bed: an NTFS image in the build tree, mounted with ntfs-3g so
# that a Unix name "file:QOR" is that file's real named stream. Sourced by
# ./run after BUILD, PREFIX and say are set and cmake/packages.sh is sourced.
# The prefix reaches the volume as
#   C:\windows\disk-ntfs   its folder "walk" (walked with C:\windows; listed
#                          right after "command", so a walk is there at once)
#   C:\ntfs-tests          its folder "tests" (the doctest programs' files,
#                          never walked)
# The links exist only while the volume is mounted. Every run that uses the
# volume registers its process in $NTFS_DIR/users; the last one to leave
# unmounts, and a run that finds no live user unmounts what a killed run left.

NTFS_DIR=$BUILD/ntfs
NTFS_IMAGE=$NTFS_DIR/volume.img
NTFS_MNT=$NTFS_DIR/mnt
NTFS_SIZE=256M
NTFS_LINKS=("$PREFIX/drive_c/windows/disk-ntfs" "$PREFIX/drive_c/ntfs-tests")
NTFS_TARGETS=("$NTFS_MNT/walk" "$NTFS_MNT/tests")


# mkntfs lives in /usr/sbin, which a user's PATH may lack.
ntfs_install() {
    PATH=$PATH:/usr/sbin:/sbin
    command -v ntfs-3g >/dev/null && command -v mkntfs >/dev/null && return 0
    install_packages ntfs-3g
}

ntfs_mounted() { findmnt -rn --mountpoint "$NTFS_MNT" >/dev/null 2>&1; }

# A process's start time, so that a reused process id is not taken for a live run.
ntfs_start_time() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    # shellcheck disable=SC2086
    set -- $stat
    printf '%s' "${20}"
}

ntfs_prune_users() {
    local entry pid
    for entry in "$NTFS_DIR/users"/*; do
        [ -e "$entry" ] || continue
        pid=${entry##*/}
        [ "$(ntfs_start_time "$pid" || true)" = "$(cat "$entry")" ] || rm -f "$entry"
    done
}

ntfs_has_users() { compgen -G "$NTFS_DIR/users/*" >/dev/null; }

ntfs_unlink() {
    local link
    for link in "${NTFS_LINKS[@]}"; do [ -L "$link" ] && rm -f "$link"; done
    return 0
}

ntfs_unmount() {
    ntfs_unlink
    ntfs_mounted || return 0
    as_root umount "$NTFS_MNT" 2>/dev/null || as_root umount -l "$NTFS_MNT"
}

# Mounts the image (made on first use); 2 when it mounted but takes no
# writes, as a volume may after a killed ntfs-3g.
ntfs_mount_once() {
    if [ ! -f "$NTFS_IMAGE" ]; then
        truncate -s "$NTFS_SIZE" "$NTFS_IMAGE"
        mkntfs -F -Q -L speedup "$NTFS_IMAGE" >/dev/null 2>&1 || { rm -f "$NTFS_IMAGE"; echo "mkntfs failed"; return 1; }
    fi
    mkdir -p "$NTFS_MNT"
    # The daemon outlives this run: it gets neither the lock nor this output.
    as_root ntfs-3g -o streams_interface=windows,attr_timeout=0,entry_timeout=0 "$NTFS_IMAGE" "$NTFS_MNT" >"$NTFS_DIR/mount.txt" 2>&1 9>&- || {
        head -n 1 "$NTFS_DIR/mount.txt"
        return 1
    }
    mkdir -p "${NTFS_TARGETS[@]}" 2>/dev/null || { ntfs_unmount; echo "the volume takes no writes"; return 2; }
}

# A volume that takes no writes is made afresh: it holds nothing to keep.
ntfs_mount() {
    [ -e /dev/fuse ] || { echo "no /dev/fuse"; return 1; }
    local out code=0
    out=$(ntfs_mount_once) || code=$?
    if [ $code -eq 2 ]; then
        rm -f "$NTFS_IMAGE"
        code=0
        out=$(ntfs_mount_once) || code=$?
    fi
    [ $code -eq 0 ] || printf '%s\n' "$out"
    return $code
}

ntfs_link() {
    local i
    for i in "${!NTFS_LINKS[@]}"; do ln -sfn "${NTFS_TARGETS[$i]}" "${NTFS_LINKS[$i]}"; done
}

# Mounts the volume for this run (or joins a live run's mount) and links it
# into the prefix; without FUSE or a mount, says why in one line and goes on.
# Call it after the prefix exists and after any other EXIT trap is set: it
# adds its own after that one (Wine's processes end before the unmount).
ntfs_attach() {
    mkdir -p "$NTFS_DIR/users"
    local why
    why=$(
        exec 9>"$NTFS_DIR/lock"
        flock 9
        ntfs_prune_users
        if ! ntfs_has_users; then
            if ntfs_mounted; then
                say "unmounting the NTFS volume a killed run left" >&2
                ntfs_unmount
            fi
            rm -rf "$NTFS_MNT"/tests/* 2>/dev/null || true
        fi
        if ! ntfs_mounted; then
            ntfs_install >&2 || { echo "ntfs-3g could not be installed"; exit 1; }
            ntfs_mount || exit 1
        fi
        ntfs_link
        ntfs_start_time $$ >"$NTFS_DIR/users/$$"
    ) || {
        why=${why%%$'\n'*}
        say "no NTFS volume (${why:-the mount failed}): the ntfs tests are skipped, the demo stays on Wine's emulation"
        return 0
    }
    say "NTFS volume mounted at $NTFS_MNT (C:\\windows\\disk-ntfs, C:\\ntfs-tests)"
    local previous
    eval "set -- $(trap -p EXIT)"
    previous=${3:-}
    # shellcheck disable=SC2064
    trap "${previous:+$previous; }ntfs_detach" EXIT
}

ntfs_detach() {
    (
        exec 9>"$NTFS_DIR/lock"
        flock 9
        rm -f "$NTFS_DIR/users/$$"
        ntfs_prune_users
        ntfs_has_users || ntfs_unmount
    )
}
