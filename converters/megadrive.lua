-- The built-in Sega Mega Drive converter: 8x8 tiles at 4 bits per pixel, map
-- words with flip bits, 16 colour words; written as a C header (format=h), a
-- GNU assembler source (format=gas) or a Motorola-style source (format=asm).
-- Tiles, map and text come from the tilvert library as byte strings, so no
-- table or text is made per tile or per cell in Lua.
--
-- Historical behaviour, kept because builds depend on it:
--   * help prints the one word "help";
--   * a bad format prints "Unkown format: VALUE" (sic), writes nothing and
--     fails; any other unknown key, and any optimize value other than
--     yes or no, is passed over without a message (merging stays on);
--   * gas and asm leave the map out with optimize=no; the C header's map
--     length is width * height / 64, counting partial tiles' pixels;
--   * gas output uses Motorola dc.b/dc.w directives and C comments;
--   * palette words scale each channel by 7 / 255 (not its top 3 bits, as
--     megadrive-bin does), and the C palette line ends in ", ";
--   * tile comments number the tiles from 1;
--   * a pixel index above 15 keeps all its hex digits in its byte, as
--     "%01x" of each index made it (0x31a), with a warning;
--   * a tile index from 2048 on is ORed into the flip bits, and a word
--     above 0xffff takes more digits, with a warning.
-- What this project added (out=, preview=, sheet=, palette=, layout=,
-- compress=, tileset=, sprites=) is checked as in every other built-in.

local messages = require("tilvert.messages")

-- Every write is checked, so that a full disk ends the run with an error
-- instead of leaving a short file behind a successful status.
local function put(text)
	local ok, err = io.write(text)
	if not ok then
		error("write failed: " .. tostring(err), 2)
	end
end

local function finish()
	local ok, err = io.output():flush()
	if not ok then
		error("write failed: " .. tostring(err), 2)
	end
end

-- Tiles made into text at a time: the text of a large picture is never all
-- in memory, and each piece's buffers stay small.
local tiles_per_piece = 256

-- Per format: the file's extension and the text around tile bytes and map
-- words.
local styles = {
	h = {
		extension = ".h",
		prefix = "0x",
		byte_line_start = "",
		byte_line_end = ",\n",
		tile_comment = "/* tile %d */\n",
		after_tile = "\n",
		word_line_start = "",
		word_line_end = ",\n",
	},
	gas = {
		extension = ".s",
		prefix = "0x",
		byte_line_start = " dc.b\t",
		byte_line_end = "\n",
		tile_comment = "/* tile %d */\n",
		after_tile = "",
		word_line_start = " dc.w\t",
		word_line_end = "\n",
	},
	asm = {
		extension = ".asm",
		prefix = "$",
		byte_line_start = " dc.b\t",
		byte_line_end = "\n",
		tile_comment = "; tile %d\n",
		after_tile = "",
		word_line_start = " dc.w\t",
		word_line_end = "\n",
	},
}

-- Whether a cell of the map holds a palette index above 15. A picture of at
-- most 4 bits per pixel holds none.
local function has_wide_index(map)
	if img:depth() <= 4 then
		return false
	end
	local max_indices = map:max_indices()
	for k = 1, #max_indices do
		if max_indices[k] > 15 then
			return true
		end
	end
	return false
end

-- Tiles `at` to `at` + `count` - 1 of the cut at 4 bits a pixel, the left
-- one in the high nibble, as the VDP reads them. With a preview every tile
-- is packed once, up front (cut.packed), for the output and the preview;
-- otherwise a piece at a time, so that large pictures stay small in memory.
local function packed_tiles(cut, at, count)
	if count == 0 then
		return ""
	elseif cut.packed then
		return cut.packed:sub((at - 1) * 32 + 1, (at + count - 1) * 32)
	end
	return tilvert.packed(cut.set:pixels(at, count), 4, true)
end

