-- The built-in Sega Mega Drive converter: 8x8 tiles at 4 bits per pixel, map
-- words with flip bits, 16 colour words; written as a C header (format=h), a
-- GNU assembler source (format=gas) or a Motorola-style source (format=asm).
--
-- Pictures run to hundreds of thousands of tiles, so the per-byte work is a
-- table lookup of a ready-made text, and each tile is one write.

-- The first pixel index above 15 met while making byte texts; reset for
-- every tile set written.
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

function help()
	print("help")
end

function convert(filename, name)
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
	if oformat == "h" then
		megadrive_c(filename, name, optimize)
	elseif oformat == "gas" then
		megadrive_gas(filename, name, optimize)
	elseif oformat == "asm" then
		megadrive_asm(filename, name, optimize)
	else
		print("Unkown format: " .. oformat)
	end
end
