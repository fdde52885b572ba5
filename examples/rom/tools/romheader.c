/* Fills in the header fields that a console (or its boot ROM) checks and
 * that an assembler cannot compute, in a ROM image, in place:
 *   romheader gb ROM     Game Boy: the logo at $104, the header checksum at
 *                        $14D and the global checksum at $14E (big-endian)
 *   romheader gba ROM    Game Boy Advance: the complement check at $BD
 *   romheader snes ROM   Super Nintendo (LoROM): the checksum at $7FDE and
 *                        its complement at $7FDC
 * Builds with any C compiler: cc -o romheader romheader.c */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The logo that the Game Boy's boot ROM compares before it starts a game. */
static const unsigned char gb_logo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};

static void fix_gb(unsigned char* rom, long size)
{
    unsigned header = 0, global = 0;
    long i;
    memcpy(rom + 0x104, gb_logo, sizeof gb_logo);
    for (i = 0x134; i <= 0x14C; ++i)
        header = header - rom[i] - 1;
    rom[0x14D] = (unsigned char)header;
    for (i = 0; i < size; ++i)
        if (i != 0x14E && i != 0x14F)
            global += rom[i];
    rom[0x14E] = (unsigned char)(global >> 8);
    rom[0x14F] = (unsigned char)global;
}

static void fix_gba(unsigned char* rom)
{
    unsigned check = 0;
    long i;
    for (i = 0xA0; i <= 0xBC; ++i)
        check -= rom[i];
    rom[0xBD] = (unsigned char)(check - 0x19);
}

/* The sum of every byte; the checksum and its complement add the same
 * 0x1FE whatever their value, so they are set to a pair first. */
static void fix_snes(unsigned char* rom, long size)
{
    unsigned sum = 0;
    long i;
    rom[0x7FDC] = 0xFF, rom[0x7FDD] = 0xFF, rom[0x7FDE] = 0, rom[0x7FDF] = 0;
    for (i = 0; i < size; ++i)
        sum += rom[i];
    sum &= 0xFFFF;
    rom[0x7FDC] = (unsigned char)~sum, rom[0x7FDD] = (unsigned char)(~sum >> 8);
    rom[0x7FDE] = (unsigned char)sum, rom[0x7FDF] = (unsigned char)(sum >> 8);
}

int main(int argc, char** argv)
{
    FILE* file;
    long size;
    unsigned char* rom;
    if (argc != 3 || (strcmp(argv[1], "gb") && strcmp(argv[1], "gba") && strcmp(argv[1], "snes"))) {
        fprintf(stderr, "usage: romheader gb|gba|snes ROM\n");
        return 1;
    }
    file = fopen(argv[2], "r+b");
    /* Every header ends below $150, the SNES one below 32 KiB. */
    if (!file || fseek(file, 0, SEEK_END) ||
        (size = ftell(file)) < (strcmp(argv[1], "snes") ? 0x150 : 0x8000) ||
        fseek(file, 0, SEEK_SET)) {
        fprintf(stderr, "romheader: %s: cannot open, or too short for its header\n", argv[2]);
        return 1;
    }
    rom = malloc((size_t)size);
    if (!rom || fread(rom, 1, (size_t)size, file) != (size_t)size) {
        fprintf(stderr, "romheader: %s: cannot read\n", argv[2]);
        return 1;
    }
    if (!strcmp(argv[1], "gb"))
        fix_gb(rom, size);
    else if (!strcmp(argv[1], "gba"))
        fix_gba(rom);
    else
        fix_snes(rom, size);
    if (fseek(file, 0, SEEK_SET) || fwrite(rom, 1, (size_t)size, file) != (size_t)size ||
        fclose(file)) {
        fprintf(stderr, "romheader: %s: cannot write\n", argv[2]);
        return 1;
    }
    free(rom);
    return 0;
}
