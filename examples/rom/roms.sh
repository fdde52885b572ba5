#!/bin/sh
# Converts a picture for every console in this folder and builds its ROM:
#   roms.sh PICTURE.png OUTDIR
# runs each DIR/build.sh with OUTDIR/DIR as its folder, so the ROMs land in
# OUTDIR/*/NAME.*. TILVERT names the program (default: tilvert on the PATH).
set -eu
if [ $# -ne 2 ]; then
    echo "usage: $0 PICTURE.png OUTDIR" >&2
    exit 1
fi
here=$(cd "$(dirname "$0")" && pwd)
for script in "$here"/*/build.sh; do
    dir=$(basename "$(dirname "$script")")
    echo "== $dir"
    sh "$script" "$1" "$2/$dir"
done
