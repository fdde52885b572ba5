-- Sega Game Gear: the Master System's tiles and map entries, with 12-bit
-- colours stored as 16-bit little-endian words ----BBBBGGGGRRRR.

local C = require("tilvert.converter")

C.define({
	script = "gamegear.lua",
	hardware = "Sega Game Gear",
	-- Sprites (sprites=WxH): SMSlib metasprites; no flips, one palette.
	sprite = {
		convention = "smslib", sprite_sizes = { "8x8", "8x16" }, order = "columns", flips = false,
		colours = 16, lines = 1, tiles = 256, total = 64, line_sprites = 8,
	},
	formats = { "c", "bin", "gas" },
	assembler = "z80-unknown-coff-as",
	dialect = "z80",
	compress = { "aplib", "zx0" },
	options = { C.priority },
	-- The top 4 bits of each channel: no Game Gear converter's rule was
	-- found, so this is inferred.
	layout = C.sms_layout("Game Gear", function(r, g, b)
		return math.floor(r / 16) + math.floor(g / 16) * 16 + math.floor(b / 16) * 256
	end, 2, function(c)
		return C.expand(C.field(c, 0, 4), 4), C.expand(C.field(c, 4, 4), 4), C.expand(C.field(c, 8, 4), 4)
	end),
	notes = {
		"picture: palette indices 0-15 use the background palette, 16-31 the sprite palette",
		"  (map bit 11); colour 0 is drawn, so it counts when a tile's palette is chosen",
		"tiles: 32 bytes, each row planes 0-3; map: one 16-bit entry per cell, row by row:",
		"  tile 0-511, bit 9 H flip, bit 10 V flip, bit 11 palette, bit 12 priority",
		"palette: 16-bit words ----BBBBGGGGRRRR, the top 4 bits of each channel",
		"  (inferred: no Game Gear converter's rule was found); 16 words, or 32 with the sprite palette",
		"the hardware holds 512 tiles (about 448 beside the usual map and sprite table)",
	},
})
