#!/bin/sh
# Converts a picture for the Game Boy Advance and builds a ROM that shows it:
#   build.sh PICTURE.png OUTDIR [converter option=value ...]
# writes OUTDIR/NAME.gba (with the converted files beside it). TILVERT names
# the program (default: tilvert on the PATH). Needs binutils-arm-none-eabi
# and a C compiler (cc) for the header tool.
set -eu
. "$(dirname "$0")/../tools/common.sh"
prepare "$@"
shift 2
convert gba "$@"
fits 32 32

arm-none-eabi-as -I "$out" --defsym MAP_WIDTH="$map_width" --defsym MAP_HEIGHT="$map_height" \
    -o "$out/main.o" "$here/main.s"
arm-none-eabi-ld -Ttext 0x08000000 -e _start -o "$out/main.elf" "$out/main.o"
arm-none-eabi-objcopy -O binary "$out/main.elf" "$rom.gba"
romheader gba "$rom.gba"
echo "$rom.gba"
