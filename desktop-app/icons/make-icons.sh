#!/usr/bin/env bash
# Renders icon.svg into the icon files the configuration lists: PNGs of 32, 128 and 256 pixels,
# an ICO with 32, 16, 24, 48, 64 and 256 pixel PNG images in that order, and an ICNS.
# Needs rsvg-convert (librsvg2-bin), png2icns (icnsutils) and python3.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" icon.svg -o "$work/$size.png"
done
cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png
cp "$work/256.png" 128x128@2x.png
png2icns icon.icns "$work/32.png" "$work/128.png" "$work/256.png" >/dev/null

python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
sizes = [32, 16, 24, 48, 64, 256]
images = [open(f"{work}/{size}.png", "rb").read() for size in sizes]
header = struct.pack("<HHH", 0, 1, len(images))
offset = len(header) + 16 * len(images)
entries = b""
for size, data in zip(sizes, images):
    edge = 0 if size == 256 else size  # 0 stands for 256 in an ICO entry
    entries += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open("icon.ico", "wb") as out:
    out.write(header + entries + b"".join(images))
PY
