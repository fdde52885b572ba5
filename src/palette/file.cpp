/*
 * Reads a user's palette file into a list of 0xRRGGBB colours, choosing the parser by the path's
 * extension. The text formats are read whole by read_all and split into trimmed lines. The Adobe
 * table is checked byte by byte, and a PNG goes through load_png. Every parser reports a problem
 * by throwing std::runtime_error through fail or fail_at, so each message starts with the path
 * and, for line-based formats, gives the 1-based line number.
 */
#include "palette/file.h"

#include "png/load.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// More colours than any hardware's palette; a bigger file is refused.
constexpr size_t max_colours = 4096;

// Messages read "path: reason", and fail_at inserts "line N: " in front of the reason.
[[noreturn]] void fail(const std::string& path, const std::string& reason)
{
    throw std::runtime_error(path + ": " + reason);
}

[[noreturn]] void fail_at(const std::string& path, size_t line, const std::string& reason)
{
    fail(path, "line " + std::to_string(line) + ": " + reason);
}

std::string read_all(const std::string& path)
{
    // Binary mode keeps the bytes as stored, which read_act needs for its exact 768 or 772 byte
    // size check.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(path, std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    // Only a read error counts here; an empty file gives an empty string, which the parser then
    // judges.
    if (in.bad())
        fail(path, "cannot read");
    return text.str();
}

std::string trimmed(const std::string& s)
{
    // Strips spaces, tabs and line ends at both ends, so CRLF files parse like LF ones; a line of
    // only whitespace becomes the empty string.
    size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

uint32_t rgb(int r, int g, int b)
{
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

void add(std::vector<uint32_t>& colours, uint32_t colour, const std::string& path)
{
    // The 4097th colour throws, so no file can make the list grow past max_colours.
    if (colours.size() == max_colours)
        fail(path, "more than " + std::to_string(max_colours) + " colours");
    colours.push_back(colour);
}

// Three whole numbers 0-255 at the start of `line`.
bool three_channels(const std::string& line, int* r, int* g, int* b)
{
    // Extraction as long skips leading spaces and stops after the third value, so anything after
    // it, such as a GIMP colour name, is ignored. A negative value or one above 255 fails instead
    // of wrapping.
    std::istringstream in(line);
    long values[3];
    for (long& v : values)
        if (!(in >> v) || v < 0 || v > 255)
            return false;
    *r = int(values[0]);
    *g = int(values[1]);
    *b = int(values[2]);
    return true;
}

std::vector<uint32_t> read_gpl(const std::string& path, const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    size_t number = 0;
    std::vector<uint32_t> colours;
    while (std::getline(lines, line)) {
        ++number;
        line = trimmed(line);
        if (number == 1) {
            if (line != "GIMP Palette")
                fail_at(path, 1, "expected \"GIMP Palette\"");
            continue;
        }
        // rfind(prefix, 0) matches only at position 0, so these are prefix tests for the GIMP
        // header fields.
        if (line.empty() || line[0] == '#' || line.rfind("Name:", 0) == 0 ||
            line.rfind("Columns:", 0) == 0)
            continue;
        int r, g, b;
        if (!three_channels(line, &r, &g, &b))
            fail_at(path, number, "expected red, green and blue from 0 to 255");
        add(colours, rgb(r, g, b), path);
    }
    return colours;
}

std::vector<uint32_t> read_jasc(const std::string& path, const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line))
        rows.push_back(trimmed(line));
    // The headers are compared after trimming, so trailing spaces or a CR do not matter.
    if (rows.size() < 3 || rows[0] != "JASC-PAL" || rows[1] != "0100")
        fail(path, "expected a JASC palette: JASC-PAL, 0100, the colour count");
    char* end = nullptr;
    // The count must fill the whole row, so end has to reach the terminator. An empty row is
    // refused separately because strtoul would read it as 0.
    const unsigned long count = std::strtoul(rows[2].c_str(), &end, 10);
    if (rows[2].empty() || *end != '\0' || count > max_colours)
        fail_at(path, 3, "expected a colour count from 0 to " + std::to_string(max_colours));
    std::vector<uint32_t> colours;
    for (size_t i = 0; i < count; ++i) {
        int r, g, b;
        // Rows past the count are ignored; too few rows stop with the number of colours read so
        // far.
        if (3 + i >= rows.size())
            fail(path, "the file ends after " + std::to_string(i) + " of " + std::to_string(count) +
                           " colours");
        if (!three_channels(rows[3 + i], &r, &g, &b))
            fail_at(path, 4 + i, "expected red, green and blue from 0 to 255");
        add(colours, rgb(r, g, b), path);
    }
    return colours;
}

