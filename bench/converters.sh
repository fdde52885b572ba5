#!/usr/bin/env bash
# Runs the eight converter scripts of converters/ and the built-in
# console=megadrive side by side on the same generated pictures: 1024x1024
# pixels of unique tiles (random pixels, 16 colours) and a 2048x2048 level
# (64 patterns, mirrored at random, one cell in 32 random). Each script runs
# with its default options (C text, binary for megadrive-bin.lua) and with
# format=bin where it has one; the built-in writes its C header. Reports the
# best and the mean wall time, the mean CPU time (user and system), its ratio
# to the built-in's measured in the same run, and the peak memory, then
# checks the target: at 1024x1024 unique, every script run within 2x of the
# built-in's CPU time. Times are checked as CPU time, as in bench/megadrive.sh.
#
# Then the cost of preview=: each built-in converter (console=NAME) on the
# 1024x1024 unique picture with and without preview=, checked against the
# target that the preview adds at most 50% to the conversion's CPU time.
#
# The Game Boy's default model reads the 16 colours modulo 4 and warns once.
# rgbgfx, which the Game Boy job could be compared with, is not packaged in
# Debian 12, so it is not run here.
#
# Usage: bench/converters.sh [BUILD_DIR]     (default: build)
# Needs hyperfine and GNU time (/usr/bin/time), both from tools/install-deps.sh,
# and a build with bench/ (configured when libbenchmark-dev is found).
set -euo pipefail

build=${1:-build}
tilvert=$build/tilvert
make_picture=$build/bench/make_picture
scripts_dir=$(cd "$(dirname "$0")/../converters" && pwd)
for program in "$tilvert" "$make_picture"; do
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

scripts=(gameboy gamegear gba megadrive-bin nes pcengine sms snes)
declare -A runs=([1024x1024]=10 [2048x2048]=5)
declare -A kinds=([1024x1024]=unique [2048x2048]=repeated)
missed=0

# Peak resident memory of one run, in MiB.
peak_mib() {
    /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>&1
    awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/time"
}

check() { # description, measured, limit
    if awk -v m="$2" -v l="$3" 'BEGIN { exit !(m <= l) }'; then
        printf '  target met: %s %s <= %s\n' "$1" "$2" "$3"
    else
        printf '  TARGET MISSED: %s %s > %s\n' "$1" "$2" "$3"
        missed=1
    fi
}

printf '%-10s %-9s %-22s %9s %9s %9s %9s %9s\n' size kind converter \
    "best ms" "mean ms" "cpu ms" "x built-in" "peak MiB"
for size in 1024x1024 2048x2048; do
    kind=${kinds[$size]}
    picture=$work/$kind-$size.png
    "$make_picture" "${size%x*}" "${size#*x}" "$kind" "$picture"
    names=(built-in)
    commands=("$tilvert console=megadrive $picture")
    for script in "${scripts[@]}"; do
        names+=("$script.lua")
        commands+=("$tilvert $scripts_dir/$script.lua $picture")
        if [ "$script" != megadrive-bin ]; then
            names+=("$script.lua bin")
            commands+=("$tilvert $scripts_dir/$script.lua format=bin $picture")
        fi
    done
    hyperfine -N --style none --warmup 1 --runs "${runs[$size]}" \
        --export-csv "$work/times.csv" "${commands[@]}" >/dev/null 2>&1

    # CSV rows follow the command order: the built-in first.
    mapfile -t means < <(awk -F, 'NR > 1 { print $2 * 1000 }' "$work/times.csv")
    mapfile -t bests < <(awk -F, 'NR > 1 { print $7 * 1000 }' "$work/times.csv")
    mapfile -t cpus < <(awk -F, 'NR > 1 { print ($5 + $6) * 1000 }' "$work/times.csv")
    for i in "${!names[@]}"; do
        # shellcheck disable=SC2086 # the command is split into its words on purpose
        peak=$(peak_mib ${commands[$i]})
        ratio=$(awk -v t="${cpus[$i]}" -v f="${cpus[0]}" 'BEGIN { printf "%.2f", t / f }')
        printf '%-10s %-9s %-22s %9.1f %9.1f %9.1f %9s %9s\n' "$size" "$kind" "${names[$i]}" \
            "${bests[$i]}" "${means[$i]}" "${cpus[$i]}" "$ratio" "$peak"
        if [ "$i" -gt 0 ] && [ "$size" = 1024x1024 ]; then
            check "${names[$i]} cpu time ratio" "$ratio" 2
        fi
    done
done
# The preview's cost: every built-in, megadrive too, with and without preview=.
picture=$work/unique-1024x1024.png
printf '\n%-14s %12s %12s %9s\n' converter "cpu ms" "preview ms" ratio
for script in megadrive "${scripts[@]}"; do
    hyperfine -N --style none --warmup 1 --runs 10 --export-csv "$work/preview.csv" \
        "$tilvert console=$script $picture" \
        "$tilvert console=$script preview=$work/preview.png $picture" >/dev/null 2>&1
    mapfile -t cpus < <(awk -F, 'NR > 1 { print ($5 + $6) * 1000 }' "$work/preview.csv")
    ratio=$(awk -v p="${cpus[1]}" -v b="${cpus[0]}" 'BEGIN { printf "%.2f", p / b }')
    printf '%-14s %12.1f %12.1f %9s\n' "$script" "${cpus[0]}" "${cpus[1]}" "$ratio"
    check "$script preview cpu time ratio" "$ratio" 1.5
done
exit "$missed"
