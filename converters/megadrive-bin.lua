-- Mega Drive, binary: the built-in converter's tiles, with map words that
-- also carry a palette line and priority, a base tile index, and up to four
-- palette lines; every word big-endian as the VDP reads it.

local C = require("tilvert.converter")

C.define({
	script = "megadrive-bin.lua",
	hardware = "Mega Drive",
	formats = { "bin" },
	options = { C.priority },
	layout = {
		name = "Mega Drive",
		colours = 16,
		lines = 4,
		flips = true,
		encode = C.packed(false),
		indices = 2048,
		limit = 2048,
		big_endian = true,
		-- CRAM words 0000BBB0GGG0RRR0: the top 3 bits of each channel, as SGDK's
		-- RGB24_TO_VDPCOLOR keeps them.
		colour = function(r, g, b)
			return math.floor(r / 32) * 2 + math.floor(g / 32) * 32 + math.floor(b / 32) * 512
		end,
		colour_size = 2,
		expand = function(c)
			return C.expand(C.field(c, 1, 3), 3), C.expand(C.field(c, 5, 3), 3), C.expand(C.field(c, 9, 3), 3)
		end,
		sections = function(pic, settings, layout)
			local priority = settings.priority == "yes" and 0x8000 or 0
			return {
				C.map_section(pic, settings, layout, 2,
					{ hflip = 0x800, vflip = 0x1000, line = 0x2000, add = priority }),
				C.palette_section(pic, layout),
			}
		end,
	},
	notes = {
		"picture: index bits 0-3 are the colour, bits 4-5 the palette line (0-3); colour 0",
		"  is transparent, so it does not count when a tile's palette line is chosen",
		"tiles: 32 bytes, 4 per row, left pixel in the high nibble",
		"map: one 16-bit big-endian word per cell, row by row: tile 0-2047, bit 11 H flip,",
		"  bit 12 V flip, bits 13-14 palette line, bit 15 priority",
		"palette: 16 CRAM words 0000BBB0GGG0RRR0 per line used (up to 4), big-endian,",
		"  each channel's top 3 bits",
	},
})
