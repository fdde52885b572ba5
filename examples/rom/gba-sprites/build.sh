#!/bin/sh
# Converts a sprite sheet for the Game Boy Advance and builds a ROM that
# shows one frame of it with hardware sprites:
#   [FRAME=N] build.sh SHEET.png OUTDIR [converter option=value ...]
# writes OUTDIR/NAME.gba (with the converted files beside it). sprites=WxH
# gives the frame size (default: the whole sheet is one frame); FRAME picks
# the frame shown (default 0). TILVERT names the program (default: tilvert on
# the PATH). Needs binutils-arm-none-eabi and a C compiler (cc) for the
# header tool.
set -eu
. "$(dirname "$0")/../tools/common.sh"
prepare "$@"
shift 2
convert_sheet gba "$@"
at_most "$out/picture.tiles.bin" 32768 "1024 tiles"
pick_frame

arm-none-eabi-as -I "$out" --defsym FRAME="$frame" -o "$out/main.o" "$here/main.s"
arm-none-eabi-ld -Ttext 0x08000000 -e _start -o "$out/main.elf" "$out/main.o"
arm-none-eabi-objcopy -O binary "$out/main.elf" "$rom.gba"
romheader gba "$rom.gba"
echo "$rom.gba"
