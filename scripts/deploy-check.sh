#!/usr/bin/env bash
# The deployment check: builds the packages (scripts/package.sh), installs them in a fresh
# Debian 12 root booted under its own systemd (systemd-nspawn), and checks what an
# administrator meets there. Needs root, and a kernel and cgroup tree that let a container
# boot; anywhere else it says why it skips and exits 0. Its work is in build-deploy/.
#   deploy-check.sh            build the packages, then check
#   DEBS_DIR=DIR deploy-check.sh   check the packages already in DIR
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$root/build-deploy
SECONDS=0

skip() {
    echo "deploy-check: skipped: $*"
    exit 0
}
[ "$(id -u)" -eq 0 ] || skip "it needs root (debootstrap, systemd-nspawn)."
# The container's systemd needs a cgroup tree of its own: cgroup2 at /sys/fs/cgroup or a
# mixed tree with its unified part (as on this kind of machine); a chroot has neither.
if [ ! -e /sys/fs/cgroup/cgroup.controllers ] && [ ! -d /sys/fs/cgroup/unified ]; then
    skip "no cgroup tree at /sys/fs/cgroup (a chroot or a container without one)."
fi
"$root/scripts/setup.sh" --install-only debootstrap systemd-container util-linux || exit 1

if [ -z "${DEBS_DIR:-}" ]; then
    "$root/scripts/package.sh" || { echo "deploy-check: the packages did not build"; exit 1; }
    DEBS_DIR=$root/build-deb
fi
debs=("$DEBS_DIR"/ruduzude_*.deb "$DEBS_DIR"/ruduzude-service_*.deb)
for deb in "${debs[@]}"; do
    [ -f "$deb" ] || { echo "deploy-check: no package $deb"; exit 1; }
done

mkdir -p "$work"
mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
[ -n "$mirror" ] || mirror=$(awk '/^deb / { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

# Never delete through a mount that is still there.
unmount_under() {
    grep -o " $1/[^ ]*" /proc/mounts | sort -r | while read -r m; do umount -l "$m"; done
}
fresh_root() { # TARBALL DIR
    unmount_under "$2"
    rm -rf --one-file-system "$2"
    mkdir -p "$2"
    tar -C "$2" -xf "$1"
}
in_chroot() { # DIR COMMAND
    mount --bind /proc "$1/proc"
    chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        sh -c "$2"
    local rc=$?
    umount -l "$1/proc"
    return $rc
}

# A minimal Debian 12, as a server starts, kept for later runs.
if [ ! -f "$work/minbase.tar" ]; then
    echo "== deploy-check: a fresh Debian 12 root (debootstrap)"
    rm -rf --one-file-system "$work/minbase"
    debootstrap --variant=minbase bookworm "$work/minbase" "$mirror" > "$work/debootstrap.log" 2>&1 ||
        { tail -n 5 "$work/debootstrap.log"; echo "deploy-check: debootstrap failed"; exit 1; }
    cp /etc/resolv.conf "$work/minbase/etc/resolv.conf" 2>/dev/null
    tar -C "$work/minbase" -cf "$work/minbase.tar" . && rm -rf --one-file-system "$work/minbase"
fi

results=()
failed=0
check() { # NAME CONDITION-RESULT [DETAIL]
    if [ "$2" = 0 ]; then
        results+=("pass  $1")
    else
        results+=("FAIL  $1${3:+: $3}")
        failed=1
    fi
}

# What each package pulls into a server that has nothing but the base system.
fresh_root "$work/minbase.tar" "$work/count"
mkdir -p "$work/count/srv/debs" && cp "${debs[@]}" "$work/count/srv/debs/"
in_chroot "$work/count" 'apt-get update -qq' > "$work/count.log" 2>&1
in_chroot "$work/count" 'apt-get install -s --no-install-recommends /srv/debs/ruduzude-service_*.deb' |
    grep '^Inst ' >> "$work/count.log"
count() { # PACKAGE-FILE-GLOB OPTIONS
    in_chroot "$work/count" "apt-get install -s $2 /srv/debs/$1" 2>>"$work/count.log" | grep -c '^Inst '
}
service_bare=$(count 'ruduzude-service_*.deb' --no-install-recommends)
service_all=$(count 'ruduzude-service_*.deb' '')
window_bare=$(count 'ruduzude_*.deb' --no-install-recommends)
window_all=$(count 'ruduzude_*.deb' '')
gui=$(in_chroot "$work/count" 'apt-get install -s --no-install-recommends /srv/debs/ruduzude-service_*.deb' |
    grep -c -E '^Inst (libqt6(gui|widgets|network)6|libx11|libxcb|libgl1|libegl|libgtk|libwayland|qt6-qpa)')
check "service package: at most 30 packages on a bare server (${service_bare}; ${service_all} with recommends), no GUI or network library (${gui})" \
    "$([ "$service_bare" -gt 0 ] && [ "$service_bare" -le 30 ] && [ "$gui" = 0 ]; echo $?)"
echo "packages pulled: ruduzude-service $service_bare ($service_all with recommends), ruduzude $window_bare ($window_all with recommends)"

# The booted root: systemd, socat for the clock's pseudo-terminals, adjtimex to read the
# kernel's clock state as the service reads it.
fresh_root "$work/minbase.tar" "$work/root"
mkdir -p "$work/root/srv/debs" && cp "${debs[@]}" "$work/root/srv/debs/"
in_chroot "$work/root" 'apt-get update -qq && apt-get install -y -qq --no-install-recommends \
    systemd systemd-sysv dbus socat procps adjtimex && apt-get install -y -qq \
    --no-install-recommends /srv/debs/ruduzude-service_*.deb' > "$work/install.log" 2>&1 ||
    { tail -n 20 "$work/install.log"; echo "deploy-check: installing into the root failed"; exit 1; }
echo deploy-check > "$work/root/etc/hostname"
chmod 755 "$work/root"

container=
leader=
boot() {
    # The unified cgroup tree for the container's systemd; BPF for its DevicePolicy, adjtimex
    # and clock_adjtime (glibc's adjtimex) so that the kernel's clock state can be read in there.
    SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -q -D "$work/root" --boot --register=no \
        --keep-unit --private-network --console=passive --capability=CAP_BPF \
        --system-call-filter="bpf adjtimex clock_adjtime" > "$work/nspawn.log" 2>&1 &
    container=$!
    leader=
    for _ in $(seq 1 150); do
        leader=$(ps -o pid= --ppid "$container" 2>/dev/null | head -n1 | tr -d ' ')
        [ -n "$leader" ] && nsenter -t "$leader" -a true 2>/dev/null && break
        leader=
        sleep 0.2
    done
    [ -n "$leader" ] || { cat "$work/nspawn.log"; echo "deploy-check: the container did not boot"; return 1; }
    # Its manager answers once its bus is up; "degraded" is up too.
    for _ in $(seq 1 180); do
        case $(inside 'systemctl is-system-running' 2>/dev/null) in
            running | degraded) return 0 ;;
        esac
        sleep 0.5
    done
    echo "deploy-check: the container's systemd did not come up"
    return 1
}
inside() {
    nsenter -t "$leader" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb SYSTEMD_PAGER= \
        SYSTEMD_COLORS=0 bash -c "$1"
}
poweroff() {
    inside 'systemctl poweroff' > /dev/null 2>&1
    for _ in $(seq 1 100); do kill -0 "$container" 2>/dev/null || break; sleep 0.2; done
    kill "$container" 2>/dev/null
    wait "$container" 2>/dev/null
}
trap '[ -z "$leader" ] || poweroff; unmount_under "$work"' EXIT

