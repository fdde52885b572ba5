-- The built-in Sega Mega Drive converter: 8x8 tiles at 4 bits per pixel, map
-- words with flip bits, 16 colour words; written as a C header (format=h), a
-- GNU assembler source (format=gas) or a Motorola-style source (format=asm).

-- Text of one tile byte, cached by its two pixel indices. An index above 15
-- gives more than one hex digit, as "%01x" does.
local function byte_texts(prefix, suffix)
	return setmetatable({}, {
		__index = function(cache, key)
			local left, right = math.floor(key / 256), key % 256
			local text = prefix .. string.format("%01x", left) .. string.format("%01x", right) .. suffix
			cache[key] = text
			return text
		end,
	})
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

-- One warning per kind of data the hardware cannot show as converted.
local function warn_tile_index(t, value)
	io.stderr:write(string.format(
		"warning: tile %d uses palette index %d; a Mega Drive pixel holds 0 to 15\n", t, value))
end

local function warn_map_index(index)
	io.stderr:write(string.format(
		"warning: tile index %d runs into the flip bits; the Mega Drive map holds indices 0 to 2047\n",
		index))
end

-- The lines of one tile: 8 rows of 4 bytes, each row `row_start`, the bytes
-- joined by `separator`, then `row_end`. Reports the first index above 15.
local function tile_lines(pixels, texts, row_start, separator, row_end, t, warned)
	local rows = {}
	for y = 0, 7 do
		local base = y * 8
		local bytes = {}
		for pair = 0, 3 do
			local left, right = pixels[base + pair * 2 + 1], pixels[base + pair * 2 + 2]
			if not warned.done and (left > 15 or right > 15) then
				warned.done = true
				warn_tile_index(t, left > 15 and left or right)
			end
			bytes[pair + 1] = texts[left * 256 + right]
		end
		rows[y + 1] = row_start .. table.concat(bytes, separator) .. row_end
	end
	return table.concat(rows)
end

local function map_word(element)
	tile = element[1]
	hmirror = bitshift(element[2], 11)
	vmirror = bitshift(element[3], 12)
	return bitor(tile, hmirror, vmirror)
end

-- The 16 colour words, each as prefix, hex digits and suffix, joined by separator.
local function color_words(prefix, suffix, separator)
	color = get_palette(16, 3)
	local words = {}
	for i = 0, 15 do
		r = bitshift(color[i * 3 + 1], 1)
		g = bitshift(color[i * 3 + 2], 5)
		b = bitshift(color[i * 3 + 3], 9)
		words[i + 1] = prefix .. string.format("%04x", bitor(r, g, b)) .. suffix
	end
	return table.concat(words, separator)
end

-- The map words, each through `line`; warns once for an index past 2047.
local function map_lines(line)
	map = get_map()
	local lines = {}
	local warned = false
	local i = 1
	while map[i] do
		local word = map_word(map[i])
		if not warned and tile >= 2048 then
			warned = true
			warn_map_index(tile)
		end
		lines[i] = line(word)
		i = i + 1
	end
	return table.concat(lines)
end

-- Writes every tile as it comes, so that a large picture is never held as text.
local function put_tiles(texts, comment, row_start, separator, row_end, after_tile)
	local warned = {}
	for t = 1, num_tile do
		data = get_tile(t)
		put(comment(t) .. tile_lines(data, texts, row_start, separator, row_end, t, warned) .. after_tile)
	end
end

function megadrive_c(filename, name, optimize)
	io.output(filename .. ".h")
	height = get_height()
	width = get_width()
	num_tile = make_tiles(8, optimize)
	put("const unsigned int " .. name .. "_width = " .. width .. ";\n")
	put("const unsigned int " .. name .. "_height = " .. height .. ";\n\n")
	put("const unsigned char " .. name .. "_tile[" .. num_tile .. " * 32" .. "] = {\n")
	put_tiles(byte_texts("0x", ","), function(t)
		return "/* tile " .. t .. " */\n"
	end, "", "", "\n", "\n")
	put("};\n\n")
	map_size = get_mapsize()
	put("const unsigned short " .. name .. "_map[" .. map_size .. "] = {\n")
	put(map_lines(function(word)
		return "0x" .. string.format("%04x,\n", word)
	end))
	put("};\n\n")
	put("const unsigned short " .. name .. "_pal[16] = {\n")
	put(color_words("0x", ", ", "") .. "\n};\n")
	finish()
end

-- The GNU assembler for the 68000 reads ';' as a statement separator and a
-- trailing comma as a missing zero, so comments are C-style and no line ends
-- with a comma.
local function megadrive_assembler(filename, name, optimize, extension, hex, comment)
	io.output(filename .. extension)
	height = get_height()
	width = get_width()
	num_tile = make_tiles(8, optimize)
	put(name .. "_width:\n dc.w\t" .. hex .. string.format("%04x", width) .. "\n")
	put(name .. "_height:\n dc.w\t" .. hex .. string.format("%04x", height) .. "\n\n")
	put(name .. "_tile:\n")
	put_tiles(byte_texts(hex, ""), comment, " dc.b\t", ",", "\n", "")
	put("\n")
	if optimize then
		put(name .. "_map:\n")
		put(map_lines(function(word)
			return " dc.w\t" .. hex .. string.format("%04x\n", word)
		end))
		put("\n")
	end
	put(name .. "_pal:\n")
	put(" dc.w\t" .. color_words(hex, "", ", ") .. "\n")
	finish()
end

function megadrive_gas(filename, name, optimize)
	megadrive_assembler(filename, name, optimize, ".s", "0x", function(t)
		return "/* tile " .. t .. " */\n"
	end)
end

function megadrive_asm(filename, name, optimize)
	megadrive_assembler(filename, name, optimize, ".asm", "$", function(t)
		return "; tile " .. t .. "\n"
	end)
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
