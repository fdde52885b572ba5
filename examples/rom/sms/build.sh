#!/bin/sh
# Converts a picture for the Master System (format=gas) and builds a ROM that
# shows it:
#   build.sh PICTURE.png OUTDIR [converter option=value ...]
# writes OUTDIR/NAME.sms (with the converted files beside it). TILVERT names
# the program (default: tilvert on the PATH). Needs binutils-z80 and a C
# compiler (cc) for the checksum tool.
set -eu
. "$(dirname "$0")/../tools/common.sh"
. "$(dirname "$0")/../tools/sega.sh"
prepare "$@"
shift 2
fits 32 24
# main.s includes the gas text and loads the tiles from tile 1 on: these two
# options come last.
"${TILVERT:-tilvert}" console=sms "$@" format=gas base=1 "$out/picture.png"

z80-unknown-coff-as -I "$out" -o "$out/main.o" "$here/main.s"
z80-unknown-coff-ld -Ttext=0 -o "$out/main.out" "$out/main.o"
z80-unknown-coff-objcopy -O binary "$out/main.out" "$rom.sms"
sega_checksum sms "$rom.sms"
echo "$rom.sms"
