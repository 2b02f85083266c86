#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that every file is there and that the
# menu entry, the AppStream metadata and the manual pages are valid and agree with each other
# and with the project's version.
#   install_check.sh BUILD_DIR; status 77 when the programs cannot be given a /dev of its own.
set -euo pipefail
# A step that fails on its own (a tool missing, a command refused) names itself.
trap 'echo "install_check.sh: line $LINENO failed: $BASH_COMMAND (exit $?)" >&2' ERR
build=$1
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # A program still closing (slow under the sanitizers) may write into the prefix yet.
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$prefix"
}
trap cleanup EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

# Every tool the checks call; scripts/test.sh installs them.
for tool in desktop-file-validate appstreamcli groff man lexgrog gzip zcat od Xvfb xprop xwininfo; do
    command -v "$tool" >/dev/null || { echo "install_check.sh: $tool is not installed"; exit 1; }
done

# The installed programs run in a private mount namespace whose /dev has no serial port and
# whose /run/lock is the check's own; they end with the check, whatever way it ends.
devices=$source/tests/private_devices.sh
mkdir "$prefix/x" "$prefix/x/dev" "$prefix/x/config"
status=0
/bin/sh "$devices" "$prefix/x" true || status=$?
[ $status -eq 0 ] || exit $status

id=org.ruduzude.Ruduzude
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
failed=0
fail() {
    echo "$*"
    failed=1
}

for f in bin/ruduzude \
         share/ruduzude/Vedorivid.txt \
         share/applications/$id.desktop \
         share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/16x16/apps/$id.png \
         share/icons/hicolor/32x32/apps/$id.png \
         share/icons/hicolor/scalable/apps/$id.svg \
         share/man/man1/ruduzude.1.gz \
         share/man/man1/ruduzude-service.1.gz; do
    [ -s "$prefix/$f" ] || fail "missing: $f"
done

# Menu entry: valid, starts in the help file's folder, names the theme icon by the id.
desktop=$prefix/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "the menu entry is not valid"
grep -q "^Path=.*/share/ruduzude$" "$desktop" || fail "the menu entry does not start in the help file's folder"
grep -qx "Icon=$id" "$desktop" || fail "the menu entry's icon is not $id"

# On X11 the dock finds the menu entry by the class of the program's windows: start the
# installed program on a virtual screen and read the class off its window.
mkdir -m 700 "$prefix/x/runtime"
# An X server resets whenever its last client leaves, refusing connections meanwhile: the
# probes below come and go while the program is still starting, so it must not.
Xvfb -displayfd 3 -screen 0 800x600x24 -noreset 3>"$prefix/x/display" >"$prefix/x/xvfb" 2>&1 &
xvfb=$!
pids+=($xvfb)
running() { # an ended child stays a zombie until waited for, and kill -0 still reaches it
    local state
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [ -n "$state" ] && [ "$state" != Z ]
}
# The screen, once it takes clients: a busy machine can take many seconds to start it.
for _ in $(seq 600); do
    [ -s "$prefix/x/display" ] && xwininfo -root -display ":$(cat "$prefix/x/display")" >/dev/null 2>&1 &&
        break
    running "$xvfb" || break
    sleep 0.1
