/*
 * Holds the table of console modes and converts 8-bit colour channels to hardware levels and back.
 * console() searches a table built once, on first use. shown_channel() starts from
 * channel_level(), so both throw for the Game Boy shade and NES rules.
 */
#include "consoles.h"

#include <stdexcept>

namespace {

const std::vector<console_facts>& all_consoles()
{
    // Fields in declaration order: name, converter name, options, bits per pixel, tile bytes,
    // colours per line, lines, flips, transparent colour 0, channel rule.
    static const std::vector<console_facts> all = {
        {"megadrive", "megadrive", {}, 4, 32, 16, 1, true, true, colour_rule::rounded_down_3_bits},
        {"megadrive_bin", "megadrive-bin", {}, 4, 32, 16, 4, true, true, colour_rule::top_3_bits},
        {"sms", "sms", {}, 4, 32, 16, 2, true, false, colour_rule::nearest_of_4_levels},
        {"gamegear", "gamegear", {}, 4, 32, 16, 2, true, false, colour_rule::top_4_bits},
        {"gameboy_dmg",
         "gameboy",
         {"model=dmg"},
         2,
         16,
         4,
         1,
         false,
         false,
         colour_rule::dmg_shade},
        {"gameboy_cgb",
         "gameboy",
         {"model=cgb"},
         2,
         16,
         4,
         8,
         true,
         false,
         colour_rule::top_5_bits},
        {"nes", "nes", {}, 2, 16, 4, 4, false, true, colour_rule::nes_fixed},
        {"snes_4bpp", "snes", {"bpp=4"}, 4, 32, 16, 8, true, true, colour_rule::top_5_bits},
        {"snes_2bpp", "snes", {"bpp=2"}, 2, 16, 4, 8, true, true, colour_rule::top_5_bits},
        {"gba", "gba", {}, 4, 32, 16, 16, true, true, colour_rule::top_5_bits},
        {"pcengine", "pcengine", {}, 4, 32, 16, 16, false, true, colour_rule::top_3_bits},
    };
    return all;
}

} // namespace

const console_facts& console(const std::string& name)
{
    // Matches the mode name, not the converter name: "gameboy_cgb" is found, "gameboy" throws.
    for (const console_facts& c : all_consoles())
        if (c.name == name)
            return c;
    throw std::invalid_argument("no console " + name);
}

int channel_level(colour_rule rule, int c)
{
    switch (rule) {
    // For example, c = 200 gives level 25.
    case colour_rule::top_5_bits: return c >> 3;
    case colour_rule::top_4_bits: return c >> 4;
    case colour_rule::top_3_bits: return c >> 5;
    // For example, c = 255 gives 7 and c = 36 gives 0, because the division truncates.
    case colour_rule::rounded_down_3_bits: return c * 7 / 255;
    // Rounds c / 85 to the nearest level 0..3: c = 200 gives 485 / 170 = 2, and c = 42 gives 169 /
    // 170 = 0.
    case colour_rule::nearest_of_4_levels: return (2 * c + 85) / 170;
    case colour_rule::dmg_shade:
    case colour_rule::nes_fixed: break;
    }
    // Reached only for the two rules that have no per-channel level.
    throw std::invalid_argument("the colour rule has no channel level");
}

uint8_t shown_channel(colour_rule rule, int c)
{
    const int v = channel_level(rule, c);
    switch (rule) {
    case colour_rule::top_5_bits: return uint8_t(v << 3 | v >> 2);
    case colour_rule::top_4_bits: return uint8_t(v * 17);
    case colour_rule::nearest_of_4_levels: return uint8_t(v * 85);
    // The two 3-bit rules land here. Level 7 widens to 224 | 28 | 3 = 255, and level 0 stays 0. By
    // the same idea, top_5_bits level 25 shows as 200 | 6 = 206.
    default: return uint8_t(v << 5 | v << 2 | v >> 1);
    }
}
