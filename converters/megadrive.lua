-- The built-in Sega Mega Drive converter: 8x8 tiles at 4 bits per pixel, map
-- words with flip bits, 16 colour words; written as a C header (format=h), a
-- GNU assembler source (format=gas) or a Motorola-style source (format=asm).
--
-- convert takes the fast way at the end of this file: tiles, map and text
-- come from the tilvert library as byte strings and flat tables, so no table
-- or text is made per tile or per cell in Lua. The writers megadrive_c,
-- megadrive_gas and megadrive_asm are the slower way to the same bytes,
-- through the twelve functions, leaving their working values in globals;
-- convert falls back to them for a palette index above 15, whose "%01x"
-- takes several digits.
--
-- Pictures run to hundreds of thousands of tiles, so in the writers the
-- per-byte work is a table lookup of a ready-made text, and each tile is one
-- write.

-- The first pixel index above 15 met while making byte texts; reset for
-- every tile set written.
-- layout=columns: the map column after column, as scrolling engines read it.
local map_in_columns = false

local wide_index

-- Texts of tile bytes keyed by left * 256 + right (two pixel indices), each
-- `before`, "%01x" of both indices and `after`, made on first use. Indices
-- above 15 give more than one hex digit each, as "%01x" does.
local function byte_texts(before, after)
	local function make(texts, key)
		local left, right = math.floor(key / 256), key % 256
		if not wide_index and (left > 15 or right > 15) then
			wide_index = left > 15 and left or right
		end
		local text = before .. string.format("%01x", left) .. string.format("%01x", right) .. after
		texts[key] = text
		return text
	end
	-- Lookups are cheapest in the array part: size it for every key of two
	-- indices up to 15, then empty it so that texts are still made on demand.
	-- Key 0 lives in the hash part; adding it later would shrink the array.
	local texts = {}
	make(texts, 0)
	for key = 1, 15 * 256 + 15 do
		texts[key] = false
	end
	for key = 1, 15 * 256 + 15 do
		texts[key] = nil
	end
	return setmetatable(texts, { __index = make })
end

-- Writes one tile: `open`, its number t, `close`, its 32 bytes (per pixel row
-- a `first`, two `middle` and a `last` text) and `after`. Unrolled, so that a
-- tile costs one call and a lookup per byte. Returns what io.write returns.
local function write_tile(t, d, style)
	local first, middle, last = style.first, style.middle, style.last
	return io.write(style.comment_open, t, style.comment_close,
		first[d[1] * 256 + d[2]], middle[d[3] * 256 + d[4]], middle[d[5] * 256 + d[6]], last[d[7] * 256 + d[8]],
		first[d[9] * 256 + d[10]], middle[d[11] * 256 + d[12]], middle[d[13] * 256 + d[14]], last[d[15] * 256 + d[16]],
		first[d[17] * 256 + d[18]], middle[d[19] * 256 + d[20]], middle[d[21] * 256 + d[22]], last[d[23] * 256 + d[24]],
		first[d[25] * 256 + d[26]], middle[d[27] * 256 + d[28]], middle[d[29] * 256 + d[30]], last[d[31] * 256 + d[32]],
		first[d[33] * 256 + d[34]], middle[d[35] * 256 + d[36]], middle[d[37] * 256 + d[38]], last[d[39] * 256 + d[40]],
		first[d[41] * 256 + d[42]], middle[d[43] * 256 + d[44]], middle[d[45] * 256 + d[46]], last[d[47] * 256 + d[48]],
		first[d[49] * 256 + d[50]], middle[d[51] * 256 + d[52]], middle[d[53] * 256 + d[54]], last[d[55] * 256 + d[56]],
		first[d[57] * 256 + d[58]], middle[d[59] * 256 + d[60]], middle[d[61] * 256 + d[62]], last[d[63] * 256 + d[64]],
		style.after_tile)
end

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

-- Map texts are gathered and written in batches of this many pieces.
local batch = 1024

