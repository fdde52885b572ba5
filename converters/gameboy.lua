-- Game Boy (model=dmg) and Game Boy Color (model=cgb): 8x8 tiles at 2 bits
-- per pixel, two bit planes per row; one tile byte per map cell, and on the
-- Color an attribute byte per cell with flips and palette. The DMG gets its
-- BGP palette register, the Color 15-bit little-endian colours.

local C = require("tilvert.converter")

local encode = C.planar(2, function(row, plane)
	return row * 2 + plane
end)

local function tile_bytes(pic, settings, layout)
	return C.map_section(pic, settings, layout, 1, {})
end

-- The DMG has one palette register: two bits per colour index, shade 0
-- white to 3 black. A colour's grey level is its luma, (299 R + 587 G +
-- 114 B) / 1000, so a grey keeps its value; it maps to a shade as rgbgfx
-- maps grey input, gray * 4 / 256, with the scale turned round.
local function bgp()
	local channels = get_palette(4)
	local byte = 0
	for i = 3, 0, -1 do
		local grey = math.floor((299 * channels[3 * i + 1] + 587 * channels[3 * i + 2] + 114 * channels[3 * i + 3]) / 1000)
		byte = byte * 4 + 3 - math.floor(grey * 4 / 256)
	end
	return C.section("pal", "pal", 1, { byte }, 1)
end

-- The DMG shade of a colour: colours of one shade are one colour.
local function shade(r, g, b)
	return 3 - math.floor(math.floor((299 * r + 587 * g + 114 * b) / 1000) * 4 / 256)
end

local layouts = {
	dmg = {
		opaque_zero = true,
		colour_key = shade,
		-- The BGP byte: shades 0-3 (white to black) for indices 0-3.
		expand_palette = function(pal)
			local greys, rgb = { 255, 170, 85, 0 }, {}
			for i = 0, 3 do
				local grey = greys[C.field(pal.data:byte(1), 2 * i, 2) + 1]
				rgb[#rgb + 1] = string.char(grey, grey, grey)
			end
			return table.concat(rgb)
		end,
		name = "Game Boy",
		colours = 4,
		lines = 1,
		flips = false,
		encode = encode,
		indices = 256,
		limit = 256,
		sections = function(pic, settings, layout)
			return { tile_bytes(pic, settings, layout), bgp() }
		end,
	},
	cgb = {
		name = "Game Boy Color",
		colours = 4,
		lines = 8,
		flips = true,
		opaque_zero = true,
		encode = encode,
		indices = 256,
		limit = 256,
		colour = C.bgr15,
		expand = C.bgr15_expand,
		colour_size = 2,
		sections = function(pic, settings, layout)
			local priority = settings.priority == "yes" and 0x80 or 0
			local attributes = C.map_section(pic, settings, layout, 1,
				{ tile = 0, line = 1, hflip = 0x20, vflip = 0x40, add = priority })
			attributes.label = "attr"
			return { tile_bytes(pic, settings, layout), attributes, C.palette_section(pic, layout) }
		end,
	},
}

C.define({
	script = "gameboy.lua",
	hardware = "Game Boy",
	-- Sprites (sprites=WxH): GBDK metasprites; OBP0/OBP1 on the DMG, 8
	-- palettes and two tile banks on the Color.
	sprite = {
		convention = "gbdk", sprite_sizes = { "8x8", "8x16" }, order = "columns", flips = true,
		colours = 4, total = 40, line_sprites = 10, variant = "model",
		dmg = { lines = 2, tiles = 256, palette = "obp" }, cgb = { lines = 8, tiles = 512, bank = true },
	},
	formats = { "c", "bin", "gas" },
	assembler = "z80-unknown-coff-as -march=gbz80",
	dialect = "z80",
	compress = { "zx0", "gbcompress" },
	options = {
		C.choice("model", { "dmg", "cgb" }, "dmg: Game Boy (backgrounds: no flips, one palette; sprites: flips, OBP0 and OBP1); cgb: Game Boy Color"),
		C.choice("priority", { "no", "yes" }, "cgb: yes sets the BG-over-OBJ bit (7) of every attribute byte"),
	},
	layout = function(settings)
		return layouts[settings.model]
	end,
	notes = {
		"tiles: 16 bytes, each row plane 0 (low bits) then plane 1; bit 7 is the left pixel",
		"map: one tile byte per cell, row by row (use it with LCDC bit 4 set, tiles from $8000);",
		"  the hardware holds 256 tiles per map",
		"dmg: palette indices 0-3; mirrored tiles are not merged, since the DMG map has no flips;",
		"  pal: the BGP byte; each colour's grey level (299 R + 587 G + 114 B) / 1000 gives",
		"  the shade 3 - grey * 4 / 256 (0 white, 3 black)",
		"cgb: index bits 2-4 choose the palette (0-7); map.bin holds the tile bytes, then the",
		"  attribute bytes for VRAM bank 1 (palette, bit 5 X flip, bit 6 Y flip, bit 7 priority;",
		"  bank bit 3 stays 0); colour 0 is drawn, so it counts when a tile's palette is chosen;",
		"  pal: 4 colours per palette used, 15-bit little-endian, each channel's top 5 bits",
	},
})
