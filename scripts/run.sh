#!/usr/bin/env bash
# Installs what is missing, builds what "cmake --install build" installs (both programs, icons,
# manual pages; not the tests, fuzz targets or benchmark: the test command builds those), and
# starts Ruduzude in build/, beside its help file.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_TARGET="ruduzude ruduzude-service theme_icons compressed_docs" "$root/scripts/setup.sh"
cd "$root/build"
exec ./ruduzude
