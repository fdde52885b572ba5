-- A small converter script: writes NAME.txt beside the picture with its size,
-- its unique 8x8 tiles as hex rows, the tile map and the palette at 8 bits.
-- Run: tilvert examples/tiles_report.lua [size=N] examples/logo.png

local function put(text)
	assert(io.write(text))
end

function help()
	print("tiles_report.lua: a text report of tiles, map and palette")
	print("  size=N   tile side in pixels (default 8)")
end

function convert(filename, name)
	local size = tonumber(options.size or "8")
	if not size or size < 1 then
		print("bad size: " .. tostring(options.size))
		return
	end
	io.output(filename .. ".txt")
	put(name .. ": " .. get_width() .. " x " .. get_height() .. " pixels\n")
	local count = make_tiles(size, true)
	put(count .. " unique tiles of " .. size .. " x " .. size .. "\n")
	for t = 1, count do
		put("tile " .. t .. "\n")
		local pixels = get_tile(t)
		for y = 0, size - 1 do
			local row = {}
			for x = 1, size do
				row[x] = string.format("%x", pixels[y * size + x])
			end
			put("  " .. table.concat(row, " ") .. "\n")
		end
	end
	put("map (tile, h flip, v flip):\n")
	for i, cell in ipairs(get_map()) do
		put(string.format("  %d: %d %d %d\n", i, cell[1], cell[2], cell[3]))
	end
	local colours = get_palette(16)
	put("palette:\n")
	for i = 0, 15 do
		put(string.format("  %2d: #%02x%02x%02x\n", i, colours[i * 3 + 1], colours[i * 3 + 2],
			colours[i * 3 + 3]))
	end
	assert(io.output():flush())
end
