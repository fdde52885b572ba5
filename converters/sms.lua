-- Sega Master System: 8x8 tiles at 4 bits per pixel, the four bit planes of
-- each row in turn; 16-bit little-endian map entries with flip, palette and
-- priority bits; one --BBGGRR byte per colour.

local C = require("tilvert.converter")

-- Each channel to the nearest of the levels 0, 85, 170 and 255, as smslib
-- rounds: (c + 42.5) / 85.
local function level(c)
	return math.floor((2 * c + 85) / 170)
end

C.define({
	script = "sms.lua",
	hardware = "Sega Master System",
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
	layout = C.sms_layout("Master System", function(r, g, b)
		return level(r) + level(g) * 4 + level(b) * 16
	end, 1, function(c)
		return C.expand(C.field(c, 0, 2), 2), C.expand(C.field(c, 2, 2), 2), C.expand(C.field(c, 4, 2), 2)
	end),
	notes = {
		"picture: palette indices 0-15 use the background palette, 16-31 the sprite palette",
		"  (map bit 11); colour 0 is drawn, so it counts when a tile's palette is chosen",
		"tiles: 32 bytes, each row planes 0-3; map: one 16-bit entry per cell, row by row:",
		"  tile 0-511, bit 9 H flip, bit 10 V flip, bit 11 palette, bit 12 priority",
		"palette: one byte per colour, %00BBGGRR, each channel the nearest of 0/85/170/255;",
		"  16 bytes, or 32 when the sprite palette is used",
		"the hardware holds 512 tiles (about 448 beside the usual map and sprite table)",
	},
})
