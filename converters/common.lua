-- Helpers shared by the converter scripts in this folder. Not a converter:
-- each script loads this file from its own folder and describes its target
-- with C.define; this file reads the options, cuts the tiles, picks each
-- cell's palette line and writes binary, C or assembler output.

local M = {}

-- Options ---------------------------------------------------------------

-- An option whose value is one of `values`; the first is the default.
function M.choice(key, values, text)
	return { key = key, values = values, default = values[1], text = text }
end

M.optimize = M.choice("optimize", { "yes", "no" },
	"yes merges repeated tiles (mirrored ones too where the map has flip bits); no writes one tile per cell")
M.priority = M.choice("priority", { "no", "yes" }, "yes sets the priority bit of every map entry")
M.base = {
	key = "base",
	default = 0,
	text = "number of the first tile, added to every map entry (decimal, or hex as 0x100)",
}

local format_texts = {
	bin = "bin writes %s, the bytes as the hardware reads them",
	c = "c writes NAME.h, C arrays of the same bytes",
	gas = "gas writes NAME.s for the GNU assembler",
	ca65 = "ca65 writes NAME.s for ca65 (cc65), data in the RODATA segment",
}

local function format_option(target)
	local texts = {}
	for i, format in ipairs(target.formats) do
		texts[i] = format_texts[format]
		if format == "bin" then
			texts[i] = string.format(texts[i], target.bin_files or "NAME.tiles.bin, NAME.map.bin and NAME.pal.bin")
		elseif format == "gas" then
			texts[i] = texts[i] .. " (" .. target.assembler .. ")"
		end
	end
	return M.choice("format", target.formats, texts)
end

