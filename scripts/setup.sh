#!/usr/bin/env bash
# Installs what is missing (Debian 12), then configures and builds in build/.
# Called by run.sh, test.sh and package.sh; pass extra CMake arguments in CMAKE_ARGS, and a
# target in BUILD_TARGET to build only those (space-separated, and what they need) instead of
# everything. Further arguments name more packages to install; --install-only first installs
# and builds nothing.
set -euo pipefail

install_only=false
if [ "${1:-}" = --install-only ]; then
    install_only=true
    shift
fi
packages=(cmake make g++ qt6-base-dev libxcb1-dev tzdata fonts-dejavu-core)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

$install_only && exit 0

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build_dir" ${CMAKE_ARGS:-} >/dev/null
# shellcheck disable=SC2086 # BUILD_TARGET may name several targets
cmake --build "$build_dir" -j"$(nproc)" ${BUILD_TARGET:+--target $BUILD_TARGET}
