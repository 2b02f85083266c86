#!/bin/sh
# private_devices.sh ROOT PROGRAM [ARGUMENT...]
#
# Runs PROGRAM, with the same process id, in a private mount namespace in which /dev is the
# folder ROOT/dev (where a test links its pseudo-terminals as ttyUSB0, ttyACM2, ...) with the
# system's pts, null, zero, full, random, urandom and tty bound into it, and /run/lock is
# ROOT/lock, so the machine's own devices and lock folder are left alone. As root through
# unshare --mount; otherwise as root of a new user namespace, then back as the same user.
# Exits 77, running nothing, where no such namespace can be made.
set -e
if [ "$1" != --inside ]; then
    if ! command -v unshare >/dev/null; then
        echo "private_devices.sh: unshare (util-linux) is not installed" >&2
        exit 77
    fi
    as=""
    options=--mount
    if [ "$(id -u)" != 0 ]; then
        as="$(id -u) $(id -g)"
        options="--map-root-user --mount"
    fi
    if ! unshare $options true 2>/dev/null; then
        # In a chroot / is no mount point, so unshare cannot make it private. Where no mount
        # is shared, here or in the machine's own namespace, nothing would leak out: go on.
        if [ "$(id -u)" = 0 ] && [ -r /proc/1/mountinfo ] &&
            ! grep -q ' shared:' /proc/self/mountinfo /proc/1/mountinfo &&
            unshare --mount --propagation unchanged true 2>/dev/null; then
            options="--mount --propagation unchanged"
        else
            echo "private_devices.sh: no private mount namespace here (unshare $options fails)" >&2
            exit 77
        fi
    fi
    set -- $options -- /bin/sh "$0" --inside "${as% *}" "${as#* }" "$@"
    exec unshare "$@"
fi
uid=$2
gid=$3
root=$4
shift 4
dev=$root/dev
mkdir -p "$dev/pts" "$root/lock"
mount --rbind /dev/pts "$dev/pts"
for node in null zero full random urandom tty; do
    [ -e "/dev/$node" ] || continue
    [ -e "$dev/$node" ] || : >"$dev/$node"
    mount --bind "/dev/$node" "$dev/$node"
done
mount --rbind "$dev" /dev
# Where /run has no lock folder (a bare chroot), a tmpfs on /run makes one in this namespace only.
[ -d /run/lock ] || { mount -t tmpfs -o mode=755 tmpfs /run && mkdir /run/lock; }
chmod 1777 "$root/lock"
mount --bind "$root/lock" /run/lock
if [ -n "$uid" ]; then
    exec unshare --map-user="$uid" --map-group="$gid" -- "$@"
fi
exec "$@"
