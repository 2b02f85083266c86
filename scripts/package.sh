#!/usr/bin/env bash
# Builds the Debian package in build-deb/: ruduzude_<version>-<revision>_<arch>.deb, compiled
# with Debian's own flags (dpkg-buildflags, all hardening on), then has lintian check it when
# lintian is installed (apt-get install lintian): any error or warning fails the script.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
args="-C $root/packaging/debian_build_flags.cmake -DCMAKE_INSTALL_PREFIX=/usr"
args+=" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF"
if command -v ccache >/dev/null; then
    args+=" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
BUILD_DIR="$root/build-deb" CMAKE_ARGS="$args" "$root/scripts/setup.sh" dpkg-dev file
cd "$root/build-deb"
rm -f ruduzude_*.deb
cpack -G DEB
deb=$(ls -1 "$root"/build-deb/ruduzude_*.deb)
echo "$deb"

if command -v lintian >/dev/null; then
    # Pedantic and info tags are shown too; the overrides in packaging/ say why each one left
    # is right for this package.
    report=$(lintian --pedantic -I --show-overrides "$deb" || true)
    [ -z "$report" ] || echo "$report"
    if grep -q '^[EW]:' <<<"$report"; then
        echo "lintian reports errors or warnings" >&2
        exit 1
    fi
else
    echo "lintian is not installed: the package is not checked" >&2
fi
