#!/usr/bin/env bash
# Runs one fuzz target for a while, seeded with the inputs kept in
# tests/corpus/TARGET/ and, for the pictures, the PNG suite and the examples.
#
# Usage: fuzz/run.sh BUILD_DIR TARGET SECONDS [libFuzzer flags...]
# The growing corpus and any crashing input stay in BUILD_DIR/fuzz-work/TARGET/.
set -euo pipefail

build=$1 target=$2 seconds=$3
shift 3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$build/fuzz-work/$target
mkdir -p "$work/corpus" "$work/seeds" "$work/artifacts"

pictures=("$source_dir"/examples/*.png "$source_dir"/tests/pngsuite/*.png)
case $target in
load_png)
    cp "${pictures[@]}" "$work/seeds/"
    ;;
convert)
    # Each picture behind a few parameter choices: tile side, format and
    # merging; bits and count for get_palette.
    for picture in "${pictures[@]}"; do
        base=$(basename "$picture" .png)
        for params in '\006\003\020' '\041\010\004' '\120\000\377' '\002\011\001'; do
            { printf "$params"; cat "$picture"; } > "$work/seeds/$base-${params//\\/}"
        done
    done
    ;;
esac
cp "$source_dir/tests/corpus/$target"/* "$work/seeds/" 2>/dev/null || true

# The RSS limit is the real guard against runaway memory; a single large
# allocation is allowed, since the loader asks for the whole pixel block at
# once and must fail cleanly when it is refused.
dict=()
case $target in load_png | convert) dict=(-dict="$source_dir/fuzz/png.dict") ;; esac
exec "$build/fuzz/fuzz_$target" "$work/corpus" "$work/seeds" "${dict[@]}" \
    -max_total_time="$seconds" -rss_limit_mb=2560 -malloc_limit_mb=1048576 \
    -timeout=30 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$@"
