#!/usr/bin/env bash
# Builds the Debian package in build-deb/: ruduzude_<version>-<revision>_<arch>.deb, compiled
# with Debian's own flags (dpkg-buildflags, all hardening on), then checks it: lintian must
# print no error or warning, and the AppStream metadata in it must validate.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
args="-C $root/packaging/debian_build_flags.cmake -DCMAKE_INSTALL_PREFIX=/usr"
args+=" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF"
if command -v ccache >/dev/null; then
    args+=" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
BUILD_DIR="$root/build-deb" CMAKE_ARGS="$args" "$root/scripts/setup.sh" dpkg-dev file lintian appstream
cd "$root/build-deb"
rm -f ruduzude_*.deb
cpack -G DEB
deb=$(ls -1 "$root"/build-deb/ruduzude_*.deb)
echo "$deb"

# Pedantic and info tags are shown too. packaging/lintian-overrides says why each tag it
# silences is right for this package (see them with lintian --show-overrides).
lintian --fail-on error,warning --pedantic -I "$deb"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