local function option_specs(target)
	local specs = { format_option(target), M.optimize, M.base }
	for _, spec in ipairs(target.options or {}) do
		specs[#specs + 1] = spec
	end
	return specs
end

-- The settings, or nil after a message on standard output for a value that
-- the script does not know; nothing is written then.
local function read_options(specs)
	local settings = {}
	for _, spec in ipairs(specs) do
		local value = options[spec.key]
		if value == nil then
			settings[spec.key] = spec.default
		elseif not spec.values then
			local number = tonumber(value)
			if not number or number < 0 or number > 65535 or number ~= math.floor(number) then
				print("Bad " .. spec.key .. ": " .. value .. " (use a whole number from 0 to 65535)")
				return nil
			end
			settings[spec.key] = number
		else
			local known = false
			for _, allowed in ipairs(spec.values) do
				known = known or allowed == value
			end
			if not known then
				print("Unknown " .. spec.key .. ": " .. value .. " (use " .. table.concat(spec.values, ", ") .. ")")
				return nil
			end
			settings[spec.key] = value
		end
	end
	return settings
end

local function print_help(target, specs)
	print(target.script .. ": " .. target.hardware .. " tiles, tile map and palette from a paletted PNG")
	print("usage: tilvert " .. target.script .. " [option=value ...] picture.png")
	print("options (the first value is the default):")
	for _, spec in ipairs(specs) do
		local values = spec.values and table.concat(spec.values, "|") or tostring(spec.default)
		print("  " .. spec.key .. "=" .. values)
		local texts = type(spec.text) == "table" and spec.text or { spec.text }
		for _, text in ipairs(texts) do
			print("      " .. text)
		end
	end
	for _, line in ipairs(target.notes) do
		print(line)
	end
end

-- Messages --------------------------------------------------------------

local function warn(...)
	io.stderr:write("warning: " .. string.format(...) .. "\n")
end

-- Tiles -----------------------------------------------------------------

-- Encoder for planar tiles: for each pixel row and bit plane one byte whose
-- bit 7 is the leftmost pixel, stored at place(row, plane) (both from 0).
function M.planar(planes, place)
	local where = {}
	for row = 0, 7 do
		where[row] = {}
		for plane = 0, planes - 1 do
			where[row][plane] = place(row, plane) + 1
		end
	end
	-- bits[colour][plane] is 1 when that bit of the colour is set
	local bits = {}
	for colour = 0, 2 ^ planes - 1 do
		bits[colour] = {}
		for plane = 0, planes - 1 do
			bits[colour][plane] = math.floor(colour / 2 ^ plane) % 2
		end
	end
	return function(colours)
		local bytes = {}
		for row = 0, 7 do
			local places = where[row]
			for plane = 0, planes - 1 do
				local byte = 0
				for x = 1, 8 do
					byte = byte * 2 + bits[colours[row * 8 + x]][plane]
				end
				bytes[places[plane]] = byte
			end
		end
		return bytes
	end
end

-- Encoder for tiles of two pixels a byte; `left_low` puts the left pixel of
-- each pair in the low nibble.
function M.packed(left_low)
	return function(colours)
		local bytes = {}
		for i = 1, 32 do
			local left, right = colours[2 * i - 1], colours[2 * i]
			bytes[i] = left_low and left + right * 16 or left * 16 + right
		end
		return bytes
	end
end

local function position(cell, columns)
	return ((cell - 1) % columns) * 8, math.floor((cell - 1) / columns) * 8
end

-- What a tile needs from its palette indices: the colour of each pixel,
-- its palette line, a second line when its pixels disagree, whether it has
-- only colour 0, and the first index that the hardware cannot hold. Where
-- colour 0 is transparent it looks the same in every line, so only the
-- other colours decide the line; a tile of colour 0 alone keeps its first
-- pixel's line.
local function read_tile(pixels, layout)
	local per_line, lines, opaque_zero = layout.colours, layout.lines, layout.opaque_zero
	local held = per_line * lines
	local colours = {}
	local line, other, bad
	for i = 1, 64 do
		local index = pixels[i]
		local colour = index % per_line
		colours[i] = colour
		if index >= held and not bad then
			bad = index
		end
		if opaque_zero or colour ~= 0 then
			local this = math.floor(index / per_line) % lines
			if not line then
				line = this
			elseif this ~= line and not other then
				other = this
			end
		end
	end
	local blank = line == nil
	line = line or math.floor(pixels[1] / per_line) % lines
	return { colours = colours, line = line, other = other, blank = blank, bad = bad }
end

-- Cuts the picture into 8x8 tiles as the layout describes them:
--   colours      colours of one palette line (2^bits per pixel)
--   lines        palette lines a map entry can select
--   flips        the map has flip bits, so mirrored repeats may be merged
--   opaque_zero  colour 0 of each line is drawn, not transparent
--   encode       colour values of a tile -> list of its bytes
--   name         the hardware, for messages
-- Returns the unique tiles (byte lists, in order of first appearance) and
-- one cell per whole tile of the picture: the tile's number in that list,
-- its flips, its palette line and whether it has only colour 0.
function M.cut(layout, optimize)
	local columns, rows = math.floor(get_width() / 8), math.floor(get_height() / 8)
	if columns == 0 or rows == 0 then
		columns, rows = 0, 0
	end
	-- Without flip bits only exact repeats may be merged, so such targets
	-- cut without merging and merge here: first equal indices, then equal
	-- encoded bytes, so that tiles that differ only in their palette line
	-- share one tile as well.
	local count = make_tiles(8, layout.flips and optimize)
	local map = get_map()
	local first_cell = {}
	for k = #map, 1, -1 do
		first_cell[map[k][1] + 1] = k
	end

	local tiles, by_indices, by_bytes, read = {}, {}, {}, {}
	local bad, mixed, mixed_count = nil, nil, 0
	for t = 1, count do
		local pixels = get_tile(t)
		local indices = optimize and string.char(unpack(pixels))
		local tile = indices and by_indices[indices]
		if not tile then
			tile = read_tile(pixels, layout)
			local bytes = layout.encode(tile.colours)
			tile.colours = nil
			local key = optimize and string.char(unpack(bytes))
			tile.number = key and by_bytes[key]
			if not tile.number then
				tiles[#tiles + 1] = bytes
				tile.number = #tiles - 1
				if key then
					by_bytes[key] = tile.number
				end
			end
			if indices then
				by_indices[indices] = tile
			end
			if tile.bad and not bad then
				bad = t
			end
			if tile.other then
				mixed_count = mixed_count + 1
				mixed = mixed or t
			end
		end
		read[t] = tile
	end

	if bad then
		local x, y = position(first_cell[bad], columns)
		warn("tile %d (at x %d, y %d) uses palette index %d; %s tiles hold indices 0 to %d",
			read[bad].number, x, y, read[bad].bad, layout.name, layout.colours * layout.lines - 1)
	end
	if mixed then
		local x, y = position(first_cell[mixed], columns)
		local tile = read[mixed]
		warn("tile %d (at x %d, y %d) mixes palette lines %d and %d and is drawn with line %d (tiles that mix lines: %d)",
			tile.number, x, y, tile.line, tile.other, tile.line, mixed_count)
	end

	local cells = {}
	for k, entry in ipairs(map) do
		local tile = read[entry[1] + 1]
		cells[k] = { tile = tile.number, h = entry[2], v = entry[3], line = tile.line, blank = tile.blank }
	end
	return { columns = columns, rows = rows, tiles = tiles, cells = cells }
end

local function check_limit(pic, base, layout)
	local count = #pic.tiles
	if count > 0 and base + count > layout.limit then
		warn("%d tiles from base %d take tile numbers up to %d; the %s holds %d tiles (0 to %d)", count,
			base, base + count - 1, layout.name, layout.limit, layout.limit - 1)
	end
end

-- Sections --------------------------------------------------------------

-- A block of output: `values` of `size` bytes each, written to the binary
-- file `file` and under the label NAME_`label`. Text lines hold one group
-- (a map row, a palette line) of at most 16 values; a longer group goes on
-- several lines.
function M.section(file, label, size, values, group)
	group = math.max(group, 1)
	local lines = {}
	for start = 1, #values, group do
		local stop = math.min(start + group - 1, #values)
		for first = start, stop, 16 do
			local line = { values = {} }
			for i = first, math.min(first + 15, stop) do
				line.values[#line.values + 1] = values[i]
			end
			lines[#lines + 1] = line
		end
	end
	return { file = file, label = label, size = size, count = #values, lines = lines }
end

-- The map section: one entry per cell, from entry(cell, tile number), where
-- the tile number already includes base and is cut to the map's field.
function M.map_section(pic, settings, layout, size, entry)
	local values = {}
	for k, cell in ipairs(pic.cells) do
		values[k] = entry(cell, (settings.base + cell.tile) % layout.indices)
	end
	return M.section("map", "map", size, values, pic.columns)
end

-- The palette lines that the map uses, from line 0, each colour converted
-- from its 8-bit channels by layout.colour.
function M.palette_section(pic, layout)
	local used = 1
	for _, cell in ipairs(pic.cells) do
		used = math.max(used, cell.line + 1)
	end
	local count = used * layout.colours
	local channels = get_palette(count)
	local values = {}
	for i = 1, count do
		values[i] = layout.colour(channels[3 * i - 2], channels[3 * i - 1], channels[3 * i])
	end
	return M.section("pal", "pal", layout.colour_size, values, layout.colours)
end

-- The tiles, one group per tile; text output may show them in 4-byte
-- little-endian units.
local function tile_section(pic, layout)
	local unit = layout.tile_unit or 1
	local lines = {}
	for t, bytes in ipairs(pic.tiles) do
		local values = {}
		for i = 1, #bytes, unit do
			local value = 0
			for b = unit - 1, 0, -1 do
				value = value * 256 + bytes[i + b]
			end
			values[#values + 1] = value
		end
		for first = 1, #values, 16 do
			local line = { values = { unpack(values, first, math.min(first + 15, #values)) } }
			if first == 1 then
				line.comment = "tile " .. (t - 1)
			end
			lines[#lines + 1] = line
		end
	end
	local count = pic.tiles[1] and #pic.tiles * #pic.tiles[1] / unit or 0
	return { file = "tiles", label = "tiles", size = unit, count = count, lines = lines }
end

-- Output ----------------------------------------------------------------

-- Collects text and writes it in large pieces; every write, the flush and
-- the close are checked, so a full disk ends the run with an error instead
-- of a short file behind a successful status.
local function output(path, mode)
	local file, err = io.open(path, mode)
	if not file then
		error("cannot create " .. tostring(err), 0)
	end
	local parts = {}
	local out = {}
	local function put()
		local ok, failure = file:write(table.concat(parts))
		if not ok then
			error("cannot write " .. path .. ": " .. tostring(failure), 0)
		end
		parts = {}
	end
	function out.add(text)
		parts[#parts + 1] = text
		if #parts >= 4096 then
			put()
		end
	end
	function out.close()
		put()
		local ok, failure = file:flush()
		if ok then
			ok, failure = file:close()
		end
		if not ok then
			error("cannot write " .. path .. ": " .. tostring(failure), 0)
		end
	end
	function out.discard()
		file:close()
		os.remove(path)
	end
	return out
end

local chars = {}
for i = 0, 255 do
	chars[i] = string.char(i)
end

local function write_binary(filename, sections, big_endian)
	local files, order = {}, {}
	for _, section in ipairs(sections) do
		if not files[section.file] then
			order[#order + 1] = section.file
			files[section.file] = {}
		end
		table.insert(files[section.file], section)
	end
	-- Open every file first, so that a path that cannot be created stops
	-- the run before any data is written.
	local outs = {}
	for i, file in ipairs(order) do
		local ok, out = pcall(output, filename .. "." .. file .. ".bin", "wb")
		if not ok then
			for j = 1, i - 1 do
				outs[j].discard()
			end
			error(out, 0)
		end
		outs[i] = out
	end
	for i, file in ipairs(order) do
		local out = outs[i]
		for _, section in ipairs(files[file]) do
			local size = section.size
			for _, line in ipairs(section.lines) do
				local bytes = {}
				for _, value in ipairs(line.values) do
					for b = 0, size - 1 do
						local shift = big_endian and size - 1 - b or b
						bytes[#bytes + 1] = chars[math.floor(value / 256 ^ shift) % 256]
					end
				end
				out.add(table.concat(bytes))
			end
		end
		out.close()
	end
end

local hex_formats = { [1] = "%02x", [2] = "%04x", [4] = "%08x" }

-- Byte texts are cached per prefix: tiles are most of the output.
local byte_texts = {}

local function hex_values(values, size, prefix)
	local texts = {}
	if size == 1 then
		local cache = byte_texts[prefix]
		if not cache then
			cache = {}
			for b = 0, 255 do
				cache[b] = string.format(prefix .. "%02x", b)
			end
			byte_texts[prefix] = cache
		end
		for i, value in ipairs(values) do
			texts[i] = cache[value]
		end
	else
		local format = prefix .. hex_formats[size]
		for i, value in ipairs(values) do
			texts[i] = string.format(format, value)
		end
	end
	return table.concat(texts, ",")
end

local c_types = { [1] = "unsigned char", [2] = "unsigned short", [4] = "unsigned int" }

local function write_c(out, ident, sections, info)
	out.add("/* " .. ident .. ": " .. info.title .. " */\n")
	for _, constant in ipairs(info.constants) do
		out.add("const unsigned int " .. ident .. "_" .. constant[1] .. " = " .. constant[2] .. ";\n")
	end
	for _, section in ipairs(sections) do
		out.add("\n")
		local array = ident .. "_" .. section.label
		if section.count == 0 then
			out.add("/* " .. array .. " is empty: the picture holds no whole tile */\n")
		else
			out.add("const " .. c_types[section.size] .. " " .. array .. "[" .. section.count .. "] = {\n")
			for _, line in ipairs(section.lines) do
				if line.comment then
					out.add("/* " .. line.comment .. " */\n")
				end
				out.add(hex_values(line.values, section.size, "0x") .. ",\n")
			end
			out.add("};\n")
		end
	end
end

-- GNU assembler dialects: the comment character and the data directive for
-- each value size. ARM code expects data in .rodata, aligned to its size.
local gas_dialects = {
	z80 = { comment = ";", global = ".globl", [1] = ".byte", [2] = ".word" },
	arm = { comment = "@", global = ".global", [1] = ".byte", [2] = ".hword", [4] = ".word", rodata = true },
}

local function write_gas(out, ident, sections, info, dialect)
	local d = gas_dialects[dialect]
	out.add(d.comment .. " " .. ident .. ": " .. info.title .. "\n")
	for _, constant in ipairs(info.constants) do
		local symbol = ident .. "_" .. constant[1]
		out.add("\t" .. d.global .. " " .. symbol .. "\n\t.equ " .. symbol .. ", " .. constant[2] .. "\n")
	end
	if d.rodata then
		out.add("\t.section .rodata\n")
	end
	for _, section in ipairs(sections) do
		local label = ident .. "_" .. section.label
		out.add("\n\t" .. d.global .. " " .. label .. "\n")
		if d.rodata and section.size > 1 then
			out.add("\t.balign " .. section.size .. "\n")
		end
		out.add(label .. ":\n")
		for _, line in ipairs(section.lines) do
			if line.comment then
				out.add(d.comment .. " " .. line.comment .. "\n")
			end
			out.add("\t" .. d[section.size] .. " " .. hex_values(line.values, section.size, "0x") .. "\n")
		end
	end
end

local ca65_directives = { [1] = ".byte", [2] = ".word" }

local function write_ca65(out, ident, sections, info)
	out.add("; " .. ident .. ": " .. info.title .. "\n")
	for _, constant in ipairs(info.constants) do
		local symbol = ident .. "_" .. constant[1]
		out.add(".export " .. symbol .. "\n" .. symbol .. " = " .. constant[2] .. "\n")
	end
	out.add(".segment \"RODATA\"\n")
	for _, section in ipairs(sections) do
		local label = ident .. "_" .. section.label
		out.add("\n.export " .. label .. "\n" .. label .. ":\n")
		for _, line in ipairs(section.lines) do
			if line.comment then
				out.add("; " .. line.comment .. "\n")
			end
			out.add("\t" .. ca65_directives[section.size] .. " " .. hex_values(line.values, section.size, "$") .. "\n")
		end
	end
end

-- Labels and identifiers are made of letters, digits and '_', and do not
-- begin with a digit, so every other character of the name becomes '_'.
local function identifier(name)
	local ident = name:gsub("[^%w_]", "_")
	if ident == "" or ident:match("^%d") then
		ident = "_" .. ident
	end
	return ident
end

local function write_text(format, filename, name, sections, target, pic)
	local ident = identifier(name)
	local info = {
		title = "made by tilvert " .. target.script .. " for the " .. target.hardware,
		constants = { { "tile_count", #pic.tiles }, { "map_width", pic.columns }, { "map_height", pic.rows } },
	}
	if format == "c" then
		local out = output(filename .. ".h", "w")
		write_c(out, ident, sections, info)
		out.close()
	else
		local out = output(filename .. ".s", "w")
		if format == "gas" then
			write_gas(out, ident, sections, info, target.dialect)
		else
			write_ca65(out, ident, sections, info)
		end
		out.close()
	end
end

-- The converter ---------------------------------------------------------

-- Defines the global convert and help of a converter script. The target:
--   script, hardware  names for messages and help
--   formats           output formats, the default first
--   bin_files         the files that format bin writes, for help, when
--                     they are not the usual three
--   assembler         the assembler that the gas format is for (help text),
--   dialect           and its dialect ("z80" or "arm")
--   options           further option choices
--   layout            table (or function of the settings) with the tile
--                     layout of M.cut and: indices (size of the map's tile
--                     field), limit (tiles the hardware holds), tile_unit
--                     (bytes per tile value in text output, 1 or 4),
--                     big_endian, sections(pic, settings, layout) giving
--                     the map and palette sections
--   notes             lines that help prints after the options
function M.define(target)
	local specs = option_specs(target)

	function help()
		print_help(target, specs)
	end

	function convert(filename, name)
		local settings = read_options(specs)
		if not settings then
			return
		end
		local layout = target.layout
		if type(layout) == "function" then
			layout = layout(settings)
		end
		local pic = M.cut(layout, settings.optimize == "yes")
		check_limit(pic, settings.base, layout)
		local sections = { tile_section(pic, layout) }
		for _, section in ipairs(layout.sections(pic, settings, layout)) do
			sections[#sections + 1] = section
		end
		if settings.format == "bin" then
			write_binary(filename, sections, layout.big_endian)
		else
			write_text(settings.format, filename, name, sections, target, pic)
		end
	end
end

-- The tiles and map of the Master System's video chip, which the Game Gear
-- shares; only the colour words differ.
function M.sms_layout(name, colour, colour_size)
	return {
		name = name,
		colours = 16,
		lines = 2,
		flips = true,
		opaque_zero = true,
		encode = M.planar(4, function(row, plane)
			return row * 4 + plane
		end),
		indices = 512,
		limit = 512,
		colour = colour,
		colour_size = colour_size,
		sections = function(pic, settings, layout)
			local priority = settings.priority == "yes" and 0x1000 or 0
			return {
				M.map_section(pic, settings, layout, 2, function(cell, tile)
					return tile + cell.h * 0x200 + cell.v * 0x400 + cell.line * 0x800 + priority
				end),
				M.palette_section(pic, layout),
			}
		end,
	}
end

-- Colour conversions from 8-bit channels --------------------------------

-- 15-bit BGR as on the SNES, GBA and Game Boy Color: each channel cut to
-- its top 5 bits (truncation, as rgbgfx, GBDK and grit do).
function M.bgr15(r, g, b)
	return math.floor(r / 8) + math.floor(g / 8) * 32 + math.floor(b / 8) * 1024
end

return M
