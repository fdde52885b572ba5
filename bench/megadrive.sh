#!/usr/bin/env bash
# Times `tilvert console=megadrive` in its three formats against decode_tiles,
# the decode-only floor (libpng row by row plus the four CRC-32 values of
# every 8x8 tile), on generated pictures of mostly unique and mostly repeated
# tiles. Reports the best and the mean wall time, the mean CPU time (user and
# system), their ratios to the floor's measured in the same run, and the peak
# memory, then checks:
#   320x224:   at most 3x the floor's time;
#   4096x4096: at most 5x the floor's time and at most 100 MiB.
# Times are checked as CPU time: both programs run on one thread, so it is
# their wall time on an idle machine, and on a machine shared with other work
# it leaves out the waits for a core that wall time takes in.
#
# Usage: bench/megadrive.sh [BUILD_DIR]     (default: build)
# Needs hyperfine and GNU time (/usr/bin/time), both from tools/install-deps.sh,
# and a build with bench/ (configured when libbenchmark-dev is found).
set -euo pipefail

build=${1:-build}
tilvert=$build/tilvert
make_picture=$build/bench/make_picture
decode=$build/bench/decode_tiles
for program in "$tilvert" "$make_picture" "$decode"; do
    if [ ! -x "$program" ]; then
        echo "missing $program: build first (cmake -S . -B $build && cmake --build $build)" >&2
        exit 2
    fi
done
for tool in hyperfine /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run tools/install-deps.sh" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs per command: small pictures need many runs for a stable mean.
declare -A runs=([320x224]=40 [1024x1024]=10 [4096x4096]=5)
formats=(h gas asm)
missed=0

# Peak resident memory of one run, in MiB.
peak_mib() {
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1
    awk '{ printf "%.1f", $1 / 1024 }' "$work/rss"
}

check() { # description, measured, limit
    if awk -v m="$2" -v l="$3" 'BEGIN { exit !(m <= l) }'; then
        printf '  target met: %s %s <= %s\n' "$1" "$2" "$3"
    else
        printf '  TARGET MISSED: %s %s > %s\n' "$1" "$2" "$3"
        missed=1
    fi
}

printf '%-10s %-9s %-8s %9s %9s %8s %9s %8s %9s\n' size kind program \
    "best ms" "mean ms" "x floor" "cpu ms" "x floor" "peak MiB"
for size in 320x224 1024x1024 4096x4096; do
    for kind in unique repeated; do
        picture=$work/$kind-$size.png
        "$make_picture" "${size%x*}" "${size#*x}" "$kind" "$picture"
        commands=("$decode $picture")
        for format in "${formats[@]}"; do
            commands+=("$tilvert console=megadrive format=$format $picture")
        done
        hyperfine -N --style none --warmup 1 --runs "${runs[$size]}" \
            --export-csv "$work/times.csv" "${commands[@]}" >/dev/null 2>&1

        # CSV rows follow the command order: the floor first.
        mapfile -t means < <(awk -F, 'NR > 1 { print $2 * 1000 }' "$work/times.csv")
        mapfile -t bests < <(awk -F, 'NR > 1 { print $7 * 1000 }' "$work/times.csv")
        mapfile -t cpus < <(awk -F, 'NR > 1 { print ($5 + $6) * 1000 }' "$work/times.csv")
        names=(decode "${formats[@]}")
        for i in "${!names[@]}"; do
            # shellcheck disable=SC2086 # the command is split into its words on purpose
            peak=$(peak_mib ${commands[$i]})
            wall_ratio=$(awk -v t="${bests[$i]}" -v f="${bests[0]}" 'BEGIN { printf "%.2f", t / f }')
            ratio=$(awk -v t="${cpus[$i]}" -v f="${cpus[0]}" 'BEGIN { printf "%.2f", t / f }')
            printf '%-10s %-9s %-8s %9.1f %9.1f %8s %9.1f %8s %9s\n' "$size" "$kind" \
                "${names[$i]}" "${bests[$i]}" "${means[$i]}" "$wall_ratio" "${cpus[$i]}" "$ratio" \
                "$peak"
            [ "$i" -eq 0 ] && continue
            case $size in
            320x224) check "$kind ${names[$i]} cpu time ratio" "$ratio" 3 ;;
            4096x4096)
                check "$kind ${names[$i]} cpu time ratio" "$ratio" 5
                check "$kind ${names[$i]} peak MiB" "$peak" 100
                ;;
            esac
        done
    done
done
exit "$missed"
