#!/bin/sh
# Converts a picture for the Game Boy (DMG) and builds a ROM that shows it:
#   build.sh PICTURE.png OUTDIR [converter option=value ...]
# writes OUTDIR/NAME.gb (with the converted files beside it). TILVERT names
# the program (default: tilvert on the PATH). Needs binutils-z80 and a C
# compiler (cc) for the header tool.
set -eu
. "$(dirname "$0")/../tools/common.sh"
prepare "$@"
shift 2
convert gameboy model=dmg "$@"
fits 32 32
at_most "$out/picture.tiles.bin" 4096 "256 tiles"

z80-unknown-coff-as -march=gbz80 -I "$out" --defsym MAP_WIDTH="$map_width" \
    --defsym MAP_HEIGHT="$map_height" -o "$out/main.o" "$here/main.s"
z80-unknown-coff-ld -T "$here/link.ld" -o "$out/main.out" "$out/main.o"
# A 32 KiB ROM without a memory bank controller.
z80-unknown-coff-objcopy -O binary --pad-to 0x8000 "$out/main.out" "$rom.gb"
romheader gb "$rom.gb"
echo "$rom.gb"
