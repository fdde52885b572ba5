/* Writes the checksum of a Sega ROM into its header:
 *   sega_checksum md ROM   the 16-bit sum of the big-endian words from $200 to
 *                          the end, at $18E (emulators and some games check it)
 *   sega_checksum sms ROM  the 16-bit sum of the bytes that the "TMR SEGA"
 *                          header at $7FF0 covers, at $7FFA little-endian (the
 *                          export Master System BIOS boots only a ROM whose
 *                          checksum matches)
 * The ROM is rewritten in place. Exit status 1 with a message on failure. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char* read_rom(const char* path, long* size)
{
    FILE* f = fopen(path, "rb");
    if (!f) {
        perror(path);
        return NULL;
    }
    unsigned char* rom = NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0 &&
        (rom = malloc((size_t)*size)) && fread(rom, 1, (size_t)*size, f) != (size_t)*size) {
        free(rom);
        rom = NULL;
    }
    fclose(f);
    if (!rom)
        fprintf(stderr, "%s: cannot read\n", path);
    return rom;
}

static int md_checksum(unsigned char* rom, long size)
{
    if (size < 0x200) {
        fprintf(stderr, "a Mega Drive ROM holds at least its header, $200 bytes\n");
        return 0;
    }
    unsigned sum = 0;
    for (long i = 0x200; i + 1 < size; i += 2)
        sum += (unsigned)(rom[i] << 8 | rom[i + 1]);
    rom[0x18E] = (unsigned char)(sum >> 8);
    rom[0x18F] = (unsigned char)sum;
    return 1;
}

/* The header's last nibble tells how much of the ROM the checksum covers; the
 * header itself never counts. */
static int sms_checksum(unsigned char* rom, long size)
{
    /* By the size code: 8 and 16 KiB ROMs keep the header lower down. */
    static const long sizes[16] = {
        [0x0] = 0x40000, [0x1] = 0x80000, [0x2] = 0x100000, [0xC] = 0x8000,
        [0xD] = 0xC000,  [0xE] = 0x10000, [0xF] = 0x20000,
    };
    if (size < 0x8000 || memcmp(rom + 0x7FF0, "TMR SEGA", 8) != 0) {
        fprintf(stderr, "no \"TMR SEGA\" header at $7FF0\n");
        return 0;
    }
    long covered = sizes[rom[0x7FFF] & 0xF];
    if (covered == 0 || covered > size) {
        fprintf(stderr, "the header's size code %X is not one of 32 KiB or more within the ROM\n",
                rom[0x7FFF] & 0xF);
        return 0;
    }
    unsigned sum = 0;
    for (long i = 0; i < covered; ++i)
        if (i < 0x7FF0 || i >= 0x8000)
            sum += rom[i];
    rom[0x7FFA] = (unsigned char)sum;
    rom[0x7FFB] = (unsigned char)(sum >> 8);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 3 || (strcmp(argv[1], "md") != 0 && strcmp(argv[1], "sms") != 0)) {
        fprintf(stderr, "usage: sega_checksum md|sms ROM\n");
        return 1;
    }
    long size = 0;
    unsigned char* rom = read_rom(argv[2], &size);
    if (!rom)
        return 1;
    int ok = strcmp(argv[1], "md") == 0 ? md_checksum(rom, size) : sms_checksum(rom, size);
    if (ok) {
        FILE* f = fopen(argv[2], "wb");
        int written = f && fwrite(rom, 1, (size_t)size, f) == (size_t)size;
        if (f && fclose(f) != 0)
            written = 0;
        if (!written) {
            perror(argv[2]);
            ok = 0;
        }
    }
    free(rom);
    return ok ? 0 : 1;
}
