-- A converter for GBA text backgrounds in one file, on the script library:
-- NAME.tiles.bin, NAME.map.bin and NAME.pal.bin as the hardware reads them.

local C = require("tilvert.converter")

local specs = {
	C.choice("optimize", { "yes", "no" }, "merge repeated and mirrored tiles"),
}

function help()
	print("gba_mini.lua: GBA tiles, map and palette as NAME.tiles.bin, .map.bin, .pal.bin")
	print("  optimize=yes|no   merge repeated and mirrored tiles (default yes)")
end

local function write(path, bytes)
	local out = C.output(path, "wb") -- every write, the flush and the close checked
	out.add(bytes)
	out.close()
end

function convert(filename)
	local settings = C.read_options(specs)
	if not settings then
		error("bad option", 0)
	end
	-- Index bits 0-3 are the colour, bits 4-7 one of 16 palettes; colour 0 is
	-- transparent, so it does not choose the palette.
	local set = tilvert.tileset({ side = 8, merge = settings.optimize == "yes", flips = true,
		colour_bits = 4, lines = 16, transparent_zero = true })
	local map = set:add(img)
	write(filename .. ".tiles.bin", tilvert.packed(set:pixels(), 4, false)) -- left pixel low
	write(filename .. ".map.bin", map:encode({ size = 2, hflip = 0x400, vflip = 0x800, line = 0x1000 }))
	local colours, rgb = {}, img:palette()
	for i = 1, #rgb / 3 do
		local r, g, b = rgb[3 * i - 2], rgb[3 * i - 1], rgb[3 * i]
		colours[i] = math.floor(r / 8) + math.floor(g / 8) * 32 + math.floor(b / 8) * 1024
	end
	write(filename .. ".pal.bin", tilvert.bytes(colours, 2))
end
