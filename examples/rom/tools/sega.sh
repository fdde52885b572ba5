# Sourced by the Sega examples' build.sh scripts after common.sh.

# sega_checksum md|sms ROM: the header's checksum (sega_checksum.c).
sega_checksum() {
    if [ ! -x "$out/sega_checksum" ] || [ "$tools/sega_checksum.c" -nt "$out/sega_checksum" ]; then
        ${CC:-cc} -O2 -o "$out/sega_checksum" "$tools/sega_checksum.c"
    fi
    "$out/sega_checksum" "$1" "$2"
}