# A clock behind a pseudo-terminal: its device name inside, and the file its frames come out of.
# The name appears at once with its final mode, as udev's rename of a ready node does: socat
# sets the mode after it made the link.
clock() { # NAME DEVICE
    inside "setsid socat pty,raw,echo=0,link=/run/$1.dev,mode=666 pty,raw,echo=0,link=/run/$1 \
        >/dev/null 2>&1 < /dev/null &
        for i in \$(seq 50); do [ -e /run/$1.dev ] && [ -e /run/$1 ] && break; sleep 0.1; done
        sleep 0.2; mv -T /run/$1.dev $2"
}
# Reads COUNT frames from the clock NAME within a few seconds and checks each: year, month,
# day, hour, minute and second as binary numbers, their XOR, then 0xFF.
frames_ok() { # NAME COUNT
    local good=0 y mo d h mi s x ff
    while read -r y mo d h mi s x ff; do
        [ -n "$ff" ] && [ "$ff" = 255 ] && [ "$x" = $((y ^ mo ^ d ^ h ^ mi ^ s)) ] &&
            [ "$mo" -ge 1 ] && [ "$mo" -le 12 ] && [ "$d" -ge 1 ] && [ "$d" -le 31 ] &&
            [ "$h" -lt 24 ] && [ "$mi" -lt 60 ] && [ "$s" -lt 60 ] && good=$((good + 1))
    done < <(inside "timeout 5 od -An -tu1 -w8 -v -N $((8 * $2)) /run/$1")
    [ "$good" = "$2" ]
}
config() { # FILE TEXT
    inside "mkdir -p /etc/ruduzude && printf '%s\n' $2 > /etc/ruduzude/$1"
}
journal() { # UNIT [OPTIONS]
    inside "journalctl -q --no-pager -o cat -u $1 ${2:-}"
}
# The lines of the unit's latest run only.
this_run() { # UNIT [OPTIONS]
    inside "journalctl -q --no-pager -o cat ${2:-} _SYSTEMD_INVOCATION_ID=\$(systemctl show -p InvocationID --value $1)"
}

