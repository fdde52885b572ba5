-- Super Nintendo: 8x8 tiles at 4 (bpp=4) or 2 (bpp=2) bits per pixel, bit
-- planes in pairs per row; 16-bit little-endian map entries with flip,
-- priority and palette bits; 15-bit little-endian colours.

local C = require("tilvert.converter")

local function sections(pic, settings, layout)
	local priority = settings.priority == "yes" and 0x2000 or 0
	return {
		C.map_section(pic, settings, layout, 2, { line = 0x400, add = priority, hflip = 0x4000, vflip = 0x8000 }),
		C.palette_section(pic, layout),
	}
end

local function layout(colours, planes, place)
	return {
		name = "Super Nintendo " .. planes .. "bpp",
		colours = colours,
		lines = 8,
		flips = true,
		encode = C.planar(planes, place),
		indices = 1024,
		limit = 1024,
		colour = C.bgr15,
		expand = C.bgr15_expand,
		colour_size = 2,
		sections = sections,
	}
end

local layouts = {
	["4"] = layout(16, 4, function(row, plane)
		return math.floor(plane / 2) * 16 + row * 2 + plane % 2
	end),
	["2"] = layout(4, 2, function(row, plane)
		return row * 2 + plane
	end),
}

C.define({
	script = "snes.lua",
	hardware = "Super Nintendo",
	-- Sprites (sprites=WxH): 4bpp tiles in the 16-tile-wide OBJ grid, the
	-- OBSEL size pairs.
	sprite = {
		convention = "snes", order = "grid", flips = true, halves = true, colours = 16, lines = 8, tiles = 512,
		sprite_sizes = { "8x8,16x16", "8x8,32x32", "8x8,64x64", "16x16,32x32", "16x16,64x64", "32x32,64x64",
			"16x32,32x64", "16x32,32x32" },
		total = 128, line_sprites = 32, line_cost = { unit = 8, limit = 34, what = "8-pixel slivers" },
		encode = layouts["4"].encode,
	},
	formats = { "c", "bin", "ca65" },
	-- The PPU reads the map in 32x32-entry screens.
	blocks = true,
	compress = { "lz77" },
	options = {
		C.choice("bpp", { "4", "2" }, "bits per pixel of the background"),
		C.priority,
	},
	layout = function(settings)
		return layouts[settings.bpp]
	end,
	notes = {
		"picture: bpp=4: index bits 0-3 are the colour, bits 4-6 the palette (0-7);",
		"  bpp=2: bits 0-1 the colour, bits 2-4 the palette; colour 0 is transparent",
		"  (inferred), so it does not count when a tile's palette is chosen",
		"tiles: bpp=4: 32 bytes, planes 0 and 1 of each row, then planes 2 and 3;",
		"  bpp=2: 16 bytes, planes 0 and 1 of each row",
		"map: one 16-bit entry per cell, row by row: tile 0-1023, bits 10-12 palette,",
		"  bit 13 priority, bit 14 X flip, bit 15 Y flip",
		"palette: 16 (bpp=4) or 4 (bpp=2) colours per palette used, 15-bit little-endian,",
		"  each channel's top 5 bits; load it at CGRAM 0 (Mode 0 BG2-4 use $20, $40, $60)",
	},
})
