#!/usr/bin/env bash
# Builds the Debian packages with debhelper (dpkg-buildpackage, from debian/) in build-deb/:
# ruduzude_<version>_<arch>.deb (the window) and ruduzude-service_<version>_<arch>.deb (the
# headless service, its units and example config), compiled with Debian's own flags. Then
# checks them: lintian must print no error or warning for either, and the AppStream metadata
# must validate.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build-deb

# What dpkg-buildpackage needs beyond the build's own packages (debian/control lists those).
"$root/scripts/setup.sh" --install-only debhelper dpkg-dev file lintian appstream

# dpkg-buildpackage writes its packages beside the source folder: build from a copy in
# build-deb/ so that nothing lands outside the project.
rm -rf "$out"
mkdir -p "$out/source"
tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$out/source" -xf -
cd "$out/source"
if command -v ccache >/dev/null; then
    export PATH="/usr/lib/ccache:$PATH"
fi
dpkg-buildpackage -b -us -uc -j"$(nproc)" > "$out/build.log" 2>&1 || {
    tail -n 40 "$out/build.log"
    echo "package.sh: dpkg-buildpackage failed; see $out/build.log" >&2
    exit 1
}
cd "$out"
ls -1 "$out"/*.deb

# Pedantic and info tags are shown too. debian/*.lintian-overrides say why each tag they
# silence is right for these packages (see them with lintian --show-overrides).
lintian --fail-on error,warning --pedantic -I "$out"/*.deb

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$out"/ruduzude_*.deb "$unpacked"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
