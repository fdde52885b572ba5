-- The writers of the converters in this folder, built into the program as
-- the module "tilvert.output": checked files, and sections of bytes written
-- as binary files, C headers, or sources for the GNU assembler, ca65 or a
-- Motorola-style assembler.
--
-- A section is a block of output: values of `size` bytes each (`data`, a
-- string in the order `big_endian` gives), written to the binary file
-- NAME.`file`.bin and under the label NAME_`label`. Text lines hold one
-- `group` (a map row, a palette line, a tile) of at most 16 values; a
-- longer group goes on several lines. With `tile_comments` each group is a
-- tile, numbered from `first_tile`. A section with `pointers` (label names)
-- is a table of pointers to them instead of bytes.

local M = {}

-- Collects text and writes it in large pieces; every write, the flush and
-- the close are checked, so a full disk ends the run with an error instead
-- of a short file behind a successful status.
function M.output(path, mode)
	local file, err = io.open(path, mode)
	if not file then
		error("cannot create " .. tostring(err), 0)
	end
	local parts, pending = {}, 0
	local out = {}
	local function write(text)
		local ok, failure = file:write(text)
		if not ok then
			error("cannot write " .. path .. ": " .. tostring(failure), 0)
		end
	end
	local function put()
		write(table.concat(parts))
		parts, pending = {}, 0
	end
	-- A large text goes out at once, after what is pending: joining it
	-- with the small ones would only copy it. Small ones go out by the
	-- 64 KiB, so that a long output is never held whole.
	function out.add(text)
		if #text >= 65536 then
			put()
			write(text)
			return
		end
		parts[#parts + 1] = text
		pending = pending + #text
		if #parts >= 4096 or pending >= 65536 then
			put()
		end
	end
	function out.close()
		put()
		local ok, failure = file:flush()
		if ok then
			ok, failure = file:close()
		end
		if not ok then
			error("cannot write " .. path .. ": " .. tostring(failure), 0)
		end
	end
	function out.discard()
		file:close()
		os.remove(path)
	end
	return out
end

-- A section of `values` (a table of numbers, or a string of their bytes).
function M.section(file, label, size, values, group, big_endian)
	if type(values) == "table" then
		values = tilvert.bytes(values, size, big_endian)
	end
	return {
		file = file,
		label = label,
		size = size,
		data = values,
		count = #values / size,
		group = math.max(group, 1),
		big_endian = big_endian,
	}
end

-- Writes NAME.FILE.bin for each file the sections name, in the order they
-- first name them, each holding its sections' bytes in turn. Every file is
-- opened first, so that a path that cannot be created stops the run before
-- any data is written.
function M.write_binary(filename, sections)
	local files, order = {}, {}
	for _, section in ipairs(sections) do
		if not files[section.file] then
			order[#order + 1] = section.file
			files[section.file] = {}
		end
		table.insert(files[section.file], section)
	end
	local outs = {}
	for i, file in ipairs(order) do
		local ok, out = pcall(M.output, filename .. "." .. file .. ".bin", "wb")
		if not ok then
			for j = 1, i - 1 do
				outs[j].discard()
			end
			error(out, 0)
		end
		outs[i] = out
	end
	for i, file in ipairs(order) do
		local out = outs[i]
		for _, section in ipairs(files[file]) do
			out.add(section.data)
		end
		out.close()
	end
end

-- Labels and identifiers are made of letters, digits and '_', and do not
-- begin with a digit, so every other character of the name becomes '_'.
function M.identifier(name)
	local ident = name:gsub("[^%w_]", "_")
	if ident == "" or ident:match("^%d") then
		ident = "_" .. ident
	end
	return ident
end

-- Adds a section's values to `out` as text lines: `line_start`, the values
-- in hex with `prefix` joined by ",", `line_end`; tile sections put
-- `tile_comment` (its "%d" the tile number) before each tile. The text is
-- made a few whole groups at a time, which gives the same lines and
-- comments as one text of the section, without holding that text.
local function put_values(out, section, prefix, line_start, line_end, tile_comment)
	local first = section.first_tile or 0
	local style = {
		size = section.size,
		big_endian = section.big_endian,
		prefix = prefix,
		per_line = 16,
		line_start = line_start,
		line_end = line_end,
		group = section.group,
		group_start = section.tile_comments and tile_comment or "",
		first_group = first,
	}
	local data, group_bytes = section.data, section.group * section.size
	local step = math.max(1, math.floor(16384 / group_bytes)) * group_bytes
	if group_bytes < 1 or group_bytes ~= math.floor(group_bytes) or step >= #data then
		out.add(tilvert.hex(data, style))
		return
	end
	for at = 1, #data, step do
		style.first_group = first + (at - 1) / group_bytes
		out.add(tilvert.hex(data:sub(at, at + step - 1), style))
	end
end

local c_types = { [1] = "unsigned char", [2] = "unsigned short", [4] = "unsigned int" }
M.c_types = c_types

local function write_c(out, ident, sections, info)
	out.add("/* " .. ident .. ": " .. info.title .. " */\n")
	for _, constant in ipairs(info.constants) do
		out.add("const unsigned int " .. ident .. "_" .. constant[1] .. " = " .. constant[2] .. ";\n")
	end
	for _, section in ipairs(sections) do
		out.add("\n")
		local array = ident .. "_" .. section.label
		if section.pointers then
			out.add("const " .. c_types[section.unit] .. "* const " .. array .. "[" .. #section.pointers .. "] = {\n")
			out.add(table.concat(section.pointers, ",\n") .. ",\n};\n")
		elseif section.count == 0 then
			out.add("/* " .. array .. " is empty: " .. info.empty .. " */\n")
		else
			out.add("const " .. c_types[section.size] .. " " .. array .. "[" .. section.count .. "] = {\n")
			put_values(out, section, "0x", "", ",\n", "/* tile %d */\n")
			out.add("};\n")
		end
	end
end

-- GNU assembler dialects: the comment character, the data directive for
-- each value size and for a pointer. ARM code expects data in .rodata,
-- aligned to its size; the 68000 reads words at even addresses only.
local gas_dialects = {
	z80 = { comment = ";", global = ".globl", [1] = ".byte", [2] = ".word", pointer = ".word" },
	arm = { comment = "@", global = ".global", [1] = ".byte", [2] = ".hword", [4] = ".word", pointer = ".word",
		rodata = true },
	m68k = { comment = "|", global = ".globl", [1] = ".byte", [2] = ".word", [4] = ".long", pointer = ".long",
		align = true },
}

local function write_gas(out, ident, sections, info)
	local d = gas_dialects[info.dialect]
	out.add(d.comment .. " " .. ident .. ": " .. info.title .. "\n")
	for _, constant in ipairs(info.constants) do
		local symbol = ident .. "_" .. constant[1]
		out.add("\t" .. d.global .. " " .. symbol .. "\n\t.equ " .. symbol .. ", " .. constant[2] .. "\n")
	end
	if d.rodata then
		out.add("\t.section .rodata\n")
	end
	for _, section in ipairs(sections) do
		local label = ident .. "_" .. section.label
		out.add("\n\t" .. d.global .. " " .. label .. "\n")
		local alignment = section.pointers and 4 or section.size
		if (d.rodata or d.align) and alignment > 1 then
			out.add("\t.balign " .. alignment .. "\n")
		end
		out.add(label .. ":\n")
		if section.pointers then
			out.add("\t" .. d.pointer .. " " .. table.concat(section.pointers, ", ") .. "\n")
		else
			put_values(out, section, "0x", "\t" .. d[section.size] .. " ", "\n", d.comment .. " tile %d\n")
		end
	end
end

local ca65_directives = { [1] = ".byte", [2] = ".word" }

local function write_ca65(out, ident, sections, info)
	out.add("; " .. ident .. ": " .. info.title .. "\n")
	for _, constant in ipairs(info.constants) do
		local symbol = ident .. "_" .. constant[1]
		out.add(".export " .. symbol .. "\n" .. symbol .. " = " .. constant[2] .. "\n")
	end
	out.add(".segment \"RODATA\"\n")
	for _, section in ipairs(sections) do
		local label = ident .. "_" .. section.label
		out.add("\n.export " .. label .. "\n" .. label .. ":\n")
		if section.pointers then
			out.add("\t.word " .. table.concat(section.pointers, ", ") .. "\n")
		else
			put_values(out, section, "$", "\t" .. ca65_directives[section.size] .. " ", "\n", "; tile %d\n")
		end
	end
end

-- Motorola-style assembler (format asm of the built-in megadrive's sprites):
-- dc.b, dc.w and dc.l, labels ending in ':', constants by equ, no exports.
local function write_motorola(out, ident, sections, info)
	local sizes = { [1] = "b", [2] = "w", [4] = "l" }
	out.add("; " .. ident .. ": " .. info.title .. "\n")
	for _, constant in ipairs(info.constants) do
		out.add(ident .. "_" .. constant[1] .. " equ " .. constant[2] .. "\n")
	end
	for _, section in ipairs(sections) do
		out.add("\n\teven\n" .. ident .. "_" .. section.label .. ":\n")
		if section.pointers then
			out.add(" dc.l\t" .. table.concat(section.pointers, ",") .. "\n")
		else
			put_values(out, section, "$", " dc." .. sizes[section.size] .. "\t", "\n", "; tile %d\n")
		end
	end
end

local text_writers = { c = write_c, gas = write_gas, ca65 = write_ca65, asm = write_motorola }
local extensions = { c = ".h", asm = ".asm" }

-- Writes the sections as text in `format` (c, gas, ca65 or asm) to
-- FILENAME.h, .asm or .s. `info` holds the title, the constants (pairs of
-- name and value, each NAME_name), the assembler dialect for gas (z80, arm
-- or m68k) and what an empty array says of the picture.
function M.write_text(format, filename, name, sections, info)
	local out = M.output(filename .. (extensions[format] or ".s"), "w")
	text_writers[format](out, M.identifier(name), sections, info)
	out.close()
end

return M
