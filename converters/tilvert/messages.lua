-- How the converters in this folder report, built into the program as the
-- module "tilvert.messages": a warning goes to standard error and the run
-- goes on; a failure ends the run with status 1 before anything is written.

local M = {}

function M.warn(...)
	io.stderr:write("warning: " .. string.format(...) .. "\n")
end

-- The one way a converter refuses to go on: the message on `stream` and
-- status 1. Option values the user gave are refused on standard output (as
-- every built-in always has), pictures and sheets that cannot be converted
-- on standard error. A file that cannot be written is a Lua error instead,
-- raised where the write failed.
function M.fail(stream, ...)
	stream:write(string.format(...) .. "\n")
	os.exit(1)
end

return M
