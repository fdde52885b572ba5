-- Mega Drive, binary: the built-in converter's tiles, with map words that
-- also carry a palette line and priority, a base tile index, and up to four
-- palette lines; every word big-endian as the VDP reads it.

local C = require("tilvert.converter")

-- Pixels by their colour bits (0-3) and priority bit (7): colour 0 is
-- transparent and says nothing of priority.
local function class(low, high)
	local set = {}
	for index = low, high do
		if index % 16 ~= 0 then
			set[#set + 1] = string.char(index)
		end
	end
	return "[" .. table.concat(set):gsub("[%]%^%-%%]", "%%%0") .. "]"
end
local behind, in_front = class(1, 127), class(129, 255)

-- priority=picture: bit 7 of each tile's palette indices is its priority,
-- the convention SGDK users draw with. Sets bit 15 of those map words.
local function picture_priority(section, pic)
	local words = {}
	local mixed, mixed_count
	for k = 1, pic.columns * pic.rows do
		local x, y = (k - 1) % pic.columns * 8, math.floor((k - 1) / pic.columns) * 8
		local pixels = img:pixels(x, y, 8, 8)
		local front, back = pixels:find(in_front), pixels:find(behind)
		local word = section.data:byte(2 * k - 1) * 256 + section.data:byte(2 * k)
		words[k] = word + (front and 0x8000 or 0)
		if front and back then
			mixed_count = (mixed_count or 0) + 1
			mixed = mixed or { x = x, y = y }
		end
	end
	if mixed then
		io.stderr:write(string.format(
			"warning: the tile at x %d, y %d mixes pixels in front (bit 7 set) and behind and is drawn in front (tiles that mix: %d)\n",
			mixed.x, mixed.y, mixed_count))
	end
	section.data = tilvert.bytes(words, 2, true)
end

local layout = C.megadrive.layout({
	indices = 2048,
	limit = 2048,
	colour = C.megadrive.colour,
	expand = C.megadrive.expand,
	sections = function(pic, settings, layout)
		local priority = settings.priority == "yes" and 0x8000 or 0
		local map = C.map_section(pic, settings, layout, 2,
			{ hflip = 0x800, vflip = 0x1000, line = 0x2000, add = priority })
		if settings.priority == "picture" then
			picture_priority(map, pic)
		end
		return { map, C.palette_section(pic, layout) }
	end,
})

C.define({
	script = "megadrive-bin.lua",
	hardware = "Mega Drive",
	sprite = C.megadrive.sprite,
	formats = { "bin" },
	compress = { "aplib", "lz4w" },
	options = {
		C.choice("priority", { "no", "yes", "picture" },
			"yes sets the priority bit of every map word; picture takes it from bit 7 of each tile's palette indices"),
	},
	layout = function(settings)
		-- With priority=picture bit 7 carries priority: no index is out of range.
		layout.held = settings.priority == "picture" and 256 or nil
		return layout
	end,
	notes = {
		"picture: index bits 0-3 are the colour, bits 4-5 the palette line (0-3); colour 0",
		"  is transparent, so it does not count when a tile's palette line is chosen",
		"tiles: 32 bytes, 4 per row, left pixel in the high nibble",
		"map: one 16-bit big-endian word per cell, row by row: tile 0-2047, bit 11 H flip,",
		"  bit 12 V flip, bits 13-14 palette line, bit 15 priority",
		"priority=picture: bit 7 of a tile's palette indices (paletted pictures) sets bit 15,",
		"  as SGDK users draw it; bits 4-5 stay the palette line",
		"palette: 16 CRAM words 0000BBB0GGG0RRR0 per line used (up to 4), big-endian,",
		"  each channel's top 3 bits",
	},
})
