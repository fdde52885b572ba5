// The command line: usage texts, converter loading, options, the two
// arguments of convert, exit statuses, and what a script sees.

#include "cli/path_name.h"
#include "png_chunks.h"
#include "png_writer.h"
#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Printed on standard output whenever the command line names nothing to run on.
const std::string usage_text =
    "Usage: tilvert <script|console=value> [option=value] file ...\n\n"
    "Use console=help to get a list of embeded supported console\n"
    "Use console=\"consolename\" help to get a list of supported options\n";

// Every built-in converter, the Mega Drive's own first.
const char builtin_names[] =
    "megadrive\nsms\ngamegear\ngameboy\nnes\nsnes\ngba\npcengine\nmegadrive-bin\n";

// A script that reports everything the driver hands it.
const std::string probe_script = R"(
print("top", type(img), type(options), type(make_tiles), type(bitxor))
function help() print("help called", type(img)) end
function convert(filename, name)
    local keys = {}
    for k, v in pairs(options) do keys[#keys + 1] = "[" .. k .. "]=" .. v end
    table.sort(keys)
    print("convert", filename, name, get_filename(), get_width(), get_height(7), table.concat(keys, " "))
end
)";

// One run: its arguments, the exact standard output and standard error expected, and the exit
// status.
struct cli_case {
    const char* title;
    std::vector<std::string> args; // "$S" is the probe script, "$P" the picture, "$D" the folder
    std::string out;
    std::string err;
    int status;
};

// Lets GoogleTest print a case by its title instead of its bytes.
void PrintTo(const cli_case& c, std::ostream* os)
{
    *os << c.title;
}

// Each test gets its own temp_dir, holding the probe script and a 4 x 2 picture written by SetUp.
class CommandLine : public ::testing::TestWithParam<cli_case> {
  protected:
    void SetUp() override
    {
        write_file(dir.file("probe.lua"), probe_script);
        write_png(dir.file("pic.png"), picture_from_rows({"0123", "3210"}));
    }

    // Every occurrence of each placeholder is replaced, $S and $P before $D.
    std::vector<std::string> expand(const std::vector<std::string>& args)
    {
        std::vector<std::string> out;
        for (std::string a : args) {
            for (auto [key, value] :
                 {std::pair<std::string, std::string>{"$S", dir.file("probe.lua")},
                  {"$P", dir.file("pic.png")},
                  {"$D", dir.path}}) {
                for (size_t at; (at = a.find(key)) != std::string::npos;)
                    a.replace(at, key.size(), value);
            }
            out.push_back(a);
        }
        return out;
    }

    // The expected texts mention only the folder, so only $D is replaced.
    std::string expand_text(std::string text)
    {
        for (size_t at; (at = text.find("$D")) != std::string::npos;)
            text.replace(at, 2, dir.path);
        return text;
    }

    temp_dir dir;
};

// At the probe's top level img is nil, while options and the library functions already exist.
const std::string top_line = "top\tnil\ttable\tfunction\tfunction\n";

TEST_P(CommandLine, WritesExactlyThis)
{
    const cli_case& c = GetParam();
    run_result r = run_tilvert(expand(c.args));
    EXPECT_EQ(r.out, expand_text(c.out));
    EXPECT_EQ(r.err, expand_text(c.err));
    EXPECT_EQ(r.status, c.status);
}