echo "== deploy-check: booting the root with the packages installed"
boot || exit 1

# 1. A system unit as an administrator starts it.
clock hall /dev/ttyUSB0
config ruduzude.conf "'port = COM1' 'rate = second'"
inside 'timeout 60 systemctl start ruduzude.service'
check "start through notify: systemctl start returns, the unit is active" \
    "$(inside 'systemctl is-active -q ruduzude.service'; echo $?)"
frames_ok hall 3
check "frames on the pty: three well-formed frames, one a second" $?
sleep 1.5
status=$(inside 'systemctl status --no-pager ruduzude.service')
echo "$status" | grep -q 'Status: "COM1 (/dev/ttyUSB0): ' && echo "$status" | grep -q 'active (running)'
check "systemctl status shows the port and its state" $? "$(echo "$status" | grep Status:)"
log=$(journal ruduzude.service)
echo "$log" | grep -q '^started (version ' && ! echo "$log" | grep -q 'ruduzude-service: ' &&
    echo "$log" | grep -q '^COM1 (/dev/ttyUSB0) is open\.$'
check "journal: one line per event, the program named once (by the journal)" $? "$(echo "$log" | head -3)"
[ -z "$(journal ruduzude.service '-p err')" ]
check "journalctl -p err is empty for a unit that runs well" $?
state=$(inside 'adjtimex --print' | awk '/^ *status:/ { print $2 }')
if echo "$log" | grep -q 'is unknown'; then synced=unknown
elif [ $((state & 64)) -ne 0 ]; then synced=no
else synced=yes; fi
[ "$synced" != unknown ]
check "the sandbox lets the service read the clock's state (kernel says synchronised: $synced)" $?
inside 'systemctl stop ruduzude.service'
[ -z "$(inside 'ls /run/lock/LCK..* 2>/dev/null')" ] && journal ruduzude.service | grep -q '^stopped by SIGTERM; COM1 released\.$'
check "systemctl stop: the port and its lock are released" $?

# 2. Hold mode: nothing goes out while the kernel does not say the clock is synchronised.
config ruduzude.conf "'port = COM1' 'rate = second' 'hold-unsynchronised = yes'"
inside 'systemctl start ruduzude.service'
if [ "$synced" = yes ]; then
    frames_ok hall 2
    check "hold mode, clock synchronised: frames go out" $?
else
    got=$(inside 'timeout 3 od -An -tx1 -w8 -v /run/hall' | wc -l)
    [ "$got" = 0 ] && journal ruduzude.service | grep -q 'no frame is sent until it is'
    check "hold mode, clock not synchronised: no frame, and the log says they are held" $? "$got frames"
fi
inside 'systemctl stop ruduzude.service'

# 3. A typo: the unit fails after one try and says where.
config ruduzude.conf "'port = COM1' 'rate = weekly'"
inside 'systemctl reset-failed ruduzude.service 2>/dev/null; systemctl start ruduzude.service' 2>/dev/null
sleep 0.5
show=$(inside 'systemctl show -p ActiveState,SubState,ExecMainStatus,NRestarts ruduzude.service')
status=$(inside 'systemctl status --no-pager -n 10 ruduzude.service')
echo "$show" | grep -qx 'ActiveState=failed' && echo "$show" | grep -qx 'ExecMainStatus=78' &&
    echo "$show" | grep -qx 'NRestarts=0' &&
    echo "$status" | grep -q '/etc/ruduzude/ruduzude.conf:2: rate "weekly" is not one of'
check "a config typo: failed after one try, file:line in systemctl status" $? "$(echo $show)"
inside 'systemctl reset-failed ruduzude.service'

# 4. A terminal device outside the unit's device list. A board's UART is not there on every
# machine: the console's numbers stand in, a tty the list does not name (the sandbox refuses it
# before anything is opened).
inside 'mknod -m 660 /dev/ttyAMA0 c 5 1 && chgrp dialout /dev/ttyAMA0'
config ruduzude.conf "'port = /dev/ttyAMA0' 'rate = second'"
inside 'systemctl start ruduzude.service' 2>/dev/null
sleep 0.5
log=$(this_run ruduzude.service)
echo "$log" | grep -q 'DeviceAllow' && ! echo "$log" | grep -q -e 'in use by another program' -e 'log out'
check "a device the sandbox refuses: the log names the unit's device list, not a busy port" $? "$(echo "$log" | grep -v '^started' | grep -m1 ttyAMA0)"
show=$(inside 'systemctl show -p SubState ruduzude.service')
[ "$show" = SubState=auto-restart ] || [ "$show" = SubState=activating ]
check "  ... and it is tried again (a drop-in may widen the list)" $? "$show"
inside 'systemctl stop ruduzude.service; systemctl reset-failed ruduzude.service; rm -f /dev/ttyAMA0'

