#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that every file is there and that
# the menu entry is valid.
#   install_check.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

missing=0
for f in bin/ruduzude \
         share/ruduzude/Vedorivid.txt \
         share/applications/ruduzude.desktop \
         share/icons/hicolor/16x16/apps/ruduzude.png \
         share/icons/hicolor/32x32/apps/ruduzude.png \
         share/icons/hicolor/scalable/apps/ruduzude.svg \
         share/doc/ruduzude/README.Debian; do
    if [ ! -s "$prefix/$f" ]; then
        echo "missing: $f"
        missing=1
    fi
done
[ -x "$prefix/bin/ruduzude" ] || { echo "not executable: bin/ruduzude"; missing=1; }
desktop-file-validate "$prefix/share/applications/ruduzude.desktop"
grep -q "^Path=.*/share/ruduzude$" "$prefix/share/applications/ruduzude.desktop" ||
    { echo "the menu entry does not start in the help file's folder"; missing=1; }
exit $missing