// console=help lists the built-ins and exits 1, whatever follows. An unknown console name prints
// the usage on its own, but panics once a picture or help is given. A later duplicate option wins,
// and a value is cut at the first '='. Empty keys and console= reach the script as options.
// get_height ignores its argument. A missing picture or a folder is reported on standard output
// with status 1, and a file that is not a PNG fails with no message.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        cli_case{"no_arguments", {}, usage_text, "", 1},
        cli_case{"script_alone", {"$S"}, usage_text, "", 1},
        cli_case{"console_help", {"console=help"}, builtin_names, "", 1},
        cli_case{"console_help_with_more", {"console=help", "a=b", "$P"}, builtin_names, "", 1},
        cli_case{"builtin_alone", {"console=megadrive"}, usage_text, "", 1},
        cli_case{"builtin_help", {"console=megadrive", "help"}, "help\n", "", 0},
        cli_case{"unknown_builtin_alone", {"console=Megadrive"}, usage_text, "", 1},
        cli_case{"unknown_builtin",
                 {"console=Megadrive", "$P"},
                 "",
                 "PANIC: unprotected error in call to Lua API (attempt to call a nil value)\n",
                 1},
        cli_case{"unknown_builtin_help",
                 {"console=Megadrive", "help"},
                 "",
                 "PANIC: unprotected error in call to Lua API (attempt to call a nil value)\n",
                 1},
        cli_case{"empty_console_name",
                 {"console=", "$P"},
                 "",
                 "PANIC: unprotected error in call to Lua API (attempt to call a nil value)\n",
                 1},
        cli_case{"missing_script", {"$D/nope.lua"}, "error loading script: $D/nope.lua", "", 1},
        cli_case{"missing_script_with_picture",
                 {"$D/nope.lua", "$P"},
                 "error loading script: $D/nope.lua",
                 "",
                 1},
        cli_case{"script_help", {"$S", "help"}, top_line + "help called\tnil\n", "", 0},
        cli_case{"convert",
                 {"$S", "$P"},
                 top_line + "convert\t$D/pic\tpic\t$D/pic.png\t4\t2\t\n",
                 "",
                 0},
        cli_case{"options",
                 {"$S", "a=1", "a=2", "k=v=w", "=x", "k2=", "console=x", "$P"},
                 top_line + "convert\t$D/pic\tpic\t$D/pic.png\t4\t2\t[]=x [a]=2 [console]=x "
                            "[k2]= [k]=v=w\n",
                 "",
                 0},
        cli_case{"option_without_equals",
                 {"$S", "optimize", "no", "$P"},
                 "bad option optimize: expected key=value",
                 "",
                 1},
        cli_case{"missing_picture",
                 {"$S", "$D/none.png"},
                 top_line + "$D/none.png: No such file or directory",
                 "",
                 1},
        cli_case{"picture_is_folder", {"$S", "$D"}, top_line + "$D: Is a directory", "", 1},
        cli_case{"not_a_png", {"$S", "$S"}, top_line, "", 1}),
    [](const ::testing::TestParamInfo<cli_case>& info) { return std::string(info.param.title); });

