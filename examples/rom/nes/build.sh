#!/bin/sh
# Converts a picture for the NES and builds a ROM that shows it:
#   build.sh PICTURE.png OUTDIR [converter option=value ...]
# writes OUTDIR/NAME.nes (with the converted files beside it). TILVERT names
# the program (default: tilvert on the PATH). Needs cc65 (ca65, ld65).
set -eu
. "$(dirname "$0")/../tools/common.sh"
prepare "$@"
shift 2
convert nes "$@"
fits 32 30
at_most "$out/picture.tiles.bin" 4096 "256 tiles"

ca65 --bin-include-dir "$out" -D MAP_WIDTH="$map_width" -D MAP_HEIGHT="$map_height" \
    -o "$out/main.o" "$here/main.s"
ld65 -C "$here/nes.cfg" -o "$rom.nes" "$out/main.o"
echo "$rom.nes"
