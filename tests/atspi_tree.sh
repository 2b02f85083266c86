#!/bin/sh
# Reads the real window through AT-SPI under Xvfb and a private D-Bus session.
# Usage: atspi_tree.sh PROGRAM; status 77 when the tools are missing.
set -eu
for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
    { echo "no python3-pyatspi"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
exec dbus-run-session -- sh -c '
    set -eu
    exec 3>&1
    displayfd=$(mktemp)
    # No reset when the last client leaves (the bus launcher may come and go before the
    # program connects): a reset refuses connections for its while.
    Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp -noreset 4>"$displayfd" 2>/dev/null &
    xvfb=$!
    trap "kill $xvfb 2>/dev/null" EXIT
    for i in $(seq 100); do [ -s "$displayfd" ] && break; sleep 0.1; done
    export DISPLAY=:$(cat "$displayfd")
    rm -f "$displayfd"
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    /usr/bin/python3 "$0" "$1"
' "$here/atspi_tree.py" "$1"
