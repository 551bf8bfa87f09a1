#!/usr/bin/env bash
# Draws the window's button glyphs as 24-bit BMPs into the folder given. The background is
# magenta, the colour the buttons treat as transparent (taken from the bottom-left pixel).
set -euo pipefail
out=${1:?usage: make_glyphs.sh OUTPUT_DIR}
mkdir -p "$out"
bg='#FF00FF'

# Installa: a green arrow down into a grey tray.
convert +antialias -size 24x24 "xc:$bg" -fill '#1E8C1E' -stroke '#0F5A0F' \
  -draw 'polygon 9,2 15,2 15,10 20,10 12,18 4,10 9,10' \
  -fill '#9A9A9A' -stroke '#505050' -draw 'rectangle 2,19 21,22' \
  BMP3:"$out/glyph_installa.bmp"

# Verifica: a green check mark.
convert +antialias -size 24x24 "xc:$bg" -fill none -stroke '#1E8C1E' -strokewidth 4 \
  -draw 'polyline 3,12 9,18 21,5' \
  BMP3:"$out/glyph_verifica.bmp"

# Esci: a red cross in a circle.
convert +antialias -size 24x24 "xc:$bg" -fill '#D03030' -stroke '#801818' -draw 'circle 12,12 12,2' \
  -stroke white -strokewidth 3 -draw 'line 8,8 16,16' -draw 'line 16,8 8,16' \
  BMP3:"$out/glyph_esci.bmp"

# Sfoglia: a yellow folder, 16x16.
convert +antialias -size 16x16 "xc:$bg" -fill '#E8C040' -stroke '#8A6A10' \
  -draw 'polygon 1,3 6,3 7,5 14,5 14,13 1,13' \
  -fill '#F5D870' -draw 'polygon 1,7 14,7 14,13 1,13' \
  BMP3:"$out/glyph_sfoglia.bmp"
