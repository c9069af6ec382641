#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks that the programs, the desktop entry and the icons land
# where a freedesktop desktop looks for them. Usage: check-install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for file in bin/tolvane bin/tolvane-cli share/applications/tolvane.desktop \
            share/icons/hicolor/16x16/apps/tolvane.png share/icons/hicolor/128x128/apps/tolvane.png; do
    if [[ ! -s $prefix/$file ]]; then
        echo "not installed: $file"
        status=1
    fi
done
for program in tolvane tolvane-cli; do
    [[ -x $prefix/bin/$program ]] || { echo "not executable: bin/$program"; status=1; }
done

desktop=$prefix/share/applications/tolvane.desktop
if [[ -f $desktop ]]; then
    grep -qx 'Exec=tolvane' "$desktop" || { echo "the desktop entry does not start tolvane"; status=1; }
    grep -qx 'Icon=tolvane' "$desktop" || { echo "the desktop entry does not name the icon"; status=1; }
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$desktop" || status=1
    fi
fi
for size in 16 128; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/tolvane.png
    [[ -f $icon ]] || continue
    # PNG header: width and height as big-endian numbers at bytes 16 and 20.
    read -r width height < <(od -An -tu1 -j16 -N8 "$icon" |
                             awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [[ $width == "$size" && $height == "$size" ]] || { echo "icon ${size}: is ${width}x${height}"; status=1; }
done
[[ $status == 0 ]] && echo "install ok"
exit $status
