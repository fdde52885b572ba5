/*
 * Loads a PNG and flattens it to three bytes a pixel, taking RGBA pixels' first three bytes or
 * looking each index up in the palette; an index outside the palette empties the whole result.
 */
#include "shown_png.h"

#include "png/load.h"

std::vector<uint8_t> read_shown_rgb(const std::string& path, uint32_t* width, uint32_t* height)
{
    load_result loaded = load_png(path.c_str(), true);
    if (!loaded.pic)
        return {};
    const picture& p = *loaded.pic;
    *width = p.width;
    *height = p.height;
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
        // A paletted file loads as indices; an index past the palette shows nothing.
        const uint8_t* colour = p.rgba ? p.rgba.get() + i * 4 : nullptr;
        if (!colour && size_t(p.pixels[i]) * 3 + 3 > p.palette.size())
            return {};
        if (!colour)
            colour = p.palette.data() + size_t(p.pixels[i]) * 3;
        rgb.insert(rgb.end(), colour, colour + 3);
    }
    return rgb;
}
