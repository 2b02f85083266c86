#!/usr/bin/env bash
# Installs what is missing, builds the program alone (not the tests, fuzz targets or
# benchmark: the test command builds those), and starts Ruduzude in build/, beside its help file.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_TARGET=ruduzude "$root/scripts/setup.sh"
cd "$root/build"
exec ./ruduzude
