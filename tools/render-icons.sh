#!/usr/bin/env bash
# Renders the application icon's PNG sizes from data/icons/paperlark.svg (needs
# rsvg-convert, Debian package librsvg2-bin). The PNGs are committed, so building
# needs nothing of this; run it again after changing the SVG.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$root/data/icons/paperlark.svg" \
    -o "$root/data/icons/paperlark-$size.png"
done
