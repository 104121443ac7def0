#!/bin/bash
# Renders the icon's drawing (vantor-maps-downloader.svg) into the files the packages use, which
# are checked in beside it so that the builds need no drawing tools:
#   vantor-maps-downloader-64.png, -256.png   the Linux menu icon (hicolor theme)
#   vantor-maps-downloader.ico                 the Windows program's icon (16 to 256 pixels)
# Needs rsvg-convert (librsvg2-bin) and icotool (icoutils). Run again after changing the drawing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
name=vantor-maps-downloader
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 24 32 48 64 256; do
    rsvg-convert -w "$size" -h "$size" "$here/$name.svg" -o "$work/$size.png"
done
cp "$work/64.png" "$here/$name-64.png"
cp "$work/256.png" "$here/$name-256.png"
# The small sizes as bitmaps for old shells; 256 as PNG inside the icon, as Windows Vista and later read it.
icotool -c -o "$here/$name.ico" "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" \
    -r "$work/256.png"
icotool -l "$here/$name.ico"
