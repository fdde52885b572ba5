-- NES: 8x8 tiles at 2 bits per pixel, all of plane 0, then all of plane 1;
-- one tile byte per map cell and an attribute table that gives each 16x16
-- pixel area one of four palettes. The colours are indices into the
-- console's fixed palette, which a script cannot choose well: none are written.

local C = require("tilvert.converter")

-- The attribute table: one byte per 32x32 pixels, rows of ceil(width / 32)
-- bytes, two bits per 16x16 area (top left in bits 0-1, top right 2-3,
-- bottom left 4-5, bottom right 6-7). An area takes the palette of its first
-- cell that has a colour other than 0 (colour 0 is the shared backdrop).
local function attribute_table(pic)
	local area_columns = math.ceil(pic.columns / 2)
	local byte_columns = math.ceil(pic.columns / 4)
	local areas = {}
	local mixed, mixed_count = nil, 0
	for k, line in ipairs(pic.lines) do
		local x, y = (k - 1) % pic.columns, math.floor((k - 1) / pic.columns)
		local a = math.floor(y / 2) * area_columns + math.floor(x / 2) + 1
		local area = areas[a]
		local blank = pic.blank(k)
		if not area then
			areas[a] = { line = line, blank = blank, x = x - x % 2, y = y - y % 2 }
		elseif area.blank and not blank then
			area.line, area.blank = line, false
		elseif not blank and line ~= area.line and not area.mixed then
			area.mixed = line
			mixed_count = mixed_count + 1
			mixed = mixed or area
		end
	end
	if mixed then
		io.stderr:write(string.format(
			"warning: the 16x16 pixel area at x %d, y %d mixes palettes %d and %d and is drawn with palette %d (areas that mix palettes: %d)\n",
			mixed.x * 8, mixed.y * 8, mixed.line, mixed.mixed, mixed.line, mixed_count))
	end
	local bytes = {}
	for i = 1, byte_columns * math.ceil(pic.rows / 4) do
		bytes[i] = 0
	end
	for a, area in pairs(areas) do
		local ax, ay = (a - 1) % area_columns, math.floor((a - 1) / area_columns)
		local b = math.floor(ay / 2) * byte_columns + math.floor(ax / 2) + 1
		bytes[b] = bytes[b] + area.line * 4 ^ ((ay % 2) * 2 + ax % 2)
	end
	return C.section("map", "attr", 1, bytes, byte_columns)
end

C.define({
	script = "nes.lua",
	hardware = "NES",
	-- Sprites (sprites=WxH): neslib metasprites; 8x16 sprites reach both
	-- pattern tables.
	sprite = {
		convention = "neslib", sprite_sizes = { "8x8", "8x16" }, order = "columns", flips = true,
		colours = 4, lines = 4, tiles = 256, total = 64, line_sprites = 8, palette = "none",
		variant = "sprite_size", ["8x16"] = { tiles = 512 },
	},
	formats = { "c", "bin", "ca65" },
	bin_files = "NAME.tiles.bin and NAME.map.bin",
	compress = { "zx0", "nesrle" },
	layout = {
		name = "NES",
		colours = 4,
		lines = 4,
		flips = false,
		-- One palette per 16x16 pixels.
		area = 16,
		-- No colours are written: previews show the picture's own palette.
		expand_palette = function()
			local channels, rgb = get_palette(16), {}
			for i = 1, 48 do
				rgb[i] = string.char(channels[i])
			end
			return table.concat(rgb)
		end,
		-- Each cell's palette from the attribute table.
		decode_lines = function(sections, pic, lines)
			local attr
			for _, section in ipairs(sections) do
				if section.label == "attr" then
					attr = section.data
				end
			end
			local byte_columns = math.ceil(pic.columns / 4)
			for k = 1, pic.columns * pic.rows do
				local ax, ay = math.floor((k - 1) % pic.columns / 2), math.floor(math.floor((k - 1) / pic.columns) / 2)
				local byte = attr:byte(math.floor(ay / 2) * byte_columns + math.floor(ax / 2) + 1)
				lines[k] = C.field(byte, ((ay % 2) * 2 + ax % 2) * 2, 2)
			end
		end,
		encode = C.planar(2, function(row, plane)
			return plane * 8 + row
		end),
		indices = 256,
		limit = 256,
		sections = function(pic, settings, layout)
			return {
				C.map_section(pic, settings, layout, 1, {}),
				attribute_table(pic),
			}
		end,
	},
	notes = {
		"picture: index bits 0-1 are the colour, bits 2-3 the palette (0-3); one palette per",
		"  16x16 pixel area; mirrored tiles are not merged, since the NES map has no flip bits",
		"  (inferred from its one-byte entries)",
		"tiles: 16 bytes, plane 0 of rows 0-7, then plane 1; a pattern table holds 256 tiles",
		"map: one tile byte per cell, row by row, then the attribute table: one byte per 32x32",
		"  pixels, rows of width/32 bytes (rounded up); for a 256x240 picture that is the 1 KB",
		"  name table with its attribute table ($2000-$23FF); map.bin holds both",
		"palette: none is written: NES colours are indices into the console's fixed palette and",
		"  no single reference palette exists to match against (inferred); write the 16 bytes for",
		"  $3F00-$3F0F yourself (palette p, colour c at $3F00 + 4p + c)",
	},
})
