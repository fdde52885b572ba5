-- Sprite sheets for the converters in this folder, built into the program as
-- the module "tilvert.sprites". With sprites=WxH a converter hands its
-- picture here: the sheet is cut into frames, each frame into the hardware's
-- sprites (tilvert.cut_sprites), the sprites' tiles are merged across the
-- sheet, and each frame gets a table of its sprites in the convention of the
-- target's usual library, written as binary, C or assembler.
--
-- A target describes its sprites in a `sprite` table:
--   convention      the item format: gbdk, neslib, smslib, md, snes, gba, pce
--   sizes           the sizes the hardware draws, "WxH,WxH,..."; or
--   sprite_sizes    the choices of the sprite_size option, each such a list
--                   (the first is the default)
--   side            tile side in pixels (8; 16 for the PC Engine's cells)
--   order           where a sprite's tiles lie, from its first tile:
--                   columns (top to bottom, then left to right), rows,
--                   grid (rows of a 16-tile-wide grid), cells (two a row)
--   flips           sprites can be mirrored, so mirrored sprites share tiles
--   halves          sizes that are not square flip each half top-bottom in
--                   place, so only their left-right mirrors share tiles
--   colours, lines  colours of a palette line, and lines a sprite selects
--   tiles           tile numbers the hardware reaches
--   total, line_sprites, line_cost = {unit, limit, what}: limits for warnings
--   palette         "obp" (DMG object palette bytes), "none", or nil for
--                   the colours of each line used, as for backgrounds
--   encode          tile encoder when it is not the background's, or the
--                   name of one here
--   variant         an option whose value names a table of further fields

local C = require("tilvert.converter")
local H = require("tilvert.hardware")
local P = require("tilvert.preview")
local W = require("tilvert.output")
local messages = require("tilvert.messages")

local M = {}

local warn = messages.warn

-- An option value the converter cannot use: its message on standard output,
-- as for other option values.
local function refuse(...)
	messages.fail(io.stdout, ...)
end

-- A sheet the converter cannot cut: its message on standard error.
local function stop(...)
	messages.fail(io.stderr, ...)
end

local function parse_size(text)
	local w, h = text:match("^(%d+)x(%d+)$")
	return tonumber(w), tonumber(h)
end

local function size_list(text)
	local sizes = {}
	for item in text:gmatch("[^,]+") do
		local w, h = parse_size(item)
		sizes[#sizes + 1] = { w, h }
	end
	return sizes
end

-- Tiles -----------------------------------------------------------------

-- The PC Engine's 16x16 sprite cells: for each bit plane 16 words, one per
-- row, bit 15 the left pixel, stored low byte first (pixels 8-15, then 0-7).
-- Each quarter of a cell goes through the 8x8 planar encoder, which puts
-- plane p of row r at byte 8p + r; the cell then takes its bytes in turn.
local quarter_places = {}
for row = 0, 7 do
	for plane = 0, 3 do
		quarter_places[#quarter_places + 1] = plane * 8 + row
	end
end

local function quarters(cells)
	local parts = {}
	for k = 0, #cells / 256 - 1 do
		for q = 0, 3 do
			local x, y = q % 2 * 8, math.floor(q / 2) * 8
			for r = 0, 7 do
				local at = k * 256 + (y + r) * 16 + x
				parts[#parts + 1] = cells:sub(at + 1, at + 8)
			end
		end
	end
	return table.concat(parts)
end

local function pce_cells(colours)
	local planar = tilvert.planar(quarters(colours), 4, quarter_places)
	local out = {}
	for k = 0, #colours / 256 - 1 do
		for plane = 0, 3 do
			for row = 0, 15 do
				-- Quarters: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
				local left = k * 128 + (row < 8 and 0 or 2) * 32 + plane * 8 + row % 8 + 1
				out[#out + 1] = string.char(planar:byte(left + 32), planar:byte(left))
			end
		end
	end
	return table.concat(out)
end

local function pce_uncells(bytes)
	local parts = {}
	for k = 0, #bytes / 128 - 1 do
		for q = 0, 3 do
			for row = 0, 7 do
				for plane = 0, 3 do
					local at = k * 128 + plane * 32 + ((q >= 2 and 8 or 0) + row) * 2 + (q % 2 == 0 and 1 or 0)
					parts[#parts + 1] = bytes:sub(at + 1, at + 1)
				end
			end
		end
	end
	local planar = table.concat(parts)
	-- Back from the quarters' rows (planes interleaved per row as placed
	-- by `parts`) to colours.
	local places = {}
	for i = 1, 32 do
		places[i] = i - 1
	end
	local colours = tilvert.unplanar(planar, 4, places)
	local out = {}
	for k = 0, #bytes / 128 - 1 do
		for y = 0, 15 do
			for half = 0, 1 do
				local q = math.floor(y / 8) * 2 + half
				local at = (k * 4 + q) * 64 + y % 8 * 8
				out[#out + 1] = colours:sub(at + 1, at + 8)
			end
		end
	end
	return table.concat(out)
end

local encoders = { pce_cells = { pce_cells, pce_uncells } }

-- Where tile (c, r) of a sprite of tw x th tiles lies, from its first tile,
-- and where a sprite may begin.
local orders = {
	columns = {
		place = function(first, c, r, tw, th)
			return first + c * th + r
		end,
	},
	rows = {
		place = function(first, c, r, tw)
			return first + r * tw + c
		end,
	},
	-- No carry from one grid row to the next: a sprite keeps within a row.
	grid = {
		place = function(first, c, r)
			return first + r * 16 + c
		end,
		starts = function(first, tw)
			return first % 16 + tw <= 16
		end,
	},
	-- The hardware clears the low cell bit of 32-wide sprites, bit 1 of
	-- 32-high ones and bits 1-2 of 64-high ones.
	cells = {
		place = function(first, c, r)
			return first + r * 2 + c
		end,
		starts = function(first, tw, th)
			return (tw == 1 or first % 2 == 0) and (th == 1 or math.floor(first / 2) % th == 0)
		end,
	},
}

-- Items ------------------------------------------------------------------

local function byte(v)
	return string.char(v % 256)
end

local function word(v, big_endian)
	v = v % 65536
	local high, low = math.floor(v / 256), v % 256
	return big_endian and string.char(high, low) or string.char(low, high)
end

local function signed(v, bits)
	local full = 2 ^ bits
	return v >= full / 2 and v - full or v
end

local field = H.field

local function flip_bits(p, h, v)
	return p.hflip * h + p.vflip * v
end

-- The sprite sizes of one field: GBA shapes and sizes, SNES small or large.
local gba_sizes = {
	["8x8"] = { 0, 0 }, ["16x16"] = { 0, 1 }, ["32x32"] = { 0, 2 }, ["64x64"] = { 0, 3 },
	["16x8"] = { 1, 0 }, ["32x8"] = { 1, 1 }, ["32x16"] = { 1, 2 }, ["64x32"] = { 1, 3 },
	["8x16"] = { 2, 0 }, ["8x32"] = { 2, 1 }, ["16x32"] = { 2, 2 }, ["32x64"] = { 2, 3 },
}
local pce_heights = { [16] = 0, [32] = 1, [64] = 3 }

-- Each convention: bytes per value in text output, the end marker, the
-- offsets an item holds, and an item's bytes, and the way back (for
-- previews). `p` is a placed sprite: dx, dy from the pivot (or the previous
-- item where offsets are deltas), w, h, tile (relative to the sheet's first
-- tile, or absolute where the library stores it so), hflip, vflip, line.
local conventions = {}

-- GBDK metasprite_t: int8 dy, dx (deltas), uint8 dtile, props; ends with
-- dy -128.
conventions.gbdk = {
	unit = 1,
	ending = "\128\0\0\0",
	deltas = true,
	ranges = { dy = { -127, 127 }, dx = { -128, 127 } },
	item = function(p, d, settings)
		local props = flip_bits(p, 0x20, 0x40) + (settings.priority == "yes" and 0x80 or 0)
		if d.bank then
			props = props + p.line + math.floor(p.tile / 256) % 2 * 8
		else
			props = props + p.line * 0x10
		end
		return byte(p.dy) .. byte(p.dx) .. byte(p.tile) .. byte(props)
	end,
	read = function(data, at, d)
		if data:byte(at) == 128 then
			return nil
		end
		local props = data:byte(at + 3)
		return {
			dy = signed(data:byte(at), 8), dx = signed(data:byte(at + 1), 8),
			tile = data:byte(at + 2) + (d.bank and field(props, 3, 1) * 256 or 0),
			hflip = field(props, 5, 1), vflip = field(props, 6, 1),
			line = d.bank and field(props, 0, 3) or field(props, 4, 1),
		}, at + 4
	end,
}

-- neslib: int8 x, y from the origin, tile, attribute; ends with x 128. In
-- 8x16 mode bit 0 of the tile byte picks the pattern table.
conventions.neslib = {
	unit = 1,
	ending = "\128",
	absolute = true,
	ranges = { dx = { -127, 127 }, dy = { -128, 127 } },
	item = function(p, d)
		local tile = d.tall and p.tile % 256 + math.floor(p.tile / 256) % 2 or p.tile
		return byte(p.dx) .. byte(p.dy) .. byte(tile) .. byte(p.line + flip_bits(p, 0x40, 0x80))
	end,
	read = function(data, at, d)
		if data:byte(at) == 128 then
			return nil
		end
		local tile, attr = data:byte(at + 2), data:byte(at + 3)
		if d.tall then
			tile = tile - tile % 2 + tile % 2 * 256
		end
		return {
			dx = signed(data:byte(at), 8), dy = signed(data:byte(at + 1), 8), tile = tile,
			hflip = field(attr, 6, 1), vflip = field(attr, 7, 1), line = field(attr, 0, 2),
		}, at + 4
	end,
}

-- SMSlib: int8 x, y from the origin, tile; ends with x -128.
conventions.smslib = {
	unit = 1,
	ending = "\128",
	absolute = true,
	ranges = { dx = { -127, 127 }, dy = { -128, 127 } },
	item = function(p)
		return byte(p.dx) .. byte(p.dy) .. byte(p.tile)
	end,
	read = function(data, at)
		if data:byte(at) == 128 then
			return nil
		end
		return { dx = signed(data:byte(at), 8), dy = signed(data:byte(at + 1), 8), tile = data:byte(at + 2),
			hflip = 0, vflip = 0, line = 0 }, at + 3
	end,
}

local wide_ranges = { dx = { -32767, 32767 }, dy = { -32767, 32767 } }

-- The suggested items for the rest: signed 16-bit offsets, then the
-- hardware entry's fields without the position, the tile relative to the
-- sheet's first; ends with a first field of $8000.

-- Mega Drive: s16 dy, u8 size, u8 0, u16 attributes, s16 dx, big-endian.
conventions.md = {
	unit = 2,
	ending = "\128\0",
	ranges = wide_ranges,
	item = function(p, d, settings)
		local size = (p.w / 8 - 1) * 4 + p.h / 8 - 1
		local attr = (settings.priority == "yes" and 0x8000 or 0) + p.line * 0x2000 + flip_bits(p, 0x800, 0x1000)
			+ p.tile % 2048
		return word(p.dy, true) .. string.char(size, 0) .. word(attr, true) .. word(p.dx, true)
	end,
	read = function(data, at)
		local dy = data:byte(at) * 256 + data:byte(at + 1)
		if dy == 0x8000 then
			return nil
		end
		local size = data:byte(at + 2)
		local attr = data:byte(at + 4) * 256 + data:byte(at + 5)
		return {
			dy = signed(dy, 16), dx = signed(data:byte(at + 6) * 256 + data:byte(at + 7), 16),
			w = (field(size, 2, 2) + 1) * 8, h = (field(size, 0, 2) + 1) * 8, tile = field(attr, 0, 11),
			hflip = field(attr, 11, 1), vflip = field(attr, 12, 1), line = field(attr, 13, 2),
		}, at + 8
	end,
}

local function le16(data, at)
	return data:byte(at) + data:byte(at + 1) * 256
end

-- Super NES: s16 dx, s16 dy, u8 tile, u8 OAM attributes, u8 size (1 large), u8 0.
conventions.snes = {
	unit = 2,
	ending = "\0\128",
	ranges = wide_ranges,
	item = function(p, d, settings)
		local priority = settings.priority == "yes" and 3 or 2
		local attr = flip_bits(p, 0x40, 0x80) + priority * 16 + p.line * 2 + math.floor(p.tile / 256) % 2
		local large = (p.w == d.sizes[2][1] and p.h == d.sizes[2][2]) and 1 or 0
		return word(p.dx) .. word(p.dy) .. string.char(p.tile % 256, attr, large, 0)
	end,
	read = function(data, at, d)
		if le16(data, at) == 0x8000 then
			return nil
		end
		local attr = data:byte(at + 5)
		local size = d.sizes[data:byte(at + 6) + 1]
		return {
			dx = signed(le16(data, at), 16), dy = signed(le16(data, at + 2), 16), w = size[1], h = size[2],
			tile = data:byte(at + 4) + field(attr, 0, 1) * 256,
			hflip = field(attr, 6, 1), vflip = field(attr, 7, 1), line = field(attr, 1, 3),
		}, at + 8
	end,
}

-- GBA: s16 dy, s16 dx, attr0 (shape), attr1 (size, flips), attr2 (tile,
-- palette), little-endian; 4 bits per pixel, one-dimensional tile mapping.
conventions.gba = {
	unit = 2,
	ending = "\0\128",
	ranges = wide_ranges,
	item = function(p)
		local shape = gba_sizes[p.w .. "x" .. p.h]
		return word(p.dy) .. word(p.dx) .. word(shape[1] * 0x4000)
			.. word(shape[2] * 0x4000 + flip_bits(p, 0x1000, 0x2000)) .. word(p.line * 0x1000 + p.tile % 1024)
	end,
	read = function(data, at)
		if le16(data, at) == 0x8000 then
			return nil
		end
		local shape, attr1, attr2 = field(le16(data, at + 4), 14, 2), le16(data, at + 6), le16(data, at + 8)
		local w, h
		for name, code in pairs(gba_sizes) do
			if code[1] == shape and code[2] == field(attr1, 14, 2) then
				w, h = parse_size(name)
			end
		end
		return {
			dy = signed(le16(data, at), 16), dx = signed(le16(data, at + 2), 16), w = w, h = h,
			tile = field(attr2, 0, 10), hflip = field(attr1, 12, 1), vflip = field(attr1, 13, 1),
			line = field(attr2, 12, 4),
		}, at + 10
	end,
}

-- PC Engine: s16 dy, s16 dx, SATB words 2 (cell number in bits 10-1) and 3
-- (flips, size, in front of the background, palette), little-endian.
conventions.pce = {
	unit = 2,
	ending = "\0\128",
	ranges = wide_ranges,
	item = function(p)
		local attr = flip_bits(p, 0x800, 0x8000) + pce_heights[p.h] * 0x1000 + (p.w == 32 and 0x100 or 0)
			+ 0x80 + p.line
		return word(p.dy) .. word(p.dx) .. word(p.tile % 1024 * 2) .. word(attr)
	end,
	read = function(data, at)
		if le16(data, at) == 0x8000 then
			return nil
		end
		local attr = le16(data, at + 6)
		local heights = { [0] = 16, [1] = 32, [3] = 64 }
		return {
			dy = signed(le16(data, at), 16), dx = signed(le16(data, at + 2), 16),
			w = field(attr, 8, 1) == 1 and 32 or 16, h = heights[field(attr, 12, 2)],
			tile = field(le16(data, at + 4), 1, 10), hflip = field(attr, 11, 1), vflip = field(attr, 15, 1),
			line = field(attr, 0, 4),
		}, at + 8
	end,
}

-- Description ------------------------------------------------------------

-- The target's sprite description for these settings, completed from the
-- background layout.
local function describe(target, layout, settings)
	local d = {}
	for key, value in pairs(target.sprite) do
		d[key] = value
	end
	if d.variant then
		for key, value in pairs(target.sprite[settings[d.variant]] or {}) do
			d[key] = value
		end
	end
	d.side = d.side or 8
	d.name = layout.name
	d.colour = d.colour or layout.colour
	d.colour_size = d.colour_size or layout.colour_size
	d.expand = d.expand or layout.expand
	d.big_endian = layout.big_endian
	d.tile_unit = layout.tile_unit or 1
	if type(d.encode) == "string" then
		d.encode, d.decode = encoders[d.encode][1], encoders[d.encode][2]
	else
		d.encode = d.encode or layout.encode
		d.decode = H.decoder(d.encode)
	end
	d.sizes = size_list(d.sprite_sizes and settings.sprite_size or d.sizes)
	d.tall = d.sprite_sizes and d.sizes[1][2] == 16 and #d.sizes == 1
	d.convention = conventions[d.convention]
	return d
end

-- The palette lines of sprites, for packing pictures that are not paletted.
function M.palette_layout(target, layout, settings)
	local d = describe(target, layout, settings)
	return {
		lines = d.lines,
		colours = d.colours,
		opaque_zero = false,
		area = d.side,
		flips = d.flips,
		colour_key = layout.colour_key,
		colour = d.colour,
	}
end

-- Frames and pieces -------------------------------------------------------

local function read_settings(settings, d)
	local fw, fh = parse_size(settings.sprites)
	if not fw or fw < 1 or fh < 1 then
		refuse("Bad sprites: %s (use WxH, the frame size in pixels, such as 32x32)", settings.sprites)
	end
	if fw > 1024 or fh > 1024 then
		refuse("Bad sprites: %s (frames are at most 1024x1024 pixels)", settings.sprites)
	end
	local px, py = math.floor(fw / 2), math.floor(fh / 2)
	if settings.pivot ~= "" then
		px, py = settings.pivot:match("^(%-?%d+),(%-?%d+)$")
		px, py = tonumber(px), tonumber(py)
		if not px then
			refuse("Bad pivot: %s (use X,Y in pixels from the frame's top-left, such as 16,31)", settings.pivot)
		end
	end
	for _, key in ipairs({ "sheet", "tileset" }) do
		if (settings[key] or "") ~= "" then
			refuse("Bad %s: %s (%s= is for backgrounds, not with sprites=)", key, settings[key], key)
		end
	end
	if settings.layout ~= "rows" or (settings.compress or "none") ~= "none" then
		refuse("Bad %s: %s (with sprites= there is no map to lay out or compress)",
			settings.layout ~= "rows" and "layout" or "compress",
			settings.layout ~= "rows" and settings.layout or settings.compress)
	end
	if d.tall and d.convention.absolute and settings.base % 2 == 1 then
		refuse("Bad base: %d (8x16 sprites begin on an even tile)", settings.base)
	end
	return fw, fh, px, py
end

-- The frames, row by row: a frame that the sheet holds only in part ends
-- the run, unless frames=N stops before it.
local function frames_of(settings, fw, fh)
	local sw, sh = img:width(), img:height()
	local wanted = settings.frames > 0 and settings.frames or math.huge
	local frames = {}
	for y = 0, sh - 1, fh do
		for x = 0, sw - 1, fw do
			if #frames == wanted then
				return frames
			end
			if x + fw > sw or y + fh > sh then
				stop("frame %d (at x %d, y %d) is only %d x %d pixels: the sheet is %d x %d, frames are %d x %d",
					#frames, x, y, math.min(fw, sw - x), math.min(fh, sh - y), sw, sh, fw, fh)
			end
			frames[#frames + 1] = { x = x, y = y, number = #frames }
		end
	end
	if #frames < wanted and wanted ~= math.huge then
		refuse("Bad frames: %d (the sheet holds %d frames of %d x %d)", wanted, #frames, fw, fh)
	end
	return frames
end

-- A piece's palette indices, transparent where it sticks out of the frame.
local function piece_pixels(frame, p, fw, fh)
	local x0, y0 = math.max(p.x, 0), math.max(p.y, 0)
	local x1, y1 = math.min(p.x + p.w, fw), math.min(p.y + p.h, fh)
	local inside = img:pixels(frame.x + x0, frame.y + y0, x1 - x0, y1 - y0)
	if x1 - x0 == p.w and y1 - y0 == p.h then
		return inside
	end
	local rows, left, right, blank = {}, string.rep("\0", x0 - p.x), string.rep("\0", p.x + p.w - x1),
		string.rep("\0", p.w)
	for r = 0, p.h - 1 do
		local y = p.y + r
		if y < y0 or y >= y1 then
			rows[#rows + 1] = blank
		else
			local at = (y - y0) * (x1 - x0)
			rows[#rows + 1] = left .. inside:sub(at + 1, at + x1 - x0) .. right
		end
	end
	return table.concat(rows)
end

local function mirror_rows(s, w, h, across, down)
	local rows = {}
	for r = 0, h - 1 do
		local row = s:sub(r * w + 1, r * w + w)
		rows[down and h - r or r + 1] = across and row:reverse() or row
	end
	return table.concat(rows)
end

-- Cuts every frame and merges the pieces' tiles: returns per frame its
-- pieces (x, y, w, h, unit, hflip, vflip, line) and the units, the distinct
-- pieces, each with its colours.
local function cut_sheet(frames, fw, fh, d, settings)
	local colour_of, line_of = {}, {}
	for i = 0, 255 do
		local colour = i % d.colours
		colour_of[string.char(i)] = string.char(colour)
		line_of[string.char(i)] = colour == 0 and "." or string.char(65 + math.floor(i / d.colours) % d.lines)
	end
	local held = d.colours * d.lines
	local beyond
	if held < 256 then
		local first = string.char(held)
		beyond = "[" .. (first:match("%p") and "%" or "") .. first .. "-\255]"
	end
	local request = { sizes = d.sizes, tile = d.side, colours = d.colours }
	local merge = settings.optimize == "yes"
	local units, known = {}, {}
	local mixed, beyond_first, beyond_count = nil, nil, 0
	for _, frame in ipairs(frames) do
		if beyond then
			local pixels = img:pixels(frame.x, frame.y, fw, fh)
			local at = pixels:find(beyond)
			if at then
				beyond_count = beyond_count + 1
				beyond_first = beyond_first or { frame.number, frame.x + (at - 1) % fw,
					frame.y + math.floor((at - 1) / fw), pixels:byte(at) }
			end
		end
		frame.pieces = tilvert.cut_sprites(img, frame.x, frame.y, fw, fh, request)
		for _, p in ipairs(frame.pieces) do
			local raw = piece_pixels(frame, p, fw, fh)
			local colours = raw:gsub(".", colour_of)
			local lines = raw:gsub(".", line_of)
			local at = lines:find("%u")
			local line = at and lines:byte(at) or 65
			p.line = line - 65
			local other = lines:find("[^%." .. string.char(line) .. "]")
			if other and not mixed then
				mixed = { frame = frame.number, x = p.x, y = p.y, line = p.line, other = lines:byte(other) - 65 }
			end
			local key = p.w .. "x" .. p.h .. ":"
			local across = d.flips
			local down = d.flips and not (d.halves and p.w ~= p.h)
			p.hflip, p.vflip = 0, 0
			local unit = merge and known[key .. colours]
			if merge and not unit and across then
				unit = known[key .. mirror_rows(colours, p.w, p.h, true, false)]
				p.hflip = unit and 1 or 0
			end
			if merge and not unit and down then
				unit = known[key .. mirror_rows(colours, p.w, p.h, false, true)]
				p.vflip = unit and 1 or 0
			end
			if merge and not unit and across and down then
				unit = known[key .. colours:reverse()]
				p.hflip, p.vflip = unit and 1 or 0, unit and 1 or 0
			end
			if not unit then
				unit = { w = p.w, h = p.h, colours = colours }
				units[#units + 1] = unit
				if merge then
					known[key .. colours] = unit
				end
			end
			p.unit = unit
		end
	end
	if beyond_first then
		local f, x, y, index = unpack(beyond_first)
		warn("frame %d (at x %d, y %d) uses palette index %d; %s sprites hold indices 0 to %d (frames that do: %d)",
			f, x, y, index, d.name, held - 1, beyond_count)
	end
	if mixed then
		warn("frame %d: the sprite at x %d, y %d mixes palette lines %d and %d and is drawn with line %d",
			mixed.frame, mixed.x, mixed.y, mixed.line, mixed.other, mixed.line)
	end
	return units
end

-- Places every unit's tiles as the hardware reads them, first fit, and
-- returns the tiles' colours in tile order and the number of tiles.
local function place_tiles(units, d)
	local order = orders[d.order]
	local side = d.side
	local slots, lowest, count = {}, 0, 0
	for _, unit in ipairs(units) do
		local tw, th = unit.w / side, unit.h / side
		local first = lowest
		while true do
			local free = not order.starts or order.starts(first, tw, th)
			for r = 0, th - 1 do
				for c = 0, tw - 1 do
					free = free and not slots[order.place(first, c, r, tw, th)]
				end
			end
			if free then
				break
			end
			first = first + 1
		end
		unit.first = first
		for r = 0, th - 1 do
			for c = 0, tw - 1 do
				local rows = {}
				for y = 0, side - 1 do
					local at = (r * side + y) * unit.w + c * side
					rows[y + 1] = unit.colours:sub(at + 1, at + side)
				end
				local slot = order.place(first, c, r, tw, th)
				slots[slot] = table.concat(rows)
				count = math.max(count, slot + 1)
			end
		end
		while slots[lowest] do
			lowest = lowest + 1
		end
	end
	local blank = string.rep("\0", side * side)
	local tiles = {}
	for slot = 0, count - 1 do
		tiles[slot + 1] = slots[slot] or blank
	end
	return table.concat(tiles), count
end

-- Per frame its items' bytes, each list with its end marker.
local function frame_items(frames, d, settings, px, py)
	local convention = d.convention
	local lists = {}
	for _, frame in ipairs(frames) do
		local items, previous = {}, { dx = 0, dy = 0 }
		for _, p in ipairs(frame.pieces) do
			local placed = {
				dx = p.x - px, dy = p.y - py, w = p.w, h = p.h, hflip = p.hflip, vflip = p.vflip, line = p.line,
				tile = p.unit.first + (convention.absolute and settings.base or 0),
			}
			local stored = { dx = placed.dx, dy = placed.dy }
			if convention.deltas then
				stored = { dx = placed.dx - previous.dx, dy = placed.dy - previous.dy }
				previous = { dx = placed.dx, dy = placed.dy }
			end
			for _, axis in ipairs({ "dx", "dy" }) do
				local range = convention.ranges[axis]
				if stored[axis] < range[1] or stored[axis] > range[2] then
					stop("frame %d: the sprite at x %d, y %d is %d pixels %s from the %s; the items hold %d to %d",
						frame.number, p.x, p.y, stored[axis], axis == "dx" and "across" or "down",
						convention.deltas and "sprite before it" or "pivot", range[1], range[2])
				end
				placed[axis] = stored[axis]
			end
			items[#items + 1] = convention.item(placed, d, settings)
		end
		items[#items + 1] = convention.ending
		lists[#lists + 1] = table.concat(items)
	end
	return lists
end

local function check_limits(frames, d, settings, tile_count)
	if tile_count > 0 and settings.base + tile_count > d.tiles then
		warn("%d sprite tiles from base %d take tile numbers up to %d; %s sprites reach tiles 0 to %d", tile_count,
			settings.base, settings.base + tile_count - 1, d.name, d.tiles - 1)
	end
	for _, frame in ipairs(frames) do
		local pieces = frame.pieces
		if #pieces > d.total then
			warn("frame %d has %d sprites; the %s shows %d", frame.number, #pieces, d.name, d.total)
		end
		local count, cost, bottom = {}, {}, 0
		for _, p in ipairs(pieces) do
			for y = p.y, p.y + p.h - 1 do
				count[y] = (count[y] or 0) + 1
				cost[y] = (cost[y] or 0) + (d.line_cost and p.w / d.line_cost.unit or 0)
			end
			bottom = math.max(bottom, p.y + p.h)
		end
		local most, most_at, dearest, dearest_at = 0, 0, 0, 0
		for y = 0, bottom - 1 do
			if (count[y] or 0) > most then
				most, most_at = count[y], y
			end
			if (cost[y] or 0) > dearest then
				dearest, dearest_at = cost[y], y
			end
		end
		if d.line_sprites and most > d.line_sprites then
			warn("frame %d has %d sprites on line %d; the %s draws %d a line", frame.number, most, most_at, d.name,
				d.line_sprites)
		end
		if d.line_cost and dearest > d.line_cost.limit then
			warn("frame %d takes %d %s on line %d; the %s draws %d a line", frame.number, dearest, d.line_cost.what,
				dearest_at, d.name, d.line_cost.limit)
		end
	end
end

-- Palette ----------------------------------------------------------------

local function lines_used(frames, first)
	local used = first
	for _, frame in ipairs(frames) do
		for _, p in ipairs(frame.pieces) do
			used = math.max(used, p.line)
		end
	end
	return used
end

-- The DMG's object palettes: a byte per line, shade 0 (white) to 3 (black)
-- per colour index, each colour's shade from its grey level.
local function obp_bytes(frames, settings)
	local first = settings.palette_base
	local last = lines_used(frames, first)
	local channels = get_palette((last + 1) * 4)
	local bytes = {}
	for line = first, last do
		local value = 0
		for i = 3, 0, -1 do
			local at = 3 * (line * 4 + i)
			local grey = math.floor((299 * channels[at + 1] + 587 * channels[at + 2] + 114 * channels[at + 3]) / 1000)
			value = value * 4 + 3 - math.floor(grey * 4 / 256)
		end
		bytes[#bytes + 1] = value
	end
	return tilvert.bytes(bytes, 1)
end

-- The palette's bytes, or nil where none is written.
local function palette_bytes(frames, d, settings)
	if d.palette == "none" then
		return nil
	elseif d.palette == "obp" then
		return obp_bytes(frames, settings)
	end
	local lines = {}
	for _, frame in ipairs(frames) do
		for _, p in ipairs(frame.pieces) do
			lines[#lines + 1] = p.line
		end
	end
	return C.palette_section({ lines = lines, palette_base = settings.palette_base }, d).data
end

-- The palette as the hardware shows it, 3 bytes per entry, for previews.
local function shown_palette(pal, d, settings)
	local lead = d.colours * settings.palette_base
	if not pal then
		local channels, rgb = get_palette(d.colours * d.lines), { string.rep("\0", 3 * lead) }
		for i = 1, #channels do
			rgb[#rgb + 1] = string.char(channels[i])
		end
		return table.concat(rgb)
	elseif d.palette == "obp" then
		local greys, rgb = { 255, 170, 85, 0 }, { string.rep("\0", 3 * lead) }
		for at = 1, #pal do
			for i = 0, 3 do
				local grey = greys[field(pal:byte(at), 2 * i, 2) + 1]
				rgb[#rgb + 1] = string.char(grey, grey, grey)
			end
		end
		return table.concat(rgb)
	end
	return P.colours_rgb(pal, d.colour_size, d.big_endian, d.expand, lead)
end

-- Previews ---------------------------------------------------------------

-- Each frame drawn from the written item lists and tiles, side by side, as
-- a paletted picture (what tilvert.write_png takes); transparent pixels
-- show entry 0.
local function preview_picture(lists, tiles, d, settings, fw, fh, px, py, pal)
	local colours = d.decode(tiles)
	local side = d.side
	local order = orders[d.order]
	local width = fw * #lists
	local canvas = {}
	for i = 1, width * fh do
		canvas[i] = 0
	end
	for f, list in ipairs(lists) do
		local at, x, y = 1, 0, 0
		while true do
			local item, next_at = d.convention.read(list, at, d)
			if not item then
				break
			end
			at = next_at
			if d.convention.deltas then
				x, y = x + item.dx, y + item.dy
			else
				x, y = item.dx, item.dy
			end
			local w, h = item.w or d.sizes[1][1], item.h or d.sizes[1][2]
			local first = item.tile - (d.convention.absolute and settings.base or 0)
			local tw, th = w / side, h / side
			for sy = 0, h - 1 do
				local fy = py + y + sy
				local uy = item.vflip == 1 and h - 1 - sy or sy
				for sx = 0, w - 1 do
					local fx = px + x + sx
					if fx >= 0 and fx < fw and fy >= 0 and fy < fh then
						local ux = item.hflip == 1 and w - 1 - sx or sx
						local tile = order.place(first, math.floor(ux / side), math.floor(uy / side), tw, th)
						local colour = colours:byte(tile * side * side + uy % side * side + ux % side + 1) or 0
						if colour ~= 0 then
							canvas[fy * width + (f - 1) * fw + fx + 1] = item.line * d.colours + colour
						end
					end
				end
			end
		end
	end
	local parts = {}
	for i = 1, #canvas, 4096 do
		parts[#parts + 1] = string.char(unpack(canvas, i, math.min(i + 4095, #canvas)))
	end
	return { width = width, height = fh, pixels = table.concat(parts),
		palette = shown_palette(pal, d, settings):sub(1, 768) }
end

-- The converter ----------------------------------------------------------

function M.convert(target, layout, settings, filename, name)
	local d = describe(target, layout, settings)
	local fw, fh, px, py = read_settings(settings, d)
	local frames = frames_of(settings, fw, fh)
	local units = cut_sheet(frames, fw, fh, d, settings)
	local colours, tile_count = place_tiles(units, d)
	local tiles = d.encode(colours)
	local lists = frame_items(frames, d, settings, px, py)
	check_limits(frames, d, settings, tile_count)
	local pal = palette_bytes(frames, d, settings)
	local big = d.big_endian
	local unit = d.convention.unit

	if settings.format == "bin" then
		local offsets, at = {}, 0
		for f, list in ipairs(lists) do
			if at > 65535 then
				stop("frame %d begins %d bytes into %s.sprites.bin; the frame table's 16-bit offsets reach 65535",
					f - 1, at, name)
			end
			offsets[f] = word(at, big)
			at = at + #list
		end
		local sections = {
			W.section("tiles", "tiles", 1, tiles, 1), W.section("sprites", "sprites", 1, table.concat(lists), 1),
			W.section("frames", "frames", 1, table.concat(offsets), 1),
		}
		if pal then
			sections[#sections + 1] = W.section("pal", "pal", 1, pal, 1)
		end
		W.write_binary(filename, sections)
	else
		local tile_bytes = tile_count > 0 and #tiles / tile_count or 1
		local tile_section = W.section("tiles", "tiles", d.tile_unit, tiles, tile_bytes / d.tile_unit, false)
		tile_section.tile_comments = true
		local sections, labels = { tile_section }, {}
		for f, list in ipairs(lists) do
			sections[#sections + 1] = W.section("sprites", "frame_" .. (f - 1), unit, list, 16, big)
			labels[f] = C.identifier(name) .. "_frame_" .. (f - 1)
		end
		sections[#sections + 1] = { file = "frames", label = "frames", unit = unit, pointers = labels }
		if pal then
			local size = d.palette == "obp" and 1 or d.colour_size
			sections[#sections + 1] = W.section("pal", "pal", size, pal, d.palette == "obp" and 1 or d.colours, big)
		end
		W.write_text(settings.format, filename, name, sections, {
			title = "sprites made by tilvert " .. target.script .. " for the " .. target.hardware,
			constants = { { "tile_count", tile_count }, { "frame_count", #lists } },
			dialect = target.dialect,
			empty = "the sheet holds no opaque pixel",
		})
	end
	if settings.preview ~= "" then
		tilvert.write_png(settings.preview, preview_picture(lists, tiles, d, settings, fw, fh, px, py, pal))
	end
end

return M