done
export DISPLAY=:$(cat "$prefix/x/display")
xwininfo -root >/dev/null 2>&1 || {
    echo "install_check.sh: the virtual screen $DISPLAY takes no clients; Xvfb wrote:"
    cat "$prefix/x/xvfb"
    exit 1
}
(cd "$prefix/share/ruduzude" &&
    QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$prefix/x/config" XDG_RUNTIME_DIR="$prefix/x/runtime" \
        exec setpriv --pdeathsig KILL /bin/sh "$devices" "$prefix/x" "$prefix/bin/ruduzude" \
        >"$prefix/x/output" 2>&1) &
program=$!
pids+=($program)
# Waits for the window as long as the program runs: a sanitizer build on a busy machine can
# take many seconds to show it. A program that ends has said why.
class=
for _ in $(seq 1200); do
    for window in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ {print $1}'); do
        class=$(xprop -id "$window" WM_CLASS 2>/dev/null | sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)".*/\1/p')
        [ -n "$class" ] && break 2
    done
    running "$program" || break
    sleep 0.1
done
if [ -z "$class" ]; then
    status=running
    running "$program" || { wait "$program" && status="exit 0" || status="exit $?"; }
    fail "the installed program showed no window on a virtual screen ($status); it wrote:"
    cat "$prefix/x/output"
    running "$xvfb" || { echo "Xvfb has ended; it wrote:"; cat "$prefix/x/xvfb"; }
else
    grep -qx "StartupWMClass=$class" "$desktop" ||
        fail "the program's window class \"$class\" is not the menu entry's StartupWMClass"
fi
unset DISPLAY

# AppStream: valid, launches the installed menu entry, lists every installed program and
# releases the project's version.
metainfo=$prefix/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >/dev/null ||
    fail "appstreamcli validate: $(appstreamcli validate --no-net "$metainfo")"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $id.desktop"
grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\"" "$metainfo" ||
    fail "the metainfo does not release $version with a date"

# Every program: executable, with a manual page, provided by the metainfo.
for program in "$prefix"/bin/*; do
    name=$(basename "$program")
    [ -x "$program" ] || fail "not executable: bin/$name"
    [ -s "$prefix/share/man/man1/$name.1.gz" ] || fail "no manual page for bin/$name"
    grep -q "<binary>$name</binary>" "$metainfo" || fail "the metainfo does not provide $name"
done

# Manual pages: render without a warning, carry the version, and have a NAME line that
# whatis and apropos understand.
for page in "$prefix"/share/man/man1/*.1.gz; do
    name=$(basename "$page")
    warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
    warnings+=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$name renders with warnings: $warnings"
    zcat "$page" | head -1 | grep -q "\"Ruduzude $version\"" || fail "$name does not carry version $version"
    lexgrog "$page" >/dev/null || fail "$name has no NAME line that whatis reads"
done

# Compressed files: no name or time stamp in the gzip header, so builds are reproducible.
while IFS= read -r -d '' gz; do
    gzip -t "$gz" || fail "broken: ${gz#"$prefix"/}"
    flags=$(od -An -tu1 -j3 -N1 "$gz" | tr -d ' ')
    mtime=$(od -An -tu4 -j4 -N4 "$gz" | tr -d ' ')
    [ "$flags" = 0 ] && [ "$mtime" = 0 ] || fail "name or time stamp in ${gz#"$prefix"/}"
done < <(find "$prefix" -name '*.gz' -print0)

# Version in one place: both changelogs have an entry for it at the top.
head -1 "$source/debian/changelog" | grep -q "^ruduzude ($version-[0-9]\+) " ||
    fail "the Debian changelog's top entry is not version $version: $(head -1 "$source/debian/changelog")"
first_release=$(grep -m1 '^## \[[0-9]' "$source/CHANGELOG.md")
[[ $first_release =~ ^"## [$version] - "[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] ||
    fail "CHANGELOG.md's latest release is not \"## [$version] - YYYY-MM-DD\": $first_release"

# Copyright: Debian's machine-readable format, with the licence of LICENSE.
copyright=$source/debian/copyright
head -1 "$copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
    fail "the copyright file is not in the machine-readable format"
grep -q "^ THE SOFTWARE IS PROVIDED \"AS IS\"" "$copyright" || fail "the copyright file lacks the licence text"

# The background service, once it is merged: it reports the project's version, and its
# systemd user unit comes with it.
if [ -e "$prefix/bin/ruduzude-service" ]; then
    "$prefix/bin/ruduzude-service" --version | grep -q "$version" ||
        fail "ruduzude-service --version does not report $version"
    for unit in user/ruduzude.service system/ruduzude.service system/ruduzude@.service; do
        [ -s "$prefix/lib/systemd/$unit" ] ||
            fail "ruduzude-service is installed without its unit lib/systemd/$unit"
    done
    grep -q "^ExecStart=$prefix/bin/ruduzude-service --config /etc/ruduzude/%i.conf$" \
        "$prefix/lib/systemd/system/ruduzude@.service" ||
        fail "the template unit does not start the installed program with its instance's config"
    # The example config, as installed, is one the service takes.
    example=$prefix/share/doc/ruduzude-service/examples/ruduzude.conf
    if [ ! -s "$example" ]; then
        fail "missing: share/doc/ruduzude-service/examples/ruduzude.conf"
    else
        # Its port is missing here: the service waits for it until the stop.
        out=$(timeout -s TERM 2 setpriv --pdeathsig KILL /bin/sh "$devices" "$prefix/x" \
            "$prefix/bin/ruduzude-service" --config "$example" 2>&1) || true
        echo "$out" | grep -q "started" || fail "the example config is refused: $out"
    fi
fi

exit $failed
