// Pinned palettes read from the files pixel editors write: every format
// gives its colours in order, and a damaged file is named with its line.

#include "png_writer.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// An RGBA picture of eight equal rows, 'a' and 'b' each a colour.
png_picture eight_rows_of(const std::string& row)
{
    const uint8_t a[4] = {4, 255, 0, 255}, b[4] = {12, 247, 3, 255};
    png_picture p;
    p.width = uint32_t(row.size());
    p.height = 8;
    p.color_type = 6;
    p.palette.clear();
    for (int y = 0; y < 8; ++y)
        for (char c : row)
            p.indices.insert(p.indices.end(), c == 'a' ? a : b, (c == 'a' ? a : b) + 4);
    return p;
}

// Each palette file type gives its colours in order.
TEST(PaletteFiles, EveryFormatPinsTheSameLine)
{
    temp_dir dir;
    write_file(dir.file("p.gpl"), "GIMP Palette\nName: test\nColumns: 4\n# comment\n"
                                  "  0   0   0\tBackground\n4 255 0 a\n12 247 3 b\n");
    write_file(dir.file("p.pal"), "JASC-PAL\r\n0100\r\n3\r\n0 0 0\r\n4 255 0\r\n12 247 3\r\n");
    std::string act(768, '\0');
    act[3] = 4, act[4] = char(255), act[6] = 12, act[7] = char(247), act[8] = 3;
    write_file(dir.file("p.act"), act + std::string("\x00\x03\xff\xff", 4));
    write_file(dir.file("p.hex"), "000000\n#04ff00\n0cf703\n");
    png_picture pal_png = picture_from_rows({"012"}, 8, 0);
    pal_png.palette = {0, 0, 0, 4, 255, 0, 12, 247, 3};
    write_png(dir.file("p.png"), pal_png);
    // Colours b, a, b: slots 2, 1, 2 of the pinned line.
    write_png(dir.file("pic.png"), eight_rows_of("baabbaab"));
    for (const char* file : {"p.gpl", "p.pal", "p.act", "p.hex", "p.png"}) {
        SCOPED_TRACE(file);
        run_result r = run_tilvert(
            {"console=gba", "format=bin", "palette=" + dir.file(file), dir.file("pic.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string tiles = read_file(dir.file("pic.tiles.bin"));
        ASSERT_EQ(tiles.size(), 32u);
        EXPECT_EQ(uint8_t(tiles[0]), 0x12); // left pixel in the low nibble
        EXPECT_EQ(uint8_t(tiles[1]), 0x21);
        EXPECT_EQ(read_file(dir.file("pic.pal.bin")).substr(0, 6),
                  std::string("\0\0\xe0\x03\xc1\x03", 6));
    }
    write_file(dir.file("bad.gpl"), "GIMP Palette\n1 2\n");
    run_result r =
        run_tilvert({"console=gba", "palette=" + dir.file("bad.gpl"), dir.file("pic.png")});
    EXPECT_EQ(r.err, dir.file("pic.png") + ": " + dir.file("bad.gpl") +
                         ": line 2: expected red, green and blue from 0 to 255\n");
    EXPECT_EQ(r.status, 1);
}

} // namespace