// 256 colours of 3 bytes, then optionally a 16-bit big-endian count and a
// transparent index.
std::vector<uint32_t> read_act(const std::string& path, const std::string& bytes)
{
    if (bytes.size() != 768 && bytes.size() != 772)
        fail(path, "an Adobe colour table holds 768 or 772 bytes, this one " +
                       std::to_string(bytes.size()));
    size_t count = 256;
    if (bytes.size() == 772) {
        // Bytes 768 and 769 hold the count big-endian: 0x00 0x10 gives 16, and only the first 16
        // triples are taken.
        count = size_t(uint8_t(bytes[768])) << 8 | uint8_t(bytes[769]);
        if (count == 0 || count > 256)
            fail(path, "colour count " + std::to_string(count) + " is not 1 to 256");
    }
    std::vector<uint32_t> colours;
    for (size_t i = 0; i < count; ++i)
        colours.push_back(
            rgb(uint8_t(bytes[3 * i]), uint8_t(bytes[3 * i + 1]), uint8_t(bytes[3 * i + 2])));
    return colours;
}

std::vector<uint32_t> read_hex(const std::string& path, const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    size_t number = 0;
    std::vector<uint32_t> colours;
    while (std::getline(lines, line)) {
        ++number;
        line = trimmed(line);
        if (line.empty())
            continue;
        if (line[0] == '#')
            line.erase(0, 1);
        if (line.size() != 6 || !std::all_of(line.begin(), line.end(),
                                             [](unsigned char c) { return std::isxdigit(c); }))
            fail_at(path, number, "expected a colour as RRGGBB");
        // Exactly six hex digits were checked, so the value fits in 24 bits.
        add(colours, uint32_t(std::stoul(line, nullptr, 16)), path);
    }
    return colours;
}

std::vector<uint32_t> read_png_palette(const std::string& path)
{
    load_result loaded = load_png(path.c_str());
    if (!loaded.pic) {
        if (loaded.failure == load_failure::not_paletted)
            fail(path, "a palette PNG must be paletted");
        // Only these two read here as describe() puts them.
        if (loaded.failure == load_failure::cannot_open || loaded.failure == load_failure::not_png)
            fail(path, describe(loaded));
        fail(path, loaded.message.empty() ? "not a PNG file" : loaded.message);
    }
    std::vector<uint32_t> colours;
    const std::vector<uint8_t>& p = loaded.pic->palette;
    // Three bytes per entry; the test i + 2 < size stops before a partial trailing triple.
    for (size_t i = 0; i + 2 < p.size(); i += 3)
        colours.push_back(rgb(p[i], p[i + 1], p[i + 2]));
    return colours;
}

} // namespace

std::vector<uint32_t> read_palette_file(const std::string& path)
{
    // The extension is whatever follows the last dot, lower-cased, so "Sky.GPL" picks the GIMP
    // reader. A path with no dot ends in the unknown-type error.
    const size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    std::vector<uint32_t> colours;
    if (extension == "png")
        colours = read_png_palette(path);
    else if (extension == "gpl")
        colours = read_gpl(path, read_all(path));
    else if (extension == "pal")
        colours = read_jasc(path, read_all(path));
    else if (extension == "act")
        colours = read_act(path, read_all(path));
    else if (extension == "hex")
        colours = read_hex(path, read_all(path));
    else
        fail(path, "unknown palette file type (use .png, .gpl, .pal, .act or .hex)");
    // This applies to every format: a JASC file that declares 0 colours, or a text file with only
    // blank lines, is refused here.
    if (colours.empty())
        fail(path, "the palette holds no colour");
    return colours;
}
