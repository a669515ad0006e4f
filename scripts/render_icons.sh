#!/bin/sh
# Renders every icon PNG from assets/icon.svg and writes the icon group record
# that assets/quillmere.rc embeds. Rerunning gives the same bytes.
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and python3.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
assets=$root/assets
svg=$assets/icon.svg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Fixed sizes and resource ids; quillmere.rc and tests/windows/check_resources.py
# expect these exact ids in this order.
sizes="16 24 32 48 64 256"

# No metadata chunks, so the output does not depend on when or where it ran.
strip="-strip -define png:exclude-chunks=date,time,tIME,tEXt,zTXt,iTXt,gAMA,cHRM,sRGB,iCCP,bKGD,pHYs"

mkdir -p "$assets/win"
for s in $sizes; do
    rsvg-convert -w "$s" -h "$s" "$svg" -o "$tmp/raw-$s.png"
    # PNG32 stops ImageMagick from writing small images as palette PNGs.
    # shellcheck disable=SC2086
    convert "$tmp/raw-$s.png" $strip -define png:color-type=6 -define png:bit-depth=8 \
        "PNG32:$assets/win/icon-$s.png"
done

# The web page icon and the tray icon decode the same 64 px image.
cp "$assets/win/icon-64.png" "$assets/icon.png"

# Touch icon: opaque RGB (iOS fills alpha with black anyway), diamond inset on a
# dark square so the rounded mask the phone applies does not clip its tips.
rsvg-convert -w 140 -h 140 "$svg" -o "$tmp/touch-art.png"
# shellcheck disable=SC2086
convert -size 180x180 xc:'#141010' "$tmp/touch-art.png" -gravity center -composite \
    -alpha off $strip -define png:color-type=2 -define png:bit-depth=8 \
    "PNG24:$assets/apple-touch-icon.png"

# shellcheck disable=SC2086  # one argument per size
python3 - "$assets" $sizes <<'EOF'
import os, struct, sys

assets, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]

def ihdr(path):
    with open(path, "rb") as f:
        head = f.read(33)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        sys.exit(f"render_icons: {path} is not a PNG")
    w, h, depth, ctype = struct.unpack(">IIBB", head[16:26])
    return w, h, depth, ctype

def expect(path, w, h, ctype):
    got = ihdr(path)
    if got != (w, h, 8, ctype):
        sys.exit(f"render_icons: {path} is {got}, wanted {(w, h, 8, ctype)}")

# GRPICONDIR: reserved 0, type 1 (icon), count; then 14-byte entries
# (width, height, colours, reserved, planes, bit count, bytes, id); 0 means 256.
entries = []
for rid, s in enumerate(sizes, start=3):
    path = os.path.join(assets, "win", f"icon-{s}.png")
    expect(path, s, s, 6)
    side = 0 if s == 256 else s
    entries.append(struct.pack("<BBBBHHIH", side, side, 0, 0, 1, 32, os.path.getsize(path), rid))
expect(os.path.join(assets, "icon.png"), 64, 64, 6)
expect(os.path.join(assets, "apple-touch-icon.png"), 180, 180, 2)

with open(os.path.join(assets, "win", "icon-group.bin"), "wb") as f:
    f.write(struct.pack("<HHH", 0, 1, len(entries)) + b"".join(entries))
EOF