// An error at the top level is not reported and the run goes on: convert, defined before the
// error, still runs and the status is 0.
TEST(CommandLineScripts, TopLevelErrorIsSilentAndConvertStillRuns)
{
    temp_dir dir;
    write_file(dir.file("s.lua"), "function convert() print('converted') end\nerror('boom')\n"
                                  "function help() end\n");
    write_png(dir.file("p.png"), picture_from_rows({"00"}));
    run_result r = run_tilvert({dir.file("s.lua"), dir.file("p.png")});
    EXPECT_EQ(r.out, "converted\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // help was never defined: the top level stopped before it.
    r = run_tilvert({dir.file("s.lua"), "help"});
    EXPECT_EQ(r.err, "PANIC: unprotected error in call to Lua API (attempt to call a nil value)\n");
    EXPECT_EQ(r.status, 1);
}

TEST(CommandLineScripts, ErrorInConvertPanicsWithPosition)
{
    temp_dir dir;
    write_file(dir.file("s.lua"), "function convert()\n  error('bad thing')\nend\n");
    write_png(dir.file("p.png"), picture_from_rows({"00"}));
    run_result r = run_tilvert({dir.file("s.lua"), dir.file("p.png")});
    EXPECT_EQ(r.err, "PANIC: unprotected error in call to Lua API (" + dir.file("s.lua") +
                         ":2: bad thing)\n");
    EXPECT_EQ(r.status, 1);
}

// The script fails to load before any picture is read, so x.png need not exist.
TEST(CommandLineScripts, SyntaxErrorIsALoadError)
{
    temp_dir dir;
    write_file(dir.file("s.lua"), "function convert(\n");
    run_result r = run_tilvert({dir.file("s.lua"), "x.png"});
    EXPECT_EQ(r.out, "error loading script: " + dir.file("s.lua"));
    EXPECT_EQ(r.status, 1);
}

// Image functions only work on the picture the driver published: not before
// it is, not in help, and not on any other value that img is set to, the
// userdata in the registry included. A refusal outside pcall ends the run.
TEST(CommandLineScripts, ImageFunctionsRefuseAForeignImg)
{
    temp_dir dir;
    write_file(dir.file("s.lua"), R"(
local ok, err = pcall(get_width)
print("top", ok, err)
function help() print(pcall(get_height)) end
function convert()
    local real = img
    img = nil
    print(pcall(get_width))
    img = {}
    print(pcall(make_tiles, 8))
    for k, v in pairs(debug.getregistry()) do
        for _, x in ipairs({k, v, io.stdout}) do
            if type(x) == "userdata" and x ~= real then
                img = x
                if pcall(get_width) then print("accepted", x) end
            end
        end
    end
    img = real
    print(get_width())
    if options.unprotected then
        img = io.stdout
        print(get_width())
    end
end
)");
    // A 3 x 2 picture, so get_width gives 3.
    write_png(dir.file("p.png"), picture_from_rows({"000", "000"}));
    const std::string refusal =
        "no picture loaded: img is not the picture given on the command line";
    // The expected output is the top-level refusal, then three refusals in convert (img nil, img a
    // table, and no registry userdata accepted), then the real width of 3.
    const std::string out =
        "top\tfalse\t" + refusal + "\nfalse\t" + refusal + "\nfalse\t" + refusal + "\n3\n";
    run_result r = run_tilvert({dir.file("s.lua"), dir.file("p.png")});
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    r = run_tilvert({dir.file("s.lua"), "help"});
    EXPECT_EQ(r.out, "top\tfalse\t" + refusal + "\nfalse\t" + refusal + "\n");
    EXPECT_EQ(r.status, 0);
    // The panic comes after every print in out, so standard output matches the protected run.
    r = run_tilvert({dir.file("s.lua"), "unprotected=yes", dir.file("p.png")});
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "PANIC: unprotected error in call to Lua API (" + dir.file("s.lua") +
                         ":23: " + refusal + ")\n");
    EXPECT_EQ(r.status, 1);
}

// An 8x8 RGBA picture of one colour, opaque but for pixel (3, 1) at alpha 100
// and pixel (5, 2) at alpha 200.
png_picture partly_transparent()
{
    png_picture p;
    p.width = p.height = 8;
    // Colour type 6 is RGBA, so indices holds four bytes per pixel.
    p.color_type = 6;
    for (int i = 0; i < 64; ++i) {
        // In 8-pixel rows, pixel 11 is at x 3, y 1 and pixel 21 at x 5, y 2.
        const uint8_t alpha = i == 11 ? 100 : i == 21 ? 200 : 255;
        p.indices.insert(p.indices.end(), {10, 20, 30, alpha});
    }
    return p;
}

// A paletted picture whose tRNS chunk comes after the image data: libpng
// warns and loads it.
std::string late_transparency()
{
    std::vector<uint8_t> bytes = encode_png(picture_from_rows({"01", "10"}));
    std::vector<png_chunk> chunks = split_chunks(std::string(bytes.begin(), bytes.end()));
    // The chunk goes before the last one, IEND, so it follows the image data; PNG wants tRNS
    // before the image data, and that is what libpng warns about.
    chunks.insert(chunks.end() - 1, png_chunk{"tRNS", std::string(1, '\0')});
    return join_chunks(chunks);
}