-- Writes every tile. Warns once about a pixel the hardware cannot show: the
-- first tile whose bytes needed an index above 15.
local function put_tiles(style)
	local get_tile = get_tile
	local warned = false
	wide_index = nil
	local d
	for t = 1, num_tile do
		d = get_tile(t)
		local ok, err = write_tile(t, d, style)
		if not ok then
			error("write failed: " .. tostring(err))
		end
		if wide_index and not warned then
			warned = true
			io.stderr:write(string.format(
				"warning: tile %d uses palette index %d; a Mega Drive pixel holds 0 to 15\n",
				t, wide_index))
		end
	end
	if d then
		data = d
	end
end

-- Sets `map` and writes one line per map word: `before`, the word in hex with
-- at least four digits ("%04x"), `after`. A word is put together from texts of
-- its two bytes, so that no string is made per word. Warns once about the
-- first index that runs into the flip bits.
local function put_map(before, after)
	local bitshift, bitor, format = bitshift, bitor, string.format
	local high, low = {}, {}
	for byte = 0, 255 do
		high[byte] = before .. format("%02x", byte)
		low[byte] = format("%02x", byte) .. after
	end
	local wide_format = before .. "%04x" .. after
	map = get_map()
	if map_in_columns then
		local columns, rows = math.floor(get_width() / 8), math.floor(get_height() / 8)
		local by_column = {}
		for x = 1, columns do
			for y = 0, rows - 1 do
				by_column[#by_column + 1] = map[y * columns + x]
			end
		end
		map = by_column
	end
	local pieces, count = {}, 0
	local warned = false
	local element, index, h, v, word, lo
	local i = 1
	element = map[1]
	while element do
		index = element[1]
		h = bitshift(element[2], 11)
		v = bitshift(element[3], 12)
		if index >= 2048 and not warned then
			warned = true
			io.stderr:write(string.format(
				"warning: tile index %d runs into the flip bits; the Mega Drive map holds indices 0 to 2047\n",
				index))
		end
		word = bitor(index, h, v)
		if word >= 0 and word < 65536 then
			lo = word % 256
			pieces[count + 1] = high[(word - lo) / 256]
			pieces[count + 2] = low[lo]
			count = count + 2
		else
			count = count + 1
			pieces[count] = format(wide_format, word)
		end
		if count >= batch then
			put(table.concat(pieces, "", 1, count))
			count = 0
		end
		i = i + 1
		element = map[i]
	end
	put(table.concat(pieces, "", 1, count))
	if i > 1 then
		tile, hmirror, vmirror = index, h, v
	end
end

-- Sets `color` (and r, g, b to the channels of each colour in turn) and
-- returns the 16 colour words, each formatted by word_format, joined by
-- separator.
local function palette_words(word_format, separator)
	color = get_palette(16, 3)
	local words = {}
	for i = 0, 15 do
		r = color[i * 3 + 1]
		g = color[i * 3 + 2]
		b = color[i * 3 + 3]
		words[i + 1] = string.format(word_format, bitor(bitshift(r, 1), bitshift(g, 5), bitshift(b, 9)))
	end
	return table.concat(words, separator)
end

function megadrive_c(filename, name, optimize)
	io.output(filename .. ".h")
	local bytes = byte_texts("0x", ",")
	local style = {
		first = bytes,
		middle = bytes,
		last = byte_texts("0x", ",\n"),
		comment_open = "/* tile ",
		comment_close = " */\n",
		after_tile = "\n",
	}
	height = get_height()
	width = get_width()
	num_tile = make_tiles(8, optimize)
	put("const unsigned int " .. name .. "_width = " .. width .. ";\n")
	put("const unsigned int " .. name .. "_height = " .. height .. ";\n\n")
	put("const unsigned char " .. name .. "_tile[" .. num_tile .. " * 32" .. "] = {\n")
	put_tiles(style)
	put("};\n\n")
	map_size = get_mapsize()
	put("const unsigned short " .. name .. "_map[" .. map_size .. "] = {\n")
	put_map("0x", ",\n")
	put("};\n\n")
	put("const unsigned short " .. name .. "_pal[16] = {\n")
	put(palette_words("0x%04x, ", "") .. "\n};\n")
	finish()
end

-- Both assembler formats: `hex` is the hexadecimal prefix. The bytes of a
-- line and the palette words are separated by commas, and no line ends with
-- one: the GNU assembler reads a trailing comma as one more zero.
local function assembler_style(hex, comment_open, comment_close)
	return {
		first = byte_texts(" dc.b\t" .. hex, ","),
		middle = byte_texts(hex, ","),
		last = byte_texts(hex, "\n"),
		comment_open = comment_open,
		comment_close = comment_close,
		after_tile = "",
		hex = hex,
	}
end

local function megadrive_assembler(filename, name, optimize, style)
	local hex = style.hex
	height = get_height()
	width = get_width()
	num_tile = make_tiles(8, optimize)
	put(name .. "_width:\n dc.w\t" .. hex .. string.format("%04x", width) .. "\n")
	put(name .. "_height:\n dc.w\t" .. hex .. string.format("%04x", height) .. "\n\n")
	put(name .. "_tile:\n")
	put_tiles(style)
	put("\n")
	if optimize then
		put(name .. "_map:\n")
		put_map(" dc.w\t" .. hex, "\n")
		put("\n")
	end
	put(name .. "_pal:\n")
	put(" dc.w\t" .. palette_words(hex .. "%04x", ", ") .. "\n")
	finish()
end

-- ';' separates statements in the GNU assembler for the 68000, so its tile
-- comments are C-style.
function megadrive_gas(filename, name, optimize)
	io.output(filename .. ".s")
	megadrive_assembler(filename, name, optimize, assembler_style("0x", "/* tile ", " */\n"))
end

function megadrive_asm(filename, name, optimize)
	io.output(filename .. ".asm")
	megadrive_assembler(filename, name, optimize, assembler_style("$", "; tile ", "\n"))
end

-- The fast way -----------------------------------------------------------------

-- Tiles made into text at a time: the text of a large picture is never all
-- in memory, and each piece's buffers stay small.
local tiles_per_piece = 256

-- Per format: the file's extension and the text around tile bytes and map
-- words, as the writers' styles give it.
local fast_styles = {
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

-- Every tile from `first` on (the tiles before it belong to a shared tile
-- set), its two pixels a byte with the left one in the high nibble.
local function put_fast_tiles(cut, style, first)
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
	for at = first + 1, count, tiles_per_piece do
		hex_style.first_group = at
		put(tilvert.hex(packed_tiles(cut, at, math.min(tiles_per_piece, count - at + 1)), hex_style))
	end
end

-- The map words, as put_map makes them: the index ORed with the flip bits
-- 11 and 12. Below 2048 tiles the sum is the same and is made natively;
-- from 2048 on, an index that has bit 11 or 12 set keeps it whatever the
-- flip, and the words take four bytes. Warns as put_map does.
local function put_fast_map(set, map, style)
	local hex_style = {
		prefix = style.prefix,
		per_line = 1,
		line_start = style.word_line_start,
		line_end = style.word_line_end,
	}
	local function ordered(bytes, size)
		if not map_in_columns then
			return bytes
		end
		return tilvert.reorder(bytes, size, map:width(), map:height(), "columns")
	end
	if set:count() <= 2048 then
		hex_style.size = 2
		put(tilvert.hex(ordered(map:encode({ size = 2, hflip = 2048, vflip = 4096 }), 2), hex_style))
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
	put(tilvert.hex(ordered(tilvert.bytes(words, 4), 4), hex_style))
end

-- The output of megadrive_c, megadrive_gas or megadrive_asm, byte for byte.
local function fast_convert(oformat, filename, name, cut)
	local style = fast_styles[oformat]
	local set, map = cut.set, cut.map
	if has_wide_index(map) then
		return false
	end
	io.output(filename .. style.extension)
	local width, height = get_width(), get_height()
	local count = set:count() - cut.first
	if oformat == "h" then
		put("const unsigned int " .. name .. "_width = " .. width .. ";\n")
		put("const unsigned int " .. name .. "_height = " .. height .. ";\n\n")
		put("const unsigned char " .. name .. "_tile[" .. count .. " * 32" .. "] = {\n")
		put_fast_tiles(cut, style, cut.first)
		put("};\n\n")
		put("const unsigned short " .. name .. "_map[" .. math.floor(width * height / 64) .. "] = {\n")
		put_fast_map(set, map, style)
		put("};\n\n")
		put("const unsigned short " .. name .. "_pal[16] = {\n")
		put(palette_words("0x%04x, ", "") .. "\n};\n")
	else
		local hex = style.prefix
		put(name .. "_width:\n dc.w\t" .. hex .. string.format("%04x", width) .. "\n")
		put(name .. "_height:\n dc.w\t" .. hex .. string.format("%04x", height) .. "\n\n")
		put(name .. "_tile:\n")
		put_fast_tiles(cut, style, cut.first)
		put("\n")
		if cut.optimize then
			put(name .. "_map:\n")
			put_fast_map(set, map, style)
			put("\n")
		end
		put(name .. "_pal:\n")
		put(" dc.w\t" .. palette_words(hex .. "%04x", ", ") .. "\n")
	end
	finish()
	return true
end

function help()
	print("help")
end

-- What this project added to the converter: out=, preview= and palette=,
-- with the same checks as every other built-in. Other unknown keys stay
-- silent, as they always were here.
local function channel3(c)
	return math.floor(c * 7 / 255)
end

-- A colour word as get_palette(16, 3) makes it: each channel scaled to 3
-- bits, in bits 1-3, 5-7 and 9-11.
local function colour_word(r, g, b)
	return channel3(r) * 2 + channel3(g) * 32 + channel3(b) * 512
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

-- The picture the Mega Drive shows from what was written: the tiles cut to
-- 4 bits, map words (tile number and flips, an index past 2047 running into
-- the flip bits as bitor made it) and the 16 colour words.
-- compress=aplib|lz4w: the tiles (4 bits a pixel, as the VDP reads them)
-- as one stream that SGDK unpacks, and with compress_map=yes the map words
-- too; the unpacked sizes are named for the depacker.
local function compressed_convert(oformat, filename, name, cut, format, whole_map)
	local style = fast_styles[oformat]
	io.output(filename .. style.extension)
	local map = cut.map
	local tiles = packed_tiles(cut, cut.first + 1, cut.set:count() - cut.first)
	local words = map:encode({ size = 2, big_endian = true, hflip = 2048, vflip = 4096, tile_modulo = 2048 })
	if map_in_columns then
		words = tilvert.reorder(words, 2, map:width(), map:height(), "columns")
	end
	local bytes = { prefix = style.prefix, per_line = 16, line_start = style.byte_line_start, line_end = style.byte_line_end }
	local hex = style.prefix
	local function constant(label, value)
		if oformat == "h" then
			put("const unsigned int " .. name .. "_" .. label .. " = " .. value .. ";\n")
		elseif oformat == "gas" then
			put("\t.equ " .. name .. "_" .. label .. ", " .. value .. "\n")
		else
			put(name .. "_" .. label .. " equ " .. value .. "\n")
		end
	end
	local function block(label, data, c_type, count, text)
		if oformat == "h" then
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
	local packed = tilvert.compress(format, tiles)
	block("tile", packed, "unsigned char", #packed, tilvert.hex(packed, bytes))
	if whole_map then
		local packed_map = tilvert.compress(format, words)
		block("map", packed_map, "unsigned char", #packed_map, tilvert.hex(packed_map, bytes))
	else
		block("map", words, "unsigned short", #words / 2, tilvert.hex(words, { size = 2, big_endian = true,
			prefix = style.prefix, per_line = 1, line_start = style.word_line_start, line_end = style.word_line_end }))
	end
	if oformat == "h" then
		put("const unsigned short " .. name .. "_pal[16] = {\n" .. palette_words("0x%04x, ", "") .. "\n};\n")
	else
		put(name .. "_pal:\n dc.w\t" .. palette_words(hex .. "%04x", ", ") .. "\n")
	end
	finish()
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

local function write_preview(path, cut)
	local set, map = cut.set, cut.map
	if map:size() == 0 then
		error("cannot write " .. path .. ": the picture holds no whole tile", 0)
	end
	-- The map words as written: below 2048 tiles the flip bits are added
	-- natively; from 2048 on an index runs into them, as bitor makes it.
	-- Only bits 0-12 are drawn, so the words are kept to those.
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
	-- Drawn natively from the tiles at 4 bits and the map words.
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
	-- The old writers that take wider indices know nothing of tile sets.
	local max_indices = map:max_indices()
	for k = 1, #max_indices do
		if max_indices[k] > 15 then
			io.stderr:write(string.format("the cell at x %d, y %d uses palette index %d; a Mega Drive pixel holds 0 to 15\n",
				(k - 1) % map:width() * 8, math.floor((k - 1) / map:width()) * 8, max_indices[k]))
			os.exit(1)
		end
	end
	require("tilvert.converter").check_shared({
		tile_count = set:count() - first, first_tile = first, tile_numbers = map:tiles(), columns = map:width(),
	}, shared, strict)
	return cut
end

-- sprites=WxH: the sheet cut into frames of hardware sprites, as every
-- built-in does it, written in this converter's formats.
local function convert_sprites(oformat, filename, name, optimize)
	local C = require("tilvert.converter")
	local settings = C.read_options({
		{ key = "frames", default = 0, number = true },
		{ key = "pivot", default = "", path = true },
	}, false, true)
	if not settings then
		os.exit(1)
	end
	settings.sprites = options.sprites
	settings.format = oformat == "h" and "c" or oformat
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
		print("Unknown layout: " .. layout .. " (use rows, columns)")
		os.exit(1)
	end
	map_in_columns = layout == "columns"
	local compress = options.compress or "none"
	if compress ~= "none" and compress ~= "aplib" and compress ~= "lz4w" then
		print("Unknown compress: " .. compress .. " (use none, aplib, lz4w)")
		os.exit(1)
	end
	if options.out then
		if not tilvert.is_directory(options.out) then
			print("Bad out: " .. options.out .. " (no such folder)")
			os.exit(1)
		end
		filename = options.out .. "/" .. name
	end
	local oformat = "h"
	local optimize = true
	for key, value in pairs(options) do
		if key == "format" then
			oformat = value
		elseif key == "optimize" then
			if value == "yes" then
				optimize = true
			elseif value == "no" then
				optimize = false
			end
		end
	end
	if not fast_styles[oformat] then
		-- No file is written: a build must not go on without its data.
		print("Unkown format: " .. oformat)
		os.exit(1)
	end
	if options.sprites then
		return convert_sprites(oformat, filename, name, optimize)
	end
	local strict = options.tileset_strict or "no"
	if strict ~= "no" and strict ~= "yes" then
		print("Unknown tileset_strict: " .. strict .. " (use no, yes)")
		os.exit(1)
	end
	local cut = cut_picture(optimize, options.tileset, strict == "yes")
	if options.preview and cut.set:count() > 0 then
		cut.packed = tilvert.packed(cut.set:pixels(), 4, true)
	end
	if compress ~= "none" then
		compressed_convert(oformat, filename, name, cut, compress, options.compress_map == "yes")
	elseif fast_convert(oformat, filename, name, cut) then
	elseif oformat == "h" then
		megadrive_c(filename, name, optimize)
	elseif oformat == "gas" then
		megadrive_gas(filename, name, optimize)
	else
		megadrive_asm(filename, name, optimize)
	end
	if options.preview then
		write_preview(options.preview, cut)
	end
	if options.sheet then
		write_sheet(options.sheet, cut)
	end
end
