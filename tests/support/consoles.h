// Facts of the consoles the converters write backgrounds for, as the
// hardware (and the README) give them, defined once for every test: pixel
// depth, tile size, palette lines and their colours, flips, colour 0, and
// the rule that turns an 8-bit channel into the hardware's level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How a console stores an 8-bit colour channel.
enum class colour_rule {
    top_5_bits,          // SNES, GBA, Game Boy Color: c >> 3
    top_4_bits,          // Game Gear: c >> 4
    top_3_bits,          // megadrive-bin, PC Engine: c >> 5
    rounded_down_3_bits, // the built-in megadrive: c x 7 / 255
    nearest_of_4_levels, // Master System, as smslib: (c + 42.5) / 85
    dmg_shade,           // Game Boy: one grey shade per colour
    nes_fixed,           // NES: no colours written
};

struct console_facts {
    std::string name;                 // "sms", "gameboy_cgb", "snes_2bpp", ...
    std::string converter;            // its console= name
    std::vector<std::string> options; // what selects this mode
    int bits_per_pixel;
    int tile_bytes;        // of an 8x8 background tile
    int colours;           // per palette line
    int lines;             // palette lines a map entry (or NES area) selects
    bool flips;            // the map has flip bits
    bool transparent_zero; // colour 0 of every line shows entry 0, the backdrop
    colour_rule colour;
};

// The facts of a console mode by name; throws for a name not in the table.
const console_facts& console(const std::string& name);

// The hardware's level of an 8-bit channel under a channel rule.
int channel_level(colour_rule rule, int c);

// A channel as the hardware shows it: its level widened back to 8 bits by
// repeating its bits, as emulators and the previews do.
uint8_t shown_channel(colour_rule rule, int c);