-- The text of tiles whose pixels (`indices`, one byte each) go above 15:
-- each byte's two hex digits become "%x" of its two indices, so that a wide
-- index keeps all its digits. Returns the text and the first wide index.
local function widen(text, indices, prefix)
	local at, first_wide = -1, nil
	text = text:gsub(prefix:gsub("%p", "%%%0") .. "%x%x", function()
		at = at + 2
		local left, right = indices:byte(at, at + 1)
		if not first_wide and (left > 15 or right > 15) then
			first_wide = left > 15 and left or right
		end
		return prefix .. string.format("%x%x", left, right)
	end)
	return text, first_wide
end

-- Every tile from `first` on (the tiles before it belong to a shared tile
-- set), its two pixels a byte with the left one in the high nibble. Warns
-- once about a pixel the hardware cannot show, after the first tile that
-- holds one; such pictures go a tile at a time.
local function put_tiles(cut, style, first)
	local count = cut.set:count()
	local hex_style = {
		prefix = style.prefix,
		separator = ",",
		per_line = 4,
		line_start = style.byte_line_start,
		line_end = style.byte_line_end,
		group = 32,
		group_start = style.tile_comment,
		group_end = style.after_tile,
	}
	local piece, warned = cut.wide and 1 or tiles_per_piece, false
	for at = first + 1, count, piece do
		local n = math.min(piece, count - at + 1)
		hex_style.first_group = at
		local text, wide = tilvert.hex(packed_tiles(cut, at, n), hex_style), nil
		if cut.wide then
			text, wide = widen(text, cut.set:pixels(at, n), style.prefix)
		end
		put(text)
		if wide and not warned then
			warned = true
			io.stderr:write(string.format(
				"warning: tile %d uses palette index %d; a Mega Drive pixel holds 0 to 15\n", at, wide))
		end
	end
end

-- The map words in the order written: layout=columns puts them column
-- after column, as scrolling engines read them.
local function ordered(cut, bytes, size)
	if not cut.columns then
		return bytes
	end
	return tilvert.reorder(bytes, size, cut.map:width(), cut.map:height(), "columns")
end

-- The map words: the index ORed with the flip bits 11 and 12. Below 2048
-- tiles the sum is the same and is made natively; from 2048 on, an index
-- that has bit 11 or 12 set keeps it whatever the flip, and the words take
-- four bytes.
local function put_map(cut, style)
	local set, map = cut.set, cut.map
	local hex_style = {
		prefix = style.prefix,
		per_line = 1,
		line_start = style.word_line_start,
		line_end = style.word_line_end,
	}
	if set:count() <= 2048 then
		hex_style.size = 2
		put(tilvert.hex(ordered(cut, map:encode({ size = 2, hflip = 2048, vflip = 4096 }), 2), hex_style))
		return
	end
	-- The words replace the indices in their table, which is sized already.
	local words, hflips, vflips = map:tiles(), map:hflips(), map:vflips()
	local wide
	for k = 1, #words do
		local index = words[k]
		local word = index
		if index >= 2048 and not wide then
			wide = index
		end
		if hflips[k] == 1 and index % 4096 < 2048 then
			word = word + 2048
		end
		if vflips[k] == 1 and index % 8192 < 4096 then
			word = word + 4096
		end
		words[k] = word
	end
	if wide then
		io.stderr:write(string.format(
			"warning: tile index %d runs into the flip bits; the Mega Drive map holds indices 0 to 2047\n",
			wide))
	end
	hex_style.size = 4
	hex_style.digits = 4
	put(tilvert.hex(ordered(cut, tilvert.bytes(words, 4), 4), hex_style))
end

-- A channel as get_palette(16, 3) scales it: 3 bits, rounded down.
local function channel3(c)
	return math.floor(c * 7 / 255)
end

-- A colour word as get_palette(16, 3) makes it: each channel scaled to 3
-- bits, in bits 1-3, 5-7 and 9-11.
local function colour_word(r, g, b)
	return channel3(r) * 2 + channel3(g) * 32 + channel3(b) * 512
