/*
 * Prepares a picture loaded under a script's global `palettes` table so that its indices fit the
 * declared palette lines. prepare_declared warns about partial alpha and calls pack_declared,
 * which runs pack_by_declaration under lua_cpcall so that engine errors from badly typed fields
 * become one reason instead of unwinding. pack_by_declaration reads and clamps the structure
 * fields. It then either moves a paletted picture's lines, or gathers the picture's colours (and
 * any pinned ones), keys each through colour_keys_of, and packs or pins. C++ exceptions there are
 * returned as reasons, and the stack goes back to its entry height.
 */
#include "lua/palettes.h"

#include "lua/auxiliary.h"
#include "lua/warnings.h"
#include "palette/assign.h"
#include "palette/file.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The hardware colour of each distinct colour, through the declaration's
// `bits` (each channel's top bits) or its `colour` function.
std::string colour_keys_of(lua_State* L, int declaration, const std::vector<uint32_t>& colours,
                           colour_keys& keys)
{
    // `bits` defaults to 0, which passes only when a colour function is present; once a function
    // is present, bits is never read.
    const lua_Integer bits = int_field(L, declaration, "bits", 0);
    // The field stays pushed through the whole loop and is popped at the end, so the function is
    // always at -1 between calls.
    lua_getfield(L, declaration, "colour");
    const bool function = lua_isfunction(L, -1);
    if (!function && (bits < 1 || bits > 8)) {
        lua_pop(L, 1);
        return "the palettes declaration needs bits (1 to 8) or a colour function";
    }
    for (uint32_t rgb : colours) {
        if (!function) {
            // For bits 5, drop is 3, and 0xF8A010 (248, 160, 16) becomes 31, 20, 2, which gives
            // the key 0x1F1402.
            const int drop = 8 - int(bits);
            keys[rgb] = ((rgb >> 16 & 0xff) >> drop) << 16 | ((rgb >> 8 & 0xff) >> drop) << 8 |
                        (rgb & 0xff) >> drop;
            continue;
        }
        // A copy is called because lua_pcall consumes the function it runs, and the original must
        // remain for the next colour.
        lua_pushvalue(L, -1);
        lua_pushinteger(L, rgb >> 16 & 0xff);
        lua_pushinteger(L, rgb >> 8 & 0xff);
        lua_pushinteger(L, rgb & 0xff);
        // With no handler, a failure leaves the message above the function, so two values are
        // popped.
        if (lua_pcall(L, 3, 1, 0) != 0) {
            std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "error";
            lua_pop(L, 2);
            return "the palettes' colour function failed: " + message;
        }
        if (!lua_isnumber(L, -1)) {
            lua_pop(L, 2);
            return "the palettes' colour function must return a number";
        }
        // The number is cut to a 64-bit integer and then to its low 32 bits, so -1 gives
        // 0xFFFFFFFF.
        keys[rgb] = uint32_t(int64_t(lua_tonumber(L, -1)));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return {};
}

// lua_cpcall carries one pointer in and nothing out, so the picture and the reasons travel
// together in this struct.
struct packing_call {
    picture* pic;
    std::vector<std::string> errors;
};

std::vector<std::string> pack_by_declaration(lua_State* L, picture& pic);

// The one argument is the light userdata that lua_cpcall pushed for `call`.
int pack_protected(lua_State* L)
{
    auto* call = static_cast<packing_call*>(lua_touserdata(L, 1));
    call->errors = pack_by_declaration(L, *call->pic);
    return 0;
}

// Protected: a declaration of the wrong shape raises engine errors.
std::vector<std::string> pack_declared(lua_State* L, picture& pic)
{
    packing_call call{&pic, {}};
    // A non-zero result means an engine error, such as int_field rejecting a string, was raised
    // inside the declaration reading.
    if (lua_cpcall(L, pack_protected, &call) != 0) {
        std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "error";
        lua_pop(L, 1);
        return {"palettes: " + message};
    }
    return call.errors;
}

// The colours of a pinned palette: a palette file, or a truecolour PNG (a
// shared tile set, say) packed as converting it alone would pack it.
std::vector<uint32_t> pinned_colours(lua_State* L, int declaration,
                                     const palette_structure& structure, const std::string& file)
{
    // Only the text after the last dot counts, lower-cased, so "tiles.PNG" is loaded as a PNG and
    // a name with no dot is read as a palette file.
    const size_t dot = file.rfind('.');
    std::string extension = dot == std::string::npos ? "" : file.substr(dot + 1);
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != "png")
        return read_palette_file(file);
    // A PNG that fails to load, or that is already paletted, falls back to being read as a palette
    // file.
    load_result loaded = load_png(file.c_str(), true);
    if (!loaded.pic || !loaded.pic->rgba)
        return read_palette_file(file);
    picture& source = *loaded.pic;
    colour_keys keys;
    std::string failure = colour_keys_of(L, declaration, picture_colours(source, structure), keys);
    if (!failure.empty())
        throw std::runtime_error(file + ": " + failure);
    // Packing rewrites `source` itself; its palette then holds the packed lines that are read
    // below.
    packing_report report = pack_picture(source, structure, keys);
    if (!report.ok)
        throw std::runtime_error(file + ": " + report.errors.front());
    // With first_line 2 and 16 colours, the first 96 bytes (32 entries) are skipped.
    const size_t first = size_t(structure.first_line) * structure.line_colours * 3;
    std::vector<uint32_t> colours;
    // `i + 2 <` stops before an incomplete trailing entry.
    for (size_t i = first; i + 2 < source.palette.size(); i += 3)
        colours.push_back(uint32_t(source.palette[i]) << 16 | uint32_t(source.palette[i + 1]) << 8 |
                          source.palette[i + 2]);
    return colours;
}

