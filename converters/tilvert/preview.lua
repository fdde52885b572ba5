-- Previews for the converters in this folder, built into the program as the
-- module "tilvert.preview": what the hardware shows, worked out from the
-- bytes as written (never from the picture), so that a preview shows what a
-- fault in the output does. Each function returns what tilvert.write_screen
-- or tilvert.write_png takes; the converter writes it.

local H = require("tilvert.hardware")

local M = {}

-- The values of `data`, `size` bytes each in the order `big_endian` gives.
local function values_of(data, size, big_endian)
	local values, byte, n = {}, string.byte, 0
	-- One- and two-byte entries, nearly every map, read without the inner loop.
	if size == 1 then
		for i = 1, #data do
			values[i] = byte(data, i)
		end
		return values
	end
	if size == 2 then
		for i = 1, #data - 1, 2 do
			local a, b = byte(data, i, i + 1)
			n = n + 1
			values[n] = big_endian and a * 256 + b or b * 256 + a
		end
		return values
	end
	for i = 1, #data, size do
		local value = 0
		for b = 0, size - 1 do
			value = value * 256 + byte(data, i + (big_endian and b or size - 1 - b))
		end
		n = n + 1
		values[n] = value
	end
	return values
end

-- Colour words as the hardware shows them: 8-bit red, green and blue per
-- word, each from expand(word), after `lead` black entries (the palette
-- lines before palette_base, which are other graphics').
function M.colours_rgb(data, size, big_endian, expand, lead)
	local rgb = { string.rep("\0", 3 * lead) }
	for _, value in ipairs(values_of(data, size, big_endian)) do
		local r, g, b = expand(value)
		rgb[#rgb + 1] = string.char(r, g, b)
	end
	return table.concat(rgb)
end

local function section_named(sections, label)
	for _, section in ipairs(sections) do
		if section.label == label then
			return section
		end
	end
end

-- The screen the hardware shows from the bytes in `sections`: tiles decoded
-- by the layout's decoder, map entries taken apart by the factors they were
-- made with (tile number cut to its field, less base), palette lines by
-- layout.expand. Returns per cell tile, flips, line.
local function decode_cells(sections, pic, settings, layout)
	local count = pic.columns * pic.rows
	local cells = { tile = {}, hflip = {}, vflip = {}, line = {} }
	for k = 1, count do
		cells.tile[k], cells.hflip[k], cells.vflip[k], cells.line[k] = 0, 0, 0, 0
	end
	-- One loop per field, each value a field of v / factor cut to `modulo`.
	local floor = math.floor
	local function take(into, values, factor, modulo, less)
		for k = 1, count do
			into[k] = (floor(values[k] / factor) % modulo - less) % modulo
		end
	end
	for _, section in ipairs(sections) do
		local f = section.fields
		if f then
			local values = values_of(section.data, section.size, section.big_endian)
			if f.tile ~= 0 then
				take(cells.tile, values, f.tile or 1, layout.indices, settings.base)
			end
			if (f.hflip or 0) > 0 then
				take(cells.hflip, values, f.hflip, 2, 0)
			end
			if (f.vflip or 0) > 0 then
				take(cells.vflip, values, f.vflip, 2, 0)
			end
			if (f.line or 0) > 0 then
				take(cells.line, values, f.line, layout.lines, 0)
			end
		end
	end
	if layout.decode_lines then
		layout.decode_lines(sections, pic, cells.line)
	end
	return cells
end

-- The palette as the hardware shows it: 8-bit red, green, blue per entry.
local function decode_palette(sections, layout)
	local pal = section_named(sections, "pal")
	if layout.expand_palette then
		return layout.expand_palette(pal)
	end
	return M.colours_rgb(pal.data, pal.size, pal.big_endian, layout.expand, layout.colours * (pal.palette_base or 0))
end

-- The screen the hardware shows, drawn in C from the bytes as written: the
-- tiles in their format, the map entries by the factors they were made with
-- (tile number cut to its field, less base), so that a preview of a large
-- picture builds no Lua table or string per pixel or cell.
function M.background(path, sections, pic, settings, layout)
	if pic.columns == 0 then
		error("cannot write " .. path .. ": the picture holds no whole tile", 0)
	end
	local maps = {}
	for _, section in ipairs(sections) do
		local f = section.fields
		if f then
			maps[#maps + 1] = {
				data = section.data, size = section.size, big_endian = section.big_endian,
				tile = f.tile or 1, tile_modulo = layout.indices, base = settings.base,
				hflip = f.hflip, vflip = f.vflip, line = f.line, lines = layout.lines,
			}
		end
	end
	local line
	if layout.decode_lines then
		line = {}
		for k = 1, pic.columns * pic.rows do
			line[k] = 0
		end
		layout.decode_lines(sections, pic, line)
	end
	local tiles = section_named(sections, "tiles").data
	return {
		-- Lua copies even an empty string joined to a large one.
		tiles = pic.shared_tiles and pic.shared_tiles .. tiles or tiles, format = H.format(layout.encode),
		side = 8, columns = pic.columns, rows = pic.rows, maps = maps, line = line,
		palette = decode_palette(sections, layout), colours = layout.colours,
		transparent_zero = not layout.opaque_zero,
	}
end

-- The tiles written, 16 a row with a grid between them, each drawn with the
-- palette line of its first use (line 0 when no cell uses it).
function M.sheet(path, sections, pic, settings, layout)
	local colours = H.decoder(layout.encode)(section_named(sections, "tiles").data)
	local count = #colours / 64
	if count == 0 then
		error("cannot write " .. path .. ": no tile was written", 0)
	end
	local cells = decode_cells(sections, pic, settings, layout)
	local first_line = {}
	for k = #cells.tile, 1, -1 do
		first_line[cells.tile[k]] = cells.line[k]
	end
	local columns, rows = math.min(count, 16), math.ceil(count / 16)
	local tile, line, none = {}, {}, {}
	for i = 1, columns * rows do
		tile[i] = i - 1
		line[i] = first_line[i - 1] or 0
		none[i] = 0
	end
	return {
		tiles = colours, side = 8, columns = columns, rows = rows, tile = tile, hflip = none,
		vflip = none, line = line, palette = decode_palette(sections, layout),
		colours = layout.colours, transparent_zero = not layout.opaque_zero, gap = 1,
	}
end

return M