end

-- The 16 colour words, each formatted by word_format, joined by separator.
local function palette_words(word_format, separator)
	local channels = get_palette(16, 3)
	local words = {}
	for i = 0, 15 do
		local r, g, b = channels[i * 3 + 1], channels[i * 3 + 2], channels[i * 3 + 3]
		words[i + 1] = string.format(word_format, bitor(bitshift(r, 1), bitshift(g, 5), bitshift(b, 9)))
	end
	return table.concat(words, separator)
end

local function put_palette(format, name)
	if format == "h" then
		put("const unsigned short " .. name .. "_pal[16] = {\n" .. palette_words("0x%04x, ", "") .. "\n};\n")
	else
		put(name .. "_pal:\n dc.w\t" .. palette_words(styles[format].prefix .. "%04x", ", ") .. "\n")
	end
end

-- The whole file: width and height, the tiles, the map, the palette.
local function write_plain(format, name, cut)
	local style = styles[format]
	local width, height = get_width(), get_height()
	if format == "h" then
		put("const unsigned int " .. name .. "_width = " .. width .. ";\n")
		put("const unsigned int " .. name .. "_height = " .. height .. ";\n\n")
		put("const unsigned char " .. name .. "_tile[" .. cut.set:count() - cut.first .. " * 32" .. "] = {\n")
		put_tiles(cut, style, cut.first)
		put("};\n\n")
		put("const unsigned short " .. name .. "_map[" .. math.floor(width * height / 64) .. "] = {\n")
		put_map(cut, style)
		put("};\n\n")
	else
		local hex = style.prefix
		put(name .. "_width:\n dc.w\t" .. hex .. string.format("%04x", width) .. "\n")
		put(name .. "_height:\n dc.w\t" .. hex .. string.format("%04x", height) .. "\n\n")
		put(name .. "_tile:\n")
		put_tiles(cut, style, cut.first)
		put("\n")
		if cut.optimize then
			put(name .. "_map:\n")
			put_map(cut, style)
			put("\n")
		end
	end
	put_palette(format, name)
end

