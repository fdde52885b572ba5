#!/bin/sh
# Converts a picture with the built-in Mega Drive converter (format=gas) and
# builds a ROM that shows it:
#   build.sh PICTURE.png OUTDIR [converter option=value ...]
# writes OUTDIR/NAME.md (with the converted files beside it). TILVERT names
# the program (default: tilvert on the PATH). Needs binutils-m68k-linux-gnu
# and a C compiler (cc) for the checksum tool.
set -eu
. "$(dirname "$0")/../tools/common.sh"
. "$(dirname "$0")/../tools/sega.sh"
prepare "$@"
shift 2
fits 40 28
# The ROM needs the gas text and its map: these two options come last.
"${TILVERT:-tilvert}" console=megadrive "$@" format=gas optimize=yes "$out/picture.png"

as="m68k-linux-gnu-as -m68000 --defsym MAP_WIDTH=$map_width --defsym MAP_HEIGHT=$map_height"
$as -o "$out/main.o" "$here/main.s"
$as -I "$out" -o "$out/data.o" "$here/data.s"
m68k-linux-gnu-ld -T "$here/link.ld" -o "$out/main.elf" "$out/main.o" "$out/data.o"
m68k-linux-gnu-objcopy -O binary "$out/main.elf" "$rom.md"
sega_checksum md "$rom.md"
echo "$rom.md"
