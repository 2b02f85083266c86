#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ruduzude in build/, beside its help file.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
cd "$root/build"
exec ./ruduzude
