-- Helpers shared by the converter scripts in this folder, built into the
-- program as the module "tilvert.converter". Not a converter: each script
-- requires it and describes its target with C.define; this module cuts the
-- tiles, picks each cell's palette line and makes the sections of output.
-- Options, writers, previews and hardware facts live in the modules
-- tilvert.options, tilvert.output, tilvert.preview and tilvert.hardware;
-- what scripts use of them is reachable from here too.

local H = require("tilvert.hardware")
local O = require("tilvert.options")
local W = require("tilvert.output")
local P = require("tilvert.preview")
local messages = require("tilvert.messages")

local M = {}

-- Options ---------------------------------------------------------------

M.choice = O.choice
M.read_options = O.read
for _, key in ipairs({ "optimize", "priority", "base", "out", "preview", "sheet", "palette", "tileset",
	"tileset_strict", "palette_base" }) do
	M[key] = O[key]
end

-- Output, hardware ------------------------------------------------------

M.output = W.output
M.section = W.section
M.identifier = W.identifier
M.c_types = W.c_types
for _, key in ipairs({ "planar", "packed", "decoder", "megadrive", "bgr15", "expand", "field", "bgr15_expand" }) do
	M[key] = H[key]
end

local warn = messages.warn

-- Tiles -----------------------------------------------------------------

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
	messages.fail(io.stderr, "%d tiles are not in the tile set %s: the cells at %s%s", pic.tile_count, path,
		table.concat(cells, "; "), more > 0 and " and " .. more .. " more" or "")
end

local function check_limit(pic, base, layout)
	local count = pic.first_tile + pic.tile_count
	if count > 0 and base + count > layout.limit then
		warn("%d tiles from base %d take tile numbers up to %d; the %s holds %d tiles (0 to %d)", count,
			base, base + count - 1, layout.name, layout.limit, layout.limit - 1)
	end
end

-- Sections --------------------------------------------------------------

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

-- Map sections in the order the hardware reads them.
local function lay_out(sections, pic, settings)
	if settings.layout == "rows" then
		return
	end
	if settings.layout == "blocks" and (pic.columns % 32 ~= 0 or pic.rows % 32 ~= 0) then
		messages.fail(io.stderr,
			"layout=blocks needs a map whose width and height in tiles are multiples of 32; this one is %d x %d tiles",
			pic.columns, pic.rows)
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
	local specs = O.specs(target)
	M.declare_palettes(target, specs)

	function help()
		O.print_help(target, specs)
	end

	function convert(filename, name)
		local settings = O.settings(specs)
		if settings.out ~= "" then
			if not tilvert.is_directory(settings.out) then
				messages.fail(io.stdout, "Bad out: %s (no such folder)", settings.out)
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
			W.write_binary(filename, sections)
		else
			local constants = { { "tile_count", pic.tile_count }, { "map_width", pic.columns },
				{ "map_height", pic.rows } }
			if settings.layout == "blocks" then
				constants[#constants + 1] = { "map_blocks", pic.columns * pic.rows / 1024 }
			end
			for _, size in ipairs(sizes) do
				constants[#constants + 1] = size
			end
			W.write_text(settings.format, filename, name, sections, {
				title = "made by tilvert " .. target.script .. " for the " .. target.hardware,
				constants = constants,
				dialect = target.dialect,
				empty = "the picture holds no whole tile",
			})
		end
		if settings.preview ~= "" then
			tilvert.write_screen(settings.preview, P.background(settings.preview, written, pic, settings, layout))
		end
		if settings.sheet ~= "" then
			tilvert.write_screen(settings.sheet, P.sheet(settings.sheet, written, pic, settings, layout))
		end
	end
end

-- Declares the target's palettes (the global `palettes`), so that pictures
-- of any colour type load and are packed into its palette lines. Options
-- are set already; where one is wrong the defaults stand in, and convert
-- reports it.
function M.declare_palettes(target, specs)
	local settings = O.settings_or_defaults(specs)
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

return M