// Warnings reach standard error the moment they arise, between whatever the
// script writes there: libpng's, and the partial-alpha one for a picture read
// for a palettes declaration, whether the command line or load_picture reads it.
TEST(CommandLineWarnings, ArriveWhenTheyArise)
{
    // Each case gives the script, the picture named on the command line, and the exact standard
    // error. In the load_picture case each warning lands between the script's own writes, so no
    // warning is held back.
    struct warning_case {
        const char* title;
        std::string script;
        const char* picture;
        std::string err;
    };
    const std::string declared = "palettes = {bits = 4}\n";
    const std::string partial = "2 pixels are partly transparent (the first at x 3, y 1): alpha "
                                "128 and above is drawn opaque, below 128 transparent\n";
    // The warning comes once for each reading of late.png, so the load_picture case sees it twice.
    const std::string late = "libpng warning: tRNS: out of place\n";
    const warning_case cases[] = {
        {"command_line_partial_alpha",
         declared + "function convert() io.stderr:write('convert\\n') end", "alpha.png",
         "warning: alpha.png: " + partial + "convert\n"},
        {"undeclared_libpng", "function convert() end", "late.png", late},
        {"command_line_libpng", declared + "function convert() end", "late.png", late},
        {"load_picture",
         declared + "function convert()\n"
                    "  io.stderr:write('before\\n') tilvert.load_picture('late.png')\n"
                    "  io.stderr:write('between\\n') tilvert.load_picture('alpha.png')\n"
                    "  io.stderr:write('after\\n')\n"
                    "end",
         "late.png",
         late + "before\n" + late + "between\nwarning: alpha.png: " + partial + "after\n"},
    };
    for (const warning_case& c : cases) {
        SCOPED_TRACE(c.title);
        temp_dir dir;
        write_png(dir.file("alpha.png"), partly_transparent());
        write_file(dir.file("late.png"), late_transparency());
        write_file(dir.file("s.lua"), c.script);
        // The run happens inside the folder so the relative names in the scripts resolve.
        run_result r = run_tilvert({dir.file("s.lua"), c.picture}, dir.path);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 0);
    }
}

struct name_case {
    const char* path;
    const char* filename;
    const char* name;
};

TEST(ConvertArguments, CutPathAndName)
{
    // cut_extension cuts at the last dot even when that dot is in a folder name, as my.dir/hero
    // shows. last_component skips trailing separators, so gfx/ gives gfx and // gives /.
    const name_case cases[] = {
        {"gfx/hero.png", "gfx/hero", "hero"},
        {"gfx\\hero.png", "gfx\\hero", "hero"},
        {"d:hero.png", "d:hero", "hero"},
        {"d:\\art\\title.screen.png", "d:\\art\\title.screen", "title.screen"},
        {"my.dir/hero", "my", "my"},
        {"hero", "hero", "hero"},
        {"gfx/.png", "gfx/", "gfx"},
        {".png", "", "."},
        {"d:.png", "d:", "."},
        {"d:/.png", "d:/", "/"},
        {"a//b//.png", "a//b//", "b"},
        {"//.png", "//", "/"},
        {"/abs/x.png", "/abs/x", "x"},
    };
    for (const name_case& c : cases) {
        std::string filename = cut_extension(c.path);
        EXPECT_EQ(filename, c.filename) << c.path;
        EXPECT_EQ(last_component(filename), c.name) << c.path;
    }
}

// The driver passes these two to convert; one run shows the wiring with a
// dot in a folder name.
TEST(ConvertArguments, ReachConvert)
{
    temp_dir dir;
    // The picture has no extension, so the only dot in its path is in the folder name.
    std::filesystem::create_directory(dir.file("my.dir"));
    write_file(dir.file("s.lua"), "function convert(f, n) print(f, n, get_filename()) end");
    write_png(dir.file("my.dir/hero"), picture_from_rows({"0"}));
    run_result r = run_tilvert({dir.file("s.lua"), "my.dir/hero"}, dir.path);
    // convert gets my for both arguments, while get_filename returns the path as given.
    EXPECT_EQ(r.out, "my\tmy\tmy.dir/hero\n");
    EXPECT_EQ(r.status, 0);
}

} // namespace

namespace {

// The example script shipped in examples/ keeps working.
TEST(Examples, TilesReport)
{
    temp_dir dir;
    // The picture is copied into a temporary folder so that the report, written next to it as
    // logo.txt, lands there.
    write_file(dir.file("logo.png"), read_file(TILVERT_SOURCE_DIR "/examples/logo.png"));
    run_result r =
        run_tilvert({TILVERT_SOURCE_DIR "/examples/tiles_report.lua", dir.file("logo.png")});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    std::string report = read_file(dir.file("logo.txt"));
    // The report opens with the picture's size and its count of unique tiles.
    EXPECT_EQ(report.substr(0, report.find("tile 1")),
              "logo: 32 x 8 pixels\n2 unique tiles of 8 x 8\n");
    EXPECT_NE(report.find("  3: 0 1 0\n  4: 0 0 1\n"), std::string::npos);
}

} // namespace