# 5. A missing device: one warning, the unit waits and opens it when it appears.
config ruduzude.conf "'port = /dev/ttyUSB5' 'rate = second'"
inside 'timeout 60 systemctl start ruduzude.service'
warn=$(this_run ruduzude.service '-p warning' | grep -c ttyUSB5)
err=$(this_run ruduzude.service '-p err' | grep -c ttyUSB5)
[ "$warn" = 1 ] && [ "$err" = 0 ] && inside 'systemctl is-active -q ruduzude.service'
check "a missing device: active, one warning, no error" $? "warnings $warn, errors $err"
clock late /dev/ttyUSB5
frames_ok late 2
check "  ... and the device that appears gets frames" $? "$(this_run ruduzude.service | tail -n 3)"
inside 'systemctl stop ruduzude.service'

# 6. One instance per clock, enabled for the next boot.
clock gym /dev/ttyUSB1
config gym.conf "'port = COM2' 'rate = minute'"
config ruduzude.conf "'port = COM1' 'rate = second'"
inside 'systemctl enable -q --now ruduzude@gym.service ruduzude.service'
inside 'systemctl is-active -q ruduzude@gym.service' &&
    inside 'systemctl status --no-pager ruduzude@gym.service' | grep -q 'Status: "COM2 (/dev/ttyUSB1)'
check "template instance ruduzude@gym: active, its own port in its status" $?

# 7. The watchdog: fed while the sender ticks, and the unit restarted when it stops.
inside 'mkdir -p /run/systemd/system/ruduzude.service.d && printf "[Service]\nWatchdogSec=2\nTimeoutAbortSec=2\n" > /run/systemd/system/ruduzude.service.d/watchdog.conf && systemctl daemon-reload && systemctl restart ruduzude.service'
sleep 5
show=$(inside 'systemctl show -p ActiveState,NRestarts ruduzude.service' | sort | tr '\n' ' ')
[ "$show" = "ActiveState=active NRestarts=0 " ]
check "watchdog fed: after 5 s under a 2 s watchdog, active and never restarted" $? "$show"
inside 'kill -STOP $(systemctl show -p MainPID --value ruduzude.service)'
sleep 6
result=$(inside 'systemctl show -p Result --value ruduzude.service')
journal ruduzude.service | grep -q -i 'watchdog timeout'
check "watchdog: a process that stopped ticking is killed and restarted" $? "Result=$result"
inside 'rm -rf /run/systemd/system/ruduzude.service.d && systemctl daemon-reload && systemctl restart ruduzude.service'

# 8. An upgrade: units stop for it and the ones that ran, run the new program.
before=$(inside 'systemctl show -p MainPID --value ruduzude@gym.service')
inside 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall /srv/debs/ruduzude-service_*.deb' > "$work/upgrade.log" 2>&1
after=$(inside 'systemctl show -p MainPID --value ruduzude@gym.service')
[ "$before" != "$after" ] && [ "$after" != 0 ] && inside 'systemctl is-active -q ruduzude@gym.service ruduzude.service' &&
    ! inside 'ls -l /proc/*/exe 2>/dev/null' | grep -q 'ruduzude-service (deleted)'
check "upgrade: every unit restarted on the new program" $? "pid $before -> $after"

# 9. A reboot: the enabled units come back by themselves and wait for their devices.
poweroff
boot || exit 1
inside 'systemctl is-active -q ruduzude@gym.service ruduzude.service'
check "reboot: both enabled units active again, awaiting their devices" $? \
    "$(inside 'systemctl is-active ruduzude@gym.service ruduzude.service' | tr '\n' ' ')"
clock hall /dev/ttyUSB0
frames_ok hall 2
check "  ... and the clock that appears after the boot gets frames" $?
clock gym /dev/ttyUSB1

# 10. Removal: nothing left running, linked or locked.
inside 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq ruduzude-service' > "$work/remove.log" 2>&1
check "apt-get remove succeeds" $? "$(tail -n 3 "$work/remove.log")"
left=$(inside 'pgrep -a ruduzude; ls /etc/systemd/system/*.wants/ 2>/dev/null | grep ruduzude; ls /run/lock/ | grep LCK' )
[ -z "$left" ]
check "removal: no process, no wants link, no lock file left" $? "$left"

echo "== deploy-check: what an administrator meets ($SECONDS s)"
printf '%s\n' "${results[@]}"
passed=$(printf '%s\n' "${results[@]}" | grep -c '^pass')
echo "deploy-check: $passed passed, $((${#results[@]} - passed)) failed"
exit $failed
