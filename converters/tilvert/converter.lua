-- Helpers shared by the converter scripts in this folder, built into the
-- program as the module "tilvert.converter". Not a converter: each script
-- requires it and describes its target with C.define; this module reads the
-- options, cuts the tiles, picks each cell's palette line and writes binary,
-- C or assembler output.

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
	number = true,
	text = "number of the first tile, added to every map entry (decimal, or hex as 0x100)",
}

-- Options whose value is a path; empty by default.
local function path_option(key, text)
	return { key = key, default = "", path = true, text = text }
end

M.out = path_option("out", "DIR: write the output files into the folder DIR (it must exist), same names")
M.preview = path_option("preview",
	"PATH.png: also write the picture the hardware shows, decoded from the bytes written")
M.sheet = path_option("sheet",
	"PATH.png: also write the tiles written, 16 a row, each with the palette line of its first use")
M.palette = path_option("palette",
	"FILE: pin the palette (a paletted .png, GIMP .gpl, JASC .pal, Adobe .act, .hex of RRGGBB)")
M.tileset = path_option("tileset",
	"PATH.png: draw the picture from the tiles of PATH.png (converted alone first); write only the tiles it lacks")
M.tileset_strict = M.choice("tileset_strict", { "no", "yes" },
	"yes: a tile that the tile set lacks is an error")
