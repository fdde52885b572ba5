-- The options of the converters in this folder, built into the program as
-- the module "tilvert.options": the option specs every target shares, the
-- check of the values given, and the help text.

local messages = require("tilvert.messages")

local M = {}

-- An option whose value is one of `values`; the first is the default.
function M.choice(key, values, text)
	return { key = key, values = values, default = values[1], text = text }
end

-- An option whose value is a path (or other free text); empty by default.
function M.path(key, text)
	return { key = key, default = "", path = true, text = text }
end

-- An option whose value is a whole number from 0 to 65535.
function M.number(key, default, text)
	return { key = key, default = default, number = true, text = text }
end

M.optimize = M.choice("optimize", { "yes", "no" },
	"yes merges repeated tiles (mirrored ones too where the map has flip bits); no writes one tile per cell")
M.priority = M.choice("priority", { "no", "yes" }, "yes sets the priority bit of every map entry")
M.base = M.number("base", 0, "number of the first tile, added to every map entry (decimal, or hex as 0x100)")
M.out = M.path("out", "DIR: write the output files into the folder DIR (it must exist), same names")
M.preview = M.path("preview", "PATH.png: also write the picture the hardware shows, decoded from the bytes written")
M.sheet = M.path("sheet", "PATH.png: also write the tiles written, 16 a row, each with the palette line of its first use")
M.palette = M.path("palette",
	"FILE: pin the palette (a paletted .png, GIMP .gpl, JASC .pal, Adobe .act, .hex of RRGGBB)")
M.tileset = M.path("tileset",
	"PATH.png: draw the picture from the tiles of PATH.png (converted alone first); write only the tiles it lacks")
M.tileset_strict = M.choice("tileset_strict", { "no", "yes" }, "yes: a tile that the tile set lacks is an error")
M.palette_base = M.number("palette_base", 0,
	"first palette line the picture uses; the palette file holds the lines from it on")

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

-- The options of a target that tilvert.converter describes, in help order.
function M.specs(target)
	local specs = { format_option(target), M.optimize, M.base }
	for _, spec in ipairs(target.options or {}) do
		specs[#specs + 1] = spec
	end
	local layouts = target.blocks and { "rows", "blocks", "columns" } or { "rows", "columns" }
	specs[#specs + 1] = M.choice("layout", layouts, target.blocks
		and "map order: rows, 32x32-entry screen blocks as the hardware reads them, or columns"
		or "map order: rows, or columns (column after column, for scrolling engines)")
	for _, spec in ipairs({ M.out, M.preview, M.sheet, M.palette, M.palette_base, M.tileset, M.tileset_strict }) do
		specs[#specs + 1] = spec
	end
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
		specs[#specs + 1] = M.path("sprites",
			"WxH: a sprite sheet: frames of W x H pixels, row by row, cut into hardware sprites")
		specs[#specs + 1] = M.number("frames", 0, "with sprites: convert the first N frames only (0: all)")
		specs[#specs + 1] = M.path("pivot",
			"X,Y: with sprites, the point of each frame that sprite offsets count from (default: its centre)")
		if target.sprite.sprite_sizes then
			specs[#specs + 1] = M.choice("sprite_size", target.sprite.sprite_sizes,
				"with sprites: the sprite size the hardware is set to")
		end
	end
	return specs
end

-- The settings, or nil and the message for a value that the specs do not
-- allow. With `other_keys`, keys that no spec names are left to the caller
-- instead of refused.
local function parse(specs, other_keys)
	local settings, keys, known_keys = {}, {}, {}
	for _, spec in ipairs(specs) do
		keys[#keys + 1] = spec.key
		known_keys[spec.key] = true
	end
	-- A key no spec names is refused too, so that a typo never passes.
	local unknown = {}
	for key in pairs(options) do
		if not known_keys[key] then
			unknown[#unknown + 1] = key
		end
	end
	if #unknown > 0 and not other_keys then
		table.sort(unknown)
		return nil, "Unknown option: " .. unknown[1] .. " (use " .. table.concat(keys, ", ") .. ")"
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
				return nil, "Bad " .. spec.key .. ": " .. value .. " (use a whole number from 0 to 65535)"
			end
			settings[spec.key] = number
		else
			local known = false
			for _, allowed in ipairs(spec.values) do
				known = known or allowed == value
			end
			if not known then
				return nil, "Unknown " .. spec.key .. ": " .. value .. " (use " .. table.concat(spec.values, ", ") .. ")"
			end
			settings[spec.key] = value
		end
	end
	return settings
end

-- The settings, or nil after a message on standard output for a value that
-- the script does not know (without the message when `quiet`); nothing is
-- written then. With `other_keys`, keys that no spec names are left to the
-- caller instead of refused.
function M.read(specs, quiet, other_keys)
	local settings, message = parse(specs, other_keys)
	if not settings and not quiet then
		print(message)
	end
	return settings
end

-- The settings; a value the specs do not allow ends the run.
function M.settings(specs, other_keys)
	local settings, message = parse(specs, other_keys)
	if not settings then
		messages.fail(io.stdout, "%s", message)
	end
	return settings
end

-- The settings, each option's default standing in where a value is wrong:
-- for what is declared before convert, which reports it.
function M.settings_or_defaults(specs)
	local settings = parse(specs)
	if not settings then
		settings = {}
		for _, spec in ipairs(specs) do
			settings[spec.key] = spec.default
		end
	end
	return settings
end

function M.print_help(target, specs)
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

return M