-- compress=aplib|lz4w: the tiles (4 bits a pixel, as the VDP reads them)
-- as one stream that SGDK unpacks, and with compress_map=yes the map words
-- too; the unpacked sizes are named for the depacker.
local function write_compressed(format, name, cut, stream_format, whole_map)
	local style = styles[format]
	local tiles = packed_tiles(cut, cut.first + 1, cut.set:count() - cut.first)
	local words = ordered(cut, cut.map:encode({ size = 2, big_endian = true, hflip = 2048, vflip = 4096,
		tile_modulo = 2048 }), 2)
	local bytes = { prefix = style.prefix, per_line = 16, line_start = style.byte_line_start,
		line_end = style.byte_line_end }
	local function constant(label, value)
		if format == "h" then
			put("const unsigned int " .. name .. "_" .. label .. " = " .. value .. ";\n")
		elseif format == "gas" then
			put("\t.equ " .. name .. "_" .. label .. ", " .. value .. "\n")
		else
			put(name .. "_" .. label .. " equ " .. value .. "\n")
		end
	end
	local function block(label, c_type, count, text)
		if format == "h" then
			put("const " .. c_type .. " " .. name .. "_" .. label .. "[" .. count .. "] = {\n" .. text .. "};\n\n")
		else
			put(name .. "_" .. label .. ":\n" .. text .. "\n")
		end
	end
	constant("width", get_width())
	constant("height", get_height())
	constant("tiles_size", #tiles)
	if whole_map then
		constant("map_size", #words)
	end
	put("\n")
	local packed = tilvert.compress(stream_format, tiles)
	block("tile", "unsigned char", #packed, tilvert.hex(packed, bytes))
	if whole_map then
		local packed_map = tilvert.compress(stream_format, words)
		block("map", "unsigned char", #packed_map, tilvert.hex(packed_map, bytes))
	else
		block("map", "unsigned short", #words / 2, tilvert.hex(words, { size = 2, big_endian = true,
			prefix = style.prefix, per_line = 1, line_start = style.word_line_start, line_end = style.word_line_end }))
	end
	put_palette(format, name)
end

function help()
	print("help")
end

-- Truecolour pictures are packed into the one line of 16 colours this
-- converter writes, colours told apart as the palette words tell them.
-- Sprites select one of the four lines each. A shared tile set's palette
-- is the picture's too.
palettes = {
	lines = options.sprites and 4 or 1,
	colours = 16,
	transparent_zero = true,
	area = 8,
	flips = true,
	colour = function(r, g, b)
		return channel3(r) + channel3(g) * 8 + channel3(b) * 64
	end,
	file = options.palette or options.tileset,
}

local function expand3(c)
	return c * 32 + c * 4 + math.floor(c / 2)
end

-- The 16 colour words as the VDP shows them: each 3-bit channel back to 8 bits.
local function shown_palette()
	local channels, rgb = get_palette(16, 3), {}
	for i = 1, 48 do
		rgb[i] = string.char(expand3(channels[i]))
	end
	return table.concat(rgb)
end

-- The tiles written, 16 a row with a grid between them, on line 0.
local function write_sheet(path, cut)
	local count = cut.set:count() - cut.first
	if count == 0 then
		error("cannot write " .. path .. ": no tile was written", 0)
	end
	local columns, rows = math.min(count, 16), math.ceil(count / 16)
	local tile = {}
	for i = 1, columns * rows do
		tile[i] = i - 1
	end
	tilvert.write_screen(path, {
		tiles = packed_tiles(cut, cut.first + 1, count), format = { bits = 4, left_high = true },
		side = 8, columns = columns, rows = rows, tile = tile,
		palette = shown_palette(), colours = 16, transparent_zero = true, gap = 1,
	})
end

-- The picture the Mega Drive shows from what was written: the tiles cut to
-- 4 bits, map words (tile number and flips, an index past 2047 running into
-- the flip bits as the words are written) and the 16 colour words.
local function write_preview(path, cut)
	local set, map = cut.set, cut.map
	if map:size() == 0 then
		error("cannot write " .. path .. ": the picture holds no whole tile", 0)
	end
	-- Below 2048 tiles the flip bits are added natively; from 2048 on an
	-- index runs into them. Only bits 0-12 are drawn, so the words are kept
	-- to those.
	local words
	if set:count() <= 2048 then
		words = map:encode({ size = 2, big_endian = true, hflip = 2048, vflip = 4096 })
	else
		local tiles, hflips, vflips = map:tiles(), map:hflips(), map:vflips()
		for k = 1, #tiles do
			local word = tiles[k] % 8192
			if hflips[k] == 1 and word % 4096 < 2048 then
				word = word + 2048
			end
			if vflips[k] == 1 and word < 4096 then
				word = word + 4096
			end
			tiles[k] = word
		end
		words = tilvert.bytes(tiles, 2, true)
	end
	tilvert.write_screen(path, {
		tiles = packed_tiles(cut, 1, set:count()), format = { bits = 4, left_high = true },
		side = 8, columns = map:width(), rows = map:height(),
		maps = { { data = words, size = 2, big_endian = true, tile_modulo = 2048, hflip = 2048, vflip = 4096 } },
		palette = shown_palette(), colours = 16, transparent_zero = true,
	})
end

-- The tile set and map of the picture. With tileset=PATH the tiles of PATH
-- come first, numbered as converting PATH alone numbers them; the picture's
-- cells use them wherever they match (mirrored too), and only the tiles
-- after `first` are written. Every check is made before a file is opened.
local function cut_picture(optimize, shared, strict)
	local set = tilvert.tileset({ side = 8, merge = optimize })
	local first = 0
	if shared then
		set:add(tilvert.load_picture(shared))
		first = set:count()
	end
	local cut = { set = set, map = set:add(img), first = first, optimize = optimize }
	if not shared then
		return cut
	end
	local map = cut.map
	-- A tile set with wide indices was never supported: refused.
	local max_indices = map:max_indices()
	for k = 1, #max_indices do
		if max_indices[k] > 15 then
			messages.fail(io.stderr, "the cell at x %d, y %d uses palette index %d; a Mega Drive pixel holds 0 to 15",
				(k - 1) % map:width() * 8, math.floor((k - 1) / map:width()) * 8, max_indices[k])
		end
	end
	require("tilvert.converter").check_shared({
		tile_count = set:count() - first, first_tile = first, tile_numbers = map:tiles(), columns = map:width(),
	}, shared, strict)
	return cut
end

-- sprites=WxH: the sheet cut into frames of hardware sprites, as every
-- built-in does it, written in this converter's formats.
local function convert_sprites(format, filename, name, optimize)
	local C = require("tilvert.converter")
	local O = require("tilvert.options")
	local settings = O.settings({ O.number("frames", 0), O.path("pivot") }, true)
	settings.sprites = options.sprites
	settings.format = format == "h" and "c" or format
	settings.optimize = optimize and "yes" or "no"
	settings.base, settings.palette_base, settings.priority = 0, 0, "no"
	settings.layout = options.layout or "rows"
	settings.compress = options.compress or "none"
	settings.preview = options.preview or ""
	settings.sheet = options.sheet or ""
	settings.tileset = options.tileset or ""
	local target = { script = "console=megadrive", hardware = "Mega Drive", sprite = C.megadrive.sprite, dialect = "m68k" }
	local layout = C.megadrive.layout({
		colour = colour_word,
		expand = function(word)
			return expand3(C.field(word, 1, 3)), expand3(C.field(word, 5, 3)), expand3(C.field(word, 9, 3))
		end,
	})
	require("tilvert.sprites").convert(target, layout, settings, filename, name)
end

function convert(filename, name)
	local layout = options.layout or "rows"
	if layout ~= "rows" and layout ~= "columns" then
		messages.fail(io.stdout, "Unknown layout: %s (use rows, columns)", layout)
	end
	local compress = options.compress or "none"
	if compress ~= "none" and compress ~= "aplib" and compress ~= "lz4w" then
		messages.fail(io.stdout, "Unknown compress: %s (use none, aplib, lz4w)", compress)
	end
	if options.out then
		if not tilvert.is_directory(options.out) then
			messages.fail(io.stdout, "Bad out: %s (no such folder)", options.out)
		end
		filename = options.out .. "/" .. name
	end
	local format = options.format or "h"
	local optimize = options.optimize ~= "no"
	if not styles[format] then
		-- No file is written: a build must not go on without its data.
		messages.fail(io.stdout, "Unkown format: %s", format)
	end
	if options.sprites then
		return convert_sprites(format, filename, name, optimize)
	end
	local strict = options.tileset_strict or "no"
	if strict ~= "no" and strict ~= "yes" then
		messages.fail(io.stdout, "Unknown tileset_strict: %s (use no, yes)", strict)
	end
	local cut = cut_picture(optimize, options.tileset, strict == "yes")
	cut.columns = layout == "columns"
	cut.wide = has_wide_index(cut.map)
	if options.preview and cut.set:count() > 0 then
		cut.packed = tilvert.packed(cut.set:pixels(), 4, true)
	end
	io.output(filename .. styles[format].extension)
	if compress ~= "none" then
		write_compressed(format, name, cut, compress, options.compress_map == "yes")
	else
		write_plain(format, name, cut)
	end
	finish()
	if options.preview then
		write_preview(options.preview, cut)
	end
	if options.sheet then
		write_sheet(options.sheet, cut)
	end
end