M.palette_base = {
	key = "palette_base",
	default = 0,
	number = true,
	text = "first palette line the picture uses; the palette file holds the lines from it on",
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
	local layouts = target.blocks and { "rows", "blocks", "columns" } or { "rows", "columns" }
	specs[#specs + 1] = M.choice("layout", layouts, target.blocks
		and "map order: rows, 32x32-entry screen blocks as the hardware reads them, or columns"
		or "map order: rows, or columns (column after column, for scrolling engines)")
	specs[#specs + 1] = M.out
	specs[#specs + 1] = M.preview
	specs[#specs + 1] = M.sheet
	specs[#specs + 1] = M.palette
	specs[#specs + 1] = M.palette_base
	specs[#specs + 1] = M.tileset
	specs[#specs + 1] = M.tileset_strict
	if target.compress then
		local formats = { "none" }
		for _, format in ipairs(target.compress) do
			formats[#formats + 1] = format
		end
		specs[#specs + 1] = M.choice("compress", formats,
			"the tiles in a format the target's SDK unpacks (see README, Compressed output)")
		specs[#specs + 1] = M.choice("compress_map", { "no", "yes" },
			"yes: the map too (with its attributes, as one stream)")
	end
	-- Sprite sheets (module tilvert.sprites), where the target describes its sprites.
	if target.sprite then
		specs[#specs + 1] = path_option("sprites",
			"WxH: a sprite sheet: frames of W x H pixels, row by row, cut into hardware sprites")
		specs[#specs + 1] = { key = "frames", default = 0, number = true,
			text = "with sprites: convert the first N frames only (0: all)" }
		specs[#specs + 1] = path_option("pivot",
			"X,Y: with sprites, the point of each frame that sprite offsets count from (default: its centre)")
		if target.sprite.sprite_sizes then
			specs[#specs + 1] = M.choice("sprite_size", target.sprite.sprite_sizes,
				"with sprites: the sprite size the hardware is set to")
		end
	end
	return specs
end

-- The settings, or nil after a message on standard output for a value that
-- the script does not know (without the message when `quiet`); nothing is
-- written then. With `other_keys`, keys that no spec names are left to the
-- caller instead of refused.
local function read_options(specs, quiet, other_keys)
	local print = quiet and function() end or print
	local settings, keys = {}, {}
	for _, spec in ipairs(specs) do
		keys[#keys + 1] = spec.key
	end
	-- A key no spec names is refused too, so that a typo never passes.
	local unknown = {}
	for key in pairs(options) do
		local known = false
		for _, spec in ipairs(specs) do
			known = known or spec.key == key
		end
		if not known then
			unknown[#unknown + 1] = key
		end
	end
	if #unknown > 0 and not other_keys then
		table.sort(unknown)
		print("Unknown option: " .. unknown[1] .. " (use " .. table.concat(keys, ", ") .. ")")
		return nil
	end
	for _, spec in ipairs(specs) do
		local value = options[spec.key]
		if value == nil then
			settings[spec.key] = spec.default
		elseif spec.path then
			settings[spec.key] = value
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
M.read_options = read_options

local function print_help(target, specs)
	print(target.script .. ": " .. target.hardware .. " tiles, tile map and palette from a paletted PNG")
	print("usage: tilvert " .. target.script .. " [option=value ...] picture.png")
	print("options (the first value is the default):")
	for _, spec in ipairs(specs) do
		local values = spec.values and table.concat(spec.values, "|") or spec.path and "PATH"
			or tostring(spec.default)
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
-- The encoder takes the colours of whole tiles as a string and returns
-- their bytes as a string.
-- The decoder of each encoder, for previews: bytes back to colours.
local decoders = setmetatable({}, { __mode = "k" })
-- And its format, for tilvert.write_screen, which decodes tile by tile.
local formats = setmetatable({}, { __mode = "k" })

function M.planar(planes, place)
	local places = {}
	for row = 0, 7 do
		for plane = 0, planes - 1 do
			places[#places + 1] = place(row, plane)
		end
	end
	local encode = function(colours)
		return tilvert.planar(colours, planes, places)
	end
	decoders[encode] = function(bytes)
		return tilvert.unplanar(bytes, planes, places)
	end
	formats[encode] = { planes = planes, places = places }
	return encode
end

-- Encoder for tiles of two pixels a byte; `left_low` puts the left pixel of
-- each pair in the low nibble.
function M.packed(left_low)
	local encode = function(colours)
		return tilvert.packed(colours, 4, not left_low)
	end
	decoders[encode] = function(bytes)
		return tilvert.unpacked(bytes, 4, not left_low)
	end
	formats[encode] = { bits = 4, left_high = not left_low }
	return encode
end

-- The decoder of an encoder made above: bytes back to colours.
function M.decoder(encode)
	return decoders[encode]
end

local function position(cell, columns)
	return ((cell - 1) % columns) * 8, math.floor((cell - 1) / columns) * 8
end

local function bits_for(colours)
	local bits = 0
	while 2 ^ bits < colours do
		bits = bits + 1
	end
	return math.max(bits, 1)
end

-- Warns about the first cell, in map order, with a palette index that the
-- hardware cannot hold, and the first whose pixels disagree on the palette
-- line.
local function check_cells(pic, layout)
	local held = layout.held or layout.colours * layout.lines
	-- The picture's indices are below 2^depth: where those all fit, or all
	-- lie on line 0, a scan below could find nothing and is left out.
	local indices = 2 ^ img:depth()
	local max_indices = indices > held and pic.map:max_indices() or {}
	for k = 1, #max_indices do
		if max_indices[k] >= held then
			local x, y = position(k, pic.columns)
			local pixels = img:pixels(x, y, 8, 8)
			local at = pixels:find("[" .. string.char(held) .. "-\255]")
			warn("tile %d (at x %d, y %d) uses palette index %d; %s tiles hold indices 0 to %d",
				pic.tile_numbers[k], x, y, pixels:byte(at), layout.name, held - 1)
			break
		end
	end
	local others = indices > layout.colours and layout.lines > 1 and pic.map:other_lines() or {}
	local first, mixing, count = nil, {}, 0
	for k = 1, #others do
		if others[k] >= 0 then
			first = first or k
			local tile = pic.tile_numbers[k]
			if not mixing[tile] then
				mixing[tile] = true
				count = count + 1
			end
		end
	end
	if first then
		local x, y = position(first, pic.columns)
		local line = pic.lines[first]
		warn("tile %d (at x %d, y %d) mixes palette lines %d and %d and is drawn with line %d (tiles that mix lines: %d)",
			pic.tile_numbers[first], x, y, line, others[first], line, count)
	end
end

-- Cuts the picture into 8x8 tiles as the layout describes them:
--   colours      colours of one palette line (2^bits per pixel)
--   lines        palette lines a map entry can select
--   flips        the map has flip bits, so mirrored repeats may be merged
--   opaque_zero  colour 0 of each line is drawn, not transparent
--   encode       colours of whole tiles (a string) -> their bytes (a string)
--   name         the hardware, for messages
-- Tiles whose colours match once the palette line is set aside are one
-- tile (mirrored, where the map has flips); each cell keeps its own line.
-- Returns the tile set, the map, the encoded tiles, and per cell its tile
-- number and palette line.
-- With `shared` (the path of a tile set picture), that picture's tiles come
-- first, as converting it alone numbers them; the picture's cells use them
-- wherever they match, and only the tiles it lacks are encoded.
function M.cut(layout, optimize, shared)
	local set = tilvert.tileset({
		side = 8,
		merge = optimize,
		flips = layout.flips,
		colour_bits = bits_for(layout.colours),
		lines = layout.lines,
		transparent_zero = not layout.opaque_zero,
	})
	local first = 0
	if shared then
		set:add(tilvert.load_picture(shared))
		first = set:count()
	end
	local map = set:add(img)
	local columns, rows = map:width(), map:height()
	if columns == 0 or rows == 0 then
		columns, rows = 0, 0
	end
	local pic = {
		set = set,
		map = map,
		columns = columns,
		rows = rows,
		first_tile = first,
		tile_count = set:count() - first,
		tiles = layout.encode(set:pixels(first + 1)),
		shared_tiles = first > 0 and layout.encode(set:pixels(1, first)) or "",
		tile_numbers = map:tiles(),
		lines = map:lines(),
	}
	check_cells(pic, layout)
	-- Whether cell k shows colour 0 alone: its tile has no other colour.
	-- Worked out for every tile at the first call, in one pass over their
	-- colours that looks at each tile up to its first colour other than 0.
	local blank_tiles
	function pic.blank(k)
		if not blank_tiles then
			blank_tiles = {}
			local colours = set:pixels()
			local at = 1
			while at <= #colours do
				local found = colours:find("[^%z]", at)
				local tile = found and math.floor((found - 1) / 64) or #colours / 64
				for t = (at - 1) / 64, tile - 1 do
					blank_tiles[t] = true
				end
				if not found then
					break
				end
				blank_tiles[tile] = false
				at = tile * 64 + 65
			end
		end
		return blank_tiles[pic.tile_numbers[k]]
	end
	return pic
end

-- The cells drawn from tiles that the shared tile set lacks: an error with
-- `strict`, else a warning with their count.
function M.check_shared(pic, path, strict)
	if pic.tile_count == 0 then
		return
	end
	if not strict then
		warn("%d tiles are not in the tile set %s; they are written as tiles %d to %d",
			pic.tile_count, path, pic.first_tile, pic.first_tile + pic.tile_count - 1)
		return
	end
	local cells, more = {}, 0
	for k, tile in ipairs(pic.tile_numbers) do
		if tile >= pic.first_tile then
			if #cells < 10 then
				local x, y = position(k, pic.columns)
				cells[#cells + 1] = "x " .. x .. ", y " .. y
			else
				more = more + 1
			end
		end
	end
	io.stderr:write(string.format("%d tiles are not in the tile set %s: the cells at %s%s\n",
		pic.tile_count, path, table.concat(cells, "; "), more > 0 and " and " .. more .. " more" or ""))
	os.exit(1)
end

local function check_limit(pic, base, layout)
	local count = pic.first_tile + pic.tile_count
	if count > 0 and base + count > layout.limit then
		warn("%d tiles from base %d take tile numbers up to %d; the %s holds %d tiles (0 to %d)", count,
			base, base + count - 1, layout.name, layout.limit, layout.limit - 1)
	end
end

-- Sections --------------------------------------------------------------

-- A block of output: values of `size` bytes each, written to the binary
-- file `file` and under the label NAME_`label`. `values` is a table of
-- numbers, or a string of their bytes in the order `big_endian` gives. Text
-- lines hold one group (a map row, a palette line) of at most 16 values; a
-- longer group goes on several lines.
function M.section(file, label, size, values, group, big_endian)
	if type(values) == "table" then
		values = tilvert.bytes(values, size, big_endian)
	end
	return {
		file = file,
		label = label,
		size = size,
		data = values,
		count = #values / size,
		group = math.max(group, 1),
		big_endian = big_endian,
	}
end

-- The map section: one entry per cell, made of the fields of `entry` (the
-- factors of map:encode); the tile number includes base and is cut to the
-- map's field.
function M.map_section(pic, settings, layout, size, entry)
	local fields = { size = size, big_endian = layout.big_endian, base = settings.base, tile_modulo = layout.indices }
	for key, value in pairs(entry) do
		fields[key] = value
	end
	local section = M.section("map", "map", size, pic.map:encode(fields), pic.columns, layout.big_endian)
	section.fields = fields
	return section
end

-- The palette lines that the map uses, from line 0, each colour converted
-- from its 8-bit channels by layout.colour.
function M.palette_section(pic, layout)
	local first = pic.palette_base or 0
	local used = first + 1
	for _, line in ipairs(pic.lines) do
		if line >= used then
			used = line + 1
		end
	end
	local count = used * layout.colours
	local channels = get_palette(count)
	local values = {}
	for i = first * layout.colours + 1, count do
		values[#values + 1] = layout.colour(channels[3 * i - 2], channels[3 * i - 1], channels[3 * i])
	end
	local section = M.section("pal", "pal", layout.colour_size, values, layout.colours, layout.big_endian)
	section.palette_base = first
	return section
end

-- The tiles, one group per tile; text output may show them in 4-byte
-- little-endian units.
local function tile_section(pic, layout)
	local unit = layout.tile_unit or 1
	local section = M.section("tiles", "tiles", unit, pic.tiles, 1, false)
	section.group = pic.tile_count > 0 and section.count / pic.tile_count or 1
	section.tile_comments = true
	section.first_tile = pic.first_tile
	return section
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
	local parts, pending = {}, 0
	local out = {}
	local function write(text)
		local ok, failure = file:write(text)
		if not ok then
			error("cannot write " .. path .. ": " .. tostring(failure), 0)
		end
	end
	local function put()
		write(table.concat(parts))
		parts, pending = {}, 0
	end
	-- A large text goes out at once, after what is pending: joining it
	-- with the small ones would only copy it. Small ones go out by the
	-- 64 KiB, so that a long output is never held whole.
	function out.add(text)
		if #text >= 65536 then
			put()
			write(text)
			return
		end
		parts[#parts + 1] = text
		pending = pending + #text
		if #parts >= 4096 or pending >= 65536 then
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
M.output = output

local function write_binary(filename, sections)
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
			out.add(section.data)
		end
		out.close()
	end
end

-- Adds a section's values to `out` as text lines: `line_start`, the values
-- in hex with `prefix` joined by ",", `line_end`; tile sections put
-- `tile_comment` (its "%d" the tile number) before each tile. The text is
-- made a few whole groups at a time, which gives the same lines and
-- comments as one text of the section, without holding that text.
local function put_section_text(out, section, prefix, line_start, line_end, tile_comment)
	local first = section.first_tile or 0
	local style = {
		size = section.size,
		big_endian = section.big_endian,
		prefix = prefix,
		per_line = 16,
		line_start = line_start,
		line_end = line_end,
		group = section.group,
		group_start = section.tile_comments and tile_comment or "",
		first_group = first,
	}
	local data, group_bytes = section.data, section.group * section.size
	local step = math.max(1, math.floor(16384 / group_bytes)) * group_bytes
	if group_bytes < 1 or group_bytes ~= math.floor(group_bytes) or step >= #data then
		out.add(tilvert.hex(data, style))
		return
	end
	for at = 1, #data, step do
		style.first_group = first + (at - 1) / group_bytes
		out.add(tilvert.hex(data:sub(at, at + step - 1), style))
	end
end

local c_types = { [1] = "unsigned char", [2] = "unsigned short", [4] = "unsigned int" }
M.c_types = c_types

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
			put_section_text(out, section, "0x", "", ",\n", "/* tile %d */\n")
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
		put_section_text(out, section, "0x", "\t" .. d[section.size] .. " ", "\n", d.comment .. " tile %d\n")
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
		put_section_text(out, section, "$", "\t" .. ca65_directives[section.size] .. " ", "\n", "; tile %d\n")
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
M.identifier = identifier

local function write_text(format, filename, name, sections, target, pic, settings, sizes)
	local ident = identifier(name)
	local info = {
		title = "made by tilvert " .. target.script .. " for the " .. target.hardware,
		constants = { { "tile_count", pic.tile_count }, { "map_width", pic.columns }, { "map_height", pic.rows } },
	}
	if settings.layout == "blocks" then
		info.constants[#info.constants + 1] = { "map_blocks", pic.columns * pic.rows / 1024 }
	end
	for _, size in ipairs(sizes) do
		info.constants[#info.constants + 1] = size
	end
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

-- Previews --------------------------------------------------------------

-- The values of a section, read back from its bytes.
local function section_values(section)
	local values, data, size = {}, section.data, section.size
	local byte, n = string.byte, 0
	-- One- and two-byte entries, nearly every map, read without the inner loop.
	if size == 1 then
		for i = 1, #data do
			values[i] = byte(data, i)
		end
		return values
	end
	if size == 2 then
		local big_endian = section.big_endian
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
			value = value * 256 + byte(data, i + (section.big_endian and b or size - 1 - b))
		end
		n = n + 1
		values[n] = value
	end
	return values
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
-- layout.expand. Returns the tiles' colours and per cell tile, flips, line.
local function decode_written(sections, pic, settings, layout)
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
			local values = section_values(section)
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
	local tiles = section_named(sections, "tiles").data
	-- Lua copies even an empty string joined to a large one.
	local colours = decoders[layout.encode](pic.shared_tiles and pic.shared_tiles .. tiles or tiles)
	return colours, cells
end

-- The palette as the hardware shows it: 8-bit red, green, blue per entry.
local function decode_palette(sections, layout)
	local rgb = {}
	local pal = section_named(sections, "pal")
	if layout.expand_palette then
		return layout.expand_palette(pal)
	end
	-- Lines before palette_base are other graphics': black here.
	rgb[1] = string.rep("\0", 3 * layout.colours * (pal.palette_base or 0))
	for _, value in ipairs(section_values(pal)) do
		local r, g, b = layout.expand(value)
		rgb[#rgb + 1] = string.char(r, g, b)
	end
	return table.concat(rgb)
end

-- The screen the hardware shows, drawn in C from the bytes as written: the
-- tiles in their format, the map entries by the factors they were made with
-- (tile number cut to its field, less base), so that a preview of a large
-- picture builds no Lua table or string per pixel or cell.
local function write_preview(path, sections, pic, settings, layout)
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
	tilvert.write_screen(path, {
		tiles = pic.shared_tiles and pic.shared_tiles .. tiles or tiles, format = formats[layout.encode],
		side = 8, columns = pic.columns, rows = pic.rows, maps = maps, line = line,
		palette = decode_palette(sections, layout), colours = layout.colours,
		transparent_zero = not layout.opaque_zero,
	})
end

-- The tiles written, 16 a row with a grid between them, each drawn with the
-- palette line of its first use (line 0 when no cell uses it).
local function write_sheet(path, sections, pic, settings, layout)
	local colours = decoders[layout.encode](section_named(sections, "tiles").data)
	local count = #colours / 64
	if count == 0 then
		error("cannot write " .. path .. ": no tile was written", 0)
	end
	local _, cells = decode_written(sections, pic, settings, layout)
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
	tilvert.write_screen(path, {
		tiles = colours, side = 8, columns = columns, rows = rows, tile = tile, hflip = none,
		vflip = none, line = line, palette = decode_palette(sections, layout),
		colours = layout.colours, transparent_zero = not layout.opaque_zero, gap = 1,
	})
end

-- Map sections in the order the hardware reads them.
local function lay_out(sections, pic, settings)
	if settings.layout == "rows" then
		return
	end
	if settings.layout == "blocks" and (pic.columns % 32 ~= 0 or pic.rows % 32 ~= 0) then
		io.stderr:write(string.format(
			"layout=blocks needs a map whose width and height in tiles are multiples of 32; this one is %d x %d tiles\n",
			pic.columns, pic.rows))
		os.exit(1)
	end
	for _, section in ipairs(sections) do
		if section.fields and section.count == pic.columns * pic.rows then
			section.data = tilvert.reorder(section.data, section.size, pic.columns, pic.rows, settings.layout)
			section.group = settings.layout == "blocks" and 32 or pic.rows
		end
	end
end

-- Compression -------------------------------------------------------------

-- The stream format behind each compress= value: the PC Engine's SDK reads
-- the classic ZX0 stream within a 2 KB window.
local stream_formats = { ["pcengine.lua"] = { zx0 = "zx0classic" } }

-- Compresses the tiles and, with compress_map, the sections of the map file
-- joined into one; text output then also names their unpacked sizes.
local function compress_sections(sections, target, settings, constants)
	if not target.compress or settings.compress == "none" then
		return sections
	end
	local format = (stream_formats[target.script] or {})[settings.compress] or settings.compress
	local out, map_parts, map_at = {}, {}, nil
	for _, section in ipairs(sections) do
		if section.file == "map" and settings.compress_map == "yes" then
			map_parts[#map_parts + 1] = section.data
			if not map_at then
				map_at = #out + 1
				out[map_at] = false
			end
		else
			out[#out + 1] = section
		end
	end
	local function packed(file, label, data)
		constants[#constants + 1] = { label .. "_size", #data }
		local stream = tilvert.compress(format, data)
		local section = M.section(file, label, 1, stream, 16, false)
		return section
	end
	for i, section in ipairs(out) do
		if section and section.label == "tiles" then
			out[i] = packed("tiles", "tiles", section.data)
		end
	end
	if map_at then
		out[map_at] = packed("map", "map", table.concat(map_parts))
	end
	return out
end

-- The converter ---------------------------------------------------------

-- The target's layout for these settings.
local function layout_for(target, settings)
	if type(target.layout) == "function" then
		return target.layout(settings)
	end
	return target.layout
end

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
	M.declare_palettes(target, specs)

	function help()
		print_help(target, specs)
	end

	function convert(filename, name)
		local settings = read_options(specs)
		if not settings then
			os.exit(1)
		end
		if settings.out ~= "" then
			if not tilvert.is_directory(settings.out) then
				print("Bad out: " .. settings.out .. " (no such folder)")
				os.exit(1)
			end
			filename = settings.out .. "/" .. name
		end
		local layout = layout_for(target, settings)
		if settings.sprites and settings.sprites ~= "" then
			return require("tilvert.sprites").convert(target, layout, settings, filename, name)
		end
		local shared = settings.tileset ~= "" and settings.tileset or nil
		local pic = M.cut(layout, settings.optimize == "yes", shared)
		pic.palette_base = settings.palette_base
		if shared then
			M.check_shared(pic, shared, settings.tileset_strict == "yes")
		end
		check_limit(pic, settings.base, layout)
		local sections = { tile_section(pic, layout) }
		for _, section in ipairs(layout.sections(pic, settings, layout)) do
			sections[#sections + 1] = section
		end
		-- Previews decode the bytes as they are before the layout moves them.
		local written = {}
		for i, section in ipairs(sections) do
			written[i] = {}
			for key, value in pairs(section) do
				written[i][key] = value
			end
		end
		lay_out(sections, pic, settings)
		local sizes = {}
		sections = compress_sections(sections, target, settings, sizes)
		if settings.format == "bin" then
			write_binary(filename, sections)
		else
			write_text(settings.format, filename, name, sections, target, pic, settings, sizes)
		end
		if settings.preview ~= "" then
			write_preview(settings.preview, written, pic, settings, layout)
		end
		if settings.sheet ~= "" then
			write_sheet(settings.sheet, written, pic, settings, layout)
		end
	end
end

-- Declares the target's palettes (the global `palettes`), so that pictures
-- of any colour type load and are packed into its palette lines. Options
-- are set already; where one is wrong the defaults stand in, and convert
-- reports it.
function M.declare_palettes(target, specs)
	local settings = read_options(specs, true)
	if not settings then
		settings = {}
		for _, spec in ipairs(specs) do
			settings[spec.key] = spec.default
		end
	end
	local layout = layout_for(target, settings)
	if settings.sprites and settings.sprites ~= "" then
		layout = require("tilvert.sprites").palette_layout(target, layout, settings)
	end
	palettes = {
		lines = layout.lines,
		colours = layout.colours,
		transparent_zero = not layout.opaque_zero,
		area = layout.area or 8,
		flips = layout.flips,
		-- A shared tile set's palette is the picture's too.
		file = settings.palette ~= "" and settings.palette
			or settings.tileset ~= "" and settings.tileset or nil,
		first_line = settings.palette_base,
		-- Two colours are one when the hardware shows them alike.
		colour = layout.colour_key or layout.colour or function(r, g, b)
			return r * 65536 + g * 256 + b
		end,
	}
end

-- The Mega Drive's VDP, for megadrive-bin and the built-in megadrive: CRAM
-- words 0000BBB0GGG0RRR0 (the top 3 bits of each channel, as SGDK's
-- RGB24_TO_VDPCOLOR keeps them) and its sprites, 1-4 x 1-4 tiles each,
-- tiles column by column.
M.megadrive = {
	colour = function(r, g, b)
		return math.floor(r / 32) * 2 + math.floor(g / 32) * 32 + math.floor(b / 32) * 512
	end,
	expand = function(c)
		return M.expand(M.field(c, 1, 3), 3), M.expand(M.field(c, 5, 3), 3), M.expand(M.field(c, 9, 3), 3)
	end,
	-- The layout fields both converters share, and `fields` of their own.
	layout = function(fields)
		local layout = {
			name = "Mega Drive", colours = 16, lines = 4, flips = true, encode = M.packed(false),
			big_endian = true, colour_size = 2,
		}
		for key, value in pairs(fields) do
			layout[key] = value
		end
		return layout
	end,
	sprite = {
		convention = "md", order = "columns", flips = true, colours = 16, lines = 4, tiles = 2048, total = 80,
		sizes = "8x8,8x16,8x24,8x32,16x8,16x16,16x24,16x32,24x8,24x16,24x24,24x32,32x8,32x16,32x24,32x32",
		line_sprites = 20, line_cost = { unit = 1, limit = 320, what = "sprite pixels" },
	},
}

-- The tiles and map of the Master System's video chip, which the Game Gear
-- shares; only the colour words differ.
function M.sms_layout(name, colour, colour_size, expand)
	return {
		name = name,
		expand = expand,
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
				M.map_section(pic, settings, layout, 2, { hflip = 0x200, vflip = 0x400, line = 0x800, add = priority }),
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

-- A channel of `bits` bits back to 8 bits, by bit replication, as the
-- hardware's output and emulators show it.
function M.expand(c, bits)
	if bits == 5 then
		return c * 8 + math.floor(c / 4)
	elseif bits == 4 then
		return c * 17
	elseif bits == 3 then
		return c * 32 + c * 4 + math.floor(c / 2)
	elseif bits == 2 then
		return c * 85
	end
	return c
end

-- The field of `bits` bits at `shift` of `value`.
function M.field(value, shift, bits)
	return math.floor(value / 2 ^ shift) % 2 ^ bits
end

function M.bgr15_expand(word)
	return M.expand(M.field(word, 0, 5), 5), M.expand(M.field(word, 5, 5), 5), M.expand(M.field(word, 10, 5), 5)
end

return M
