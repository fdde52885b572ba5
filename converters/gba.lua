-- Game Boy Advance text backgrounds: 8x8 tiles at 4 bits per pixel, two
-- pixels a byte with the left one in the low nibble; 16-bit little-endian
-- screen entries with flip and palette bits; 15-bit little-endian colours.

local C = require("tilvert.converter")

C.define({
	script = "gba.lua",
	hardware = "Game Boy Advance",
	-- Sprites (sprites=WxH): 4bpp, one-dimensional tile mapping.
	sprite = {
		convention = "gba", order = "rows", flips = true, colours = 16, lines = 16, tiles = 1024, total = 128,
		sizes = "8x8,16x16,32x32,64x64,16x8,32x8,32x16,64x32,8x16,8x32,16x32,32x64",
		line_cost = { unit = 1, limit = 1210, what = "cycles" },
	},
	formats = { "c", "bin", "gas" },
	assembler = "arm-none-eabi-as",
	dialect = "arm",
	-- Text backgrounds read the map in 32x32-entry screen blocks.
	blocks = true,
	compress = { "lz77", "rle", "huffman", "huffman4" },
	layout = {
		name = "Game Boy Advance",
		colours = 16,
		lines = 16,
		flips = true,
		encode = C.packed(true),
		-- Tiles go out as 32-bit words, which the hardware copies fastest.
		tile_unit = 4,
		indices = 1024,
		limit = 1024,
		colour = C.bgr15,
		expand = C.bgr15_expand,
		colour_size = 2,
		sections = function(pic, settings, layout)
			return {
				C.map_section(pic, settings, layout, 2, { hflip = 0x400, vflip = 0x800, line = 0x1000 }),
				C.palette_section(pic, layout),
			}
		end,
	},
	notes = {
		"picture: index bits 0-3 are the colour, bits 4-7 the palette (0-15); colour 0 is",
		"  transparent, so it does not count when a tile's palette is chosen",
		"tiles: 32 bytes, 4 per row, left pixel in the low nibble (C and gas: 32-bit words)",
		"map: one 16-bit screen entry per cell, row by row: tile 0-1023, bit 10 H flip,",
		"  bit 11 V flip, bits 12-15 palette; priority is set per layer in BGxCNT",
		"palette: 16 colours per palette used, 15-bit little-endian, each channel's top 5 bits",
	},
})
