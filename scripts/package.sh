#!/usr/bin/env bash
# Builds the Debian package in build-deb/: ruduzude_<version>_<arch>.deb.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR="$root/build-deb" \
CMAKE_ARGS="-DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF" \
    "$root/scripts/setup.sh" dpkg-dev file
cd "$root/build-deb"
cpack -G DEB
ls -1 "$root"/build-deb/ruduzude_*.deb
