-- Converts the picture and a second one (option with=PATH) into one tile
-- set: NAME.tiles.bin holds every tile once, NAME.map.bin and
-- NAME.with.map.bin each picture's map as 16-bit little-endian entries
-- (tile number, bit 10 left-right flip, bit 11 top-bottom flip), both
-- pointing into the same tiles.

local C = require("tilvert.converter")

function help()
	print("shared_tiles.lua: two pictures, one tile set")
	print("  with=PATH   the second picture (required)")
end

function convert(filename, name)
	if not options.with then
		error("give the second picture as with=PATH", 0)
	end
	local set = tilvert.tileset({ side = 8, flips = true })
	local maps = {
		[filename .. ".map.bin"] = set:add(img),
		[filename .. ".with.map.bin"] = set:add(tilvert.load_picture(options.with)),
	}
	local tiles = C.output(filename .. ".tiles.bin", "wb")
	tiles.add(tilvert.packed(set:pixels(), 4))
	tiles.close()
	for path, map in pairs(maps) do
		local out = C.output(path, "wb")
		out.add(map:encode({ size = 2, hflip = 0x400, vflip = 0x800 }))
		out.close()
	end
	print(name .. ": " .. set:count() .. " tiles for both pictures")
end
