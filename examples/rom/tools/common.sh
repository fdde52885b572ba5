# Shared by the examples' build.sh scripts (sourced, POSIX sh).

# prepare PICTURE OUTDIR: the folders and names the other steps use. The
# picture is copied to OUTDIR/picture.png, so the converted files that the
# ROM sources include are always OUTDIR/picture.*.bin.
prepare() {
    if [ $# -lt 2 ]; then
        echo "usage: $0 PICTURE.png OUTDIR [converter option=value ...]" >&2
        exit 1
    fi
    here=$(cd "$(dirname "$0")" && pwd)
    tools="$here/../tools"
    out=$2
    mkdir -p "$out"
    name=$(basename "$1" .png)
    # The ROM's path without its extension, for the build scripts.
    # shellcheck disable=SC2034
    rom="$out/$name"
    cp "$1" "$out/picture.png"
    # The picture's size in pixels and in whole tiles, from the PNG header
    # (IHDR): the eight bytes of width and height as eight words.
    # shellcheck disable=SC2046
    set -- $(od -An -tu1 -j16 -N8 "$out/picture.png")
    picture_width=$(( $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 ))
    picture_height=$(( $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 ))
    map_width=$(( picture_width / 8 ))
    map_height=$(( picture_height / 8 ))
}

# convert CONSOLE [option=value ...]: the picture as binary files.
convert() {
    console=$1
    shift
    "${TILVERT:-tilvert}" console="$console" format=bin "$@" "$out/picture.png"
}

# fits COLUMNS ROWS: stops unless the map fits the hardware map's size.
fits() {
    if [ "$map_width" -lt 1 ] || [ "$map_height" -lt 1 ] || [ "$map_width" -gt "$1" ] ||
        [ "$map_height" -gt "$2" ]; then
        echo "$0: the picture is ${map_width}x${map_height} tiles; this ROM shows 1x1 to ${1}x${2}" >&2
        exit 1
    fi
}

# romheader gb|gba|snes ROM: the header checksums (tools/romheader.c,
# compiled with CC, default cc).
romheader() {
    ${CC:-cc} -O2 -o "$out/romheader" "$tools/romheader.c"
    "$out/romheader" "$1" "$2"
}

# at_most FILE BYTES WHAT: stops when a converted file holds more than the
# ROM loads.
at_most() {
    if [ "$(wc -c < "$1")" -gt "$2" ]; then
        echo "$0: $(basename "$1") holds more than $3, which this ROM cannot load" >&2
        exit 1
    fi
}

# convert_sheet CONSOLE [option=value ...]: a sprite sheet as binary files
# with its frame table; without sprites=WxH the whole sheet is one frame.
convert_sheet() {
    console=$1
    shift
    case " $* " in
    *" sprites="*) ;;
    *) set -- "$@" sprites="${picture_width}x$picture_height" ;;
    esac
    convert "$console" "$@"
}

# pick_frame: the frame that FRAME names (default 0) as $frame; stops unless
# the frame table (two bytes a frame) holds it.
pick_frame() {
    frame=${FRAME:-0}
    frames=$(( $(wc -c < "$out/picture.frames.bin") / 2 ))
    case $frame in
    ''|*[!0-9]*) frame=-1 ;;
    esac
    if [ "$frame" -lt 0 ] || [ "$frame" -ge "$frames" ]; then
        echo "$0: FRAME=${FRAME:-}: the sheet holds frames 0 to $(( frames - 1 ))" >&2
        exit 1
    fi
}
