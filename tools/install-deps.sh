#!/usr/bin/env bash
# Installs the Debian packages that building (`program`), or building,
# testing and benchmarking (`all`, the default) need. Only what is missing is
# installed; apt-get runs through sudo when not root.
set -euo pipefail

program_packages=(
    cmake make g++ pkg-config
    liblua5.1-0-dev libpng-dev zlib1g-dev libdeflate-dev
)

packages=(
    "${program_packages[@]}"
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    binutils-m68k-linux-gnu gcc
    binutils-z80 binutils-arm-none-eabi cc65
    hyperfine time valgrind
    # groff checks that the manual page renders without warnings.
    groff-base
    # The ROM tests' emulators: Mednafen (Mega Drive, Master System, Game
    # Gear) and the PC Engine's libretro core.
    mednafen libretro-beetle-pce-fast
    # ... and the libretro cores of the Nintendo ROMs: mGBA (GBA, Game Boy,
    # Color), Gambatte (Game Boy, Color), Nestopia (NES), bsnes-mercury (SNES).
    libretro-mgba libretro-gambatte libretro-nestopia libretro-bsnes-mercury-accuracy
)

if [ "${1:-all}" = program ]; then
    packages=("${program_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
