-- PC Engine: 8x8 background tiles at 4 bits per pixel in the Super
-- Nintendo's 4bpp layout; 16-bit little-endian BAT words of palette and
-- tile number; 9-bit GRB colours in 16-bit little-endian words.

local C = require("tilvert.converter")

C.define({
	script = "pcengine.lua",
	hardware = "PC Engine",
	-- Sprites (sprites=WxH): 16x16 cells, two a row in a sprite's group.
	sprite = {
		convention = "pce", order = "cells", side = 16, flips = true, colours = 16, lines = 16, tiles = 512,
		sizes = "16x16,32x16,16x32,32x32,16x64,32x64", encode = "pce_cells", total = 64,
		line_cost = { unit = 16, limit = 16, what = "16-pixel cells" },
	},
	formats = { "c", "bin" },
	compress = { "zx0" },
	layout = {
		name = "PC Engine",
		colours = 16,
		lines = 16,
		flips = false,
		encode = C.planar(4, function(row, plane)
			return math.floor(plane / 2) * 16 + row * 2 + plane % 2
		end),
		indices = 4096,
		limit = 2048,
		-- The top 3 bits of each channel, as pceas .incpal does.
		colour = function(r, g, b)
			return math.floor(g / 32) * 64 + math.floor(r / 32) * 8 + math.floor(b / 32)
		end,
		colour_size = 2,
		expand = function(c)
			return C.expand(C.field(c, 3, 3), 3), C.expand(C.field(c, 6, 3), 3), C.expand(C.field(c, 0, 3), 3)
		end,
		sections = function(pic, settings, layout)
			return {
				C.map_section(pic, settings, layout, 2, { line = 0x1000 }),
				C.palette_section(pic, layout),
			}
		end,
	},
	notes = {
		"picture: index bits 0-3 are the colour, bits 4-7 the palette (0-15); colour 0 always",
		"  shows entry $000, so it does not count when a tile's palette is chosen; mirrored",
		"  tiles are not merged, since the BAT has no flip bits (inferred from its format)",
		"base: the tile number of the first tile, its VRAM word address / 16",
		"tiles: 32 bytes, planes 0 and 1 of each row, then planes 2 and 3 (the SNES 4bpp",
		"  layout, inferred)",
		"map: one 16-bit BAT word per cell, row by row: tile number in bits 0-11, palette",
		"  in bits 12-15; 64 KB of VRAM leave room for at most 2048 tiles (inferred)",
		"palette: 16 colours per palette used, 9 bits GGGRRRBBB in 16-bit little-endian",
		"  words, each channel's top 3 bits",
	},
})
