#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite without a display:
# once as built (build/), then the deployment check (the packages in a fresh Debian 12 root
# booted under its own systemd, where the machine allows), each fuzz target for FUZZ_SECONDS
# (default 60; 0 skips them), the
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), then once
# more under ThreadSanitizer (build-tsan/), where any report fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export QT_QPA_PLATFORM=offscreen
step="installing and building"
trap 'echo "test.sh: failed while $step (exit $?)" >&2' ERR

# What the checks call beyond the build: the install check's validators, manual page tools
# and virtual screen, systemd-analyze for the units, util-linux and mount for the settings
# tests that fill a tiny tmpfs in a private mount namespace, and a private D-Bus session with
# the screen readers' bus for reading the window as a screen reader does.
"$root/scripts/setup.sh" desktop-file-utils appstream xvfb x11-utils systemd groff-base man-db \
    util-linux mount dbus at-spi2-core python3-pyatspi
step="running the suite in build/"
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"

step="running the deployment check"
echo "== the deployment check"
"$root/scripts/deploy-check.sh"

if [ "${FUZZ_SECONDS:-60}" != 0 ]; then
    step="building and running the fuzz targets"
    echo "== fuzz targets, ${FUZZ_SECONDS:-60} s each"
    "$root/fuzz/run.sh" "${FUZZ_SECONDS:-60}"
fi

step="building and running the suite under the sanitizers"
echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
BUILD_DIR="$root/build-asan" CMAKE_ARGS="-DRUDUZUDE_SANITIZE=ON" "$root/scripts/setup.sh"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j"$(nproc)"

step="building and running the suite under ThreadSanitizer"
echo "== the suite under ThreadSanitizer"
# A report ends the process at once with status 66, so the test fails. tests/tsan.supp keeps out
# what Qt's and glibc's own locks order, which ThreadSanitizer cannot see. Tests that fork a
# child running Qt code as another user start threads in that child: allowed here. With the
# kernel's larger address randomisation ThreadSanitizer can find its memory layout taken and
# refuse to start, so randomisation is turned off for these processes where that is allowed.
# The build runs a tool of ours built the same way (the icon converter, on Qt's image code).
# The suppressions for glibc's own locking name functions that only its detached symbols
# (libc6-dbg) carry: without them those frames show as bare addresses and nothing matches.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$root/tests/tsan.supp"
norandom=()
setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
BUILD_DIR="$root/build-tsan" CMAKE_ARGS="-DRUDUZUDE_TSAN=ON" "${norandom[@]}" "$root/scripts/setup.sh" libc6-dbg
"${norandom[@]}" ctest --test-dir "$root/build-tsan" --output-on-failure -j"$(nproc)"
