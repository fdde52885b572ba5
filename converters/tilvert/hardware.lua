-- Facts of the hardware shared by the converters in this folder, built into
-- the program as the module "tilvert.hardware": tile encoders (and their
-- decoders for previews), colour conversions from 8-bit channels, and the
-- Mega Drive's VDP, which the built-in megadrive and megadrive-bin share.

local M = {}

-- Tiles -----------------------------------------------------------------

-- The decoder of each encoder, for previews: bytes back to colours.
local decoders = setmetatable({}, { __mode = "k" })
-- And its format, for tilvert.write_screen, which decodes tile by tile.
local formats = setmetatable({}, { __mode = "k" })

-- Encoder for planar tiles: for each pixel row and bit plane one byte whose
-- bit 7 is the leftmost pixel, stored at place(row, plane) (both from 0).
-- The encoder takes the colours of whole tiles as a string and returns
-- their bytes as a string.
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

-- The tile format of an encoder made above, as tilvert.write_screen takes it.
function M.format(encode)
	return formats[encode]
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

-- The Mega Drive --------------------------------------------------------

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

return M