std::vector<std::string> pack_by_declaration(lua_State* L, picture& pic)
{
    // Every return path restores this height, so the caller's stack is unchanged.
    const int top = lua_gettop(L);
    lua_getglobal(L, "palettes");
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return {"png file isn't paletted"};
    }
    const int declaration = lua_gettop(L);
    palette_structure structure;
    structure.lines = int(std::clamp<lua_Integer>(int_field(L, declaration, "lines", 1), 0, 257));
    structure.line_colours =
        int(std::clamp<lua_Integer>(int_field(L, declaration, "colours", 16), 0, 257));
    structure.area =
        uint32_t(std::clamp<lua_Integer>(int_field(L, declaration, "area", 8), 0, 257));
    structure.first_line =
        int(std::clamp<lua_Integer>(int_field(L, declaration, "first_line", 0), -1, 257));
    structure.transparent_zero = bool_field(L, declaration, "transparent_zero", true);
    structure.flips = bool_field(L, declaration, "flips", true);

    const std::string file = string_field(L, declaration, "file", "");
    // A paletted picture keeps its indices, moved to the first line asked for.
    if (!pic.rgba && file.empty()) {
        lua_settop(L, top);
        // A paletted picture with no move asked for is left as loaded.
        if (structure.first_line == 0)
            return {};
        return shift_lines(pic, structure).errors;
    }

    std::vector<std::string> errors;
    std::vector<uint32_t> colours, pinned;
    colour_keys keys;
    std::string failure;
    try {
        colours = picture_colours(pic, structure);
        if (!file.empty()) {
            pinned = pinned_colours(L, declaration, structure, file);
            // Pinned colours follow the picture's own, so a key is computed for both sets.
            colours.insert(colours.end(), pinned.begin(), pinned.end());
        }
    } catch (const std::bad_alloc&) {
        failure = "not enough memory";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure.empty())
        failure = colour_keys_of(L, declaration, colours, keys);
    // The declaration is dropped before packing, which needs nothing more from the engine.
    lua_settop(L, top);
    if (!failure.empty())
        return {failure};
    try {
        packing_report report = file.empty() ? pack_picture(pic, structure, keys)
                                             : pin_picture(pic, structure, keys, pinned, file);
        if (!report.ok)
            errors = std::move(report.errors);
    } catch (const std::bad_alloc&) {
        errors = {"not enough memory"};
    } catch (const std::exception& e) {
        errors = {e.what()};
    }
    return errors;
}

} // namespace

bool palettes_declared(lua_State* L)
{
    lua_getglobal(L, "palettes");
    const bool declared = lua_istable(L, -1);
    lua_pop(L, 1);
    return declared;
}

std::vector<std::string> prepare_declared(lua_State* L, load_result& result, const char* path)
{
    if (!palettes_declared(L))
        return {};
    if (result.partial_alpha > 0)
        warn_partial_alpha(path, result);
    return pack_declared(L, *result.pic);
}
