#!/bin/sh
# Converts a picture for the Super Nintendo and builds a ROM that shows it:
#   build.sh PICTURE.png OUTDIR [converter option=value ...]
# writes OUTDIR/NAME.sfc (with the converted files beside it); bpp=2 among
# the options builds the 2-bit version. TILVERT names the program (default:
# tilvert on the PATH). Needs cc65 (ca65, ld65) and a C compiler (cc) for
# the header tool.
set -eu
. "$(dirname "$0")/../tools/common.sh"
prepare "$@"
shift 2
bpp=4
for option in "$@"; do
    case $option in bpp=*) bpp=${option#bpp=} ;; esac
done
convert snes "$@"
fits 32 32
at_most "$out/picture.tiles.bin" 32768 "1024 tiles"

ca65 --cpu 65816 --bin-include-dir "$out" -D BPP="$bpp" -D MAP_WIDTH="$map_width" \
    -D MAP_HEIGHT="$map_height" -o "$out/main.o" "$here/main.s"
ld65 -C "$here/snes.cfg" -o "$rom.sfc" "$out/main.o"
romheader snes "$rom.sfc"
echo "$rom.sfc"
