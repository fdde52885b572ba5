#!/bin/sh
# Converts a picture for the PC Engine and builds a HuCard ROM that shows it:
#   build.sh PICTURE.png OUTDIR [converter option=value ...]
# writes OUTDIR/NAME.pce (with the converted files beside it). TILVERT names
# the program (default: tilvert on the PATH). Needs cc65 (ca65, ld65).
set -eu
. "$(dirname "$0")/../tools/common.sh"
prepare "$@"
shift 2
fits 32 28
# main.s loads the tiles at VRAM word $1000, tile number $100: base comes last.
convert pcengine "$@" base=0x100

ca65 --cpu huc6280 --bin-include-dir "$out" -D MAP_WIDTH="$map_width" -D MAP_HEIGHT="$map_height" \
    -o "$out/main.o" "$here/main.s"
ld65 -C "$here/pce.cfg" -o "$rom.pce" "$out/main.o"
echo "$rom.pce"
