#!/bin/sh
# Converts a sprite sheet for the Game Boy Color and builds a ROM that shows
# one frame of it with hardware sprites:
#   [FRAME=N] build.sh SHEET.png OUTDIR [converter option=value ...]
# writes OUTDIR/NAME.gbc (with the converted files beside it). sprites=WxH
# gives the frame size (default: the whole sheet is one frame);
# sprite_size=8x16 switches to tall sprites; FRAME picks the frame shown
# (default 0). TILVERT names the program (default: tilvert on the PATH).
# Needs binutils-z80 and a C compiler (cc) for the header tool.
set -eu
. "$(dirname "$0")/../tools/common.sh"
prepare "$@"
shift 2
tall=0
case " $* " in
*" sprite_size=8x16 "*) tall=1 ;;
esac
convert_sheet gameboy model=cgb "$@"
at_most "$out/picture.tiles.bin" 8192 "512 tiles"
pick_frame

z80-unknown-coff-as -march=gbz80 -I "$out" --defsym FRAME="$frame" --defsym TALL="$tall" \
    -o "$out/main.o" "$here/main.s"
z80-unknown-coff-ld -T "$here/link.ld" -o "$out/main.out" "$out/main.o"
# A 32 KiB ROM without a memory bank controller.
z80-unknown-coff-objcopy -O binary --pad-to 0x8000 "$out/main.out" "$rom.gbc"
at_most "$rom.gbc" 32768 "32 KiB of ROM"
romheader gb "$rom.gbc"
echo "$rom.gbc"
