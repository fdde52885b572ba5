// Every shipped converter is also built in: console=NAME runs the same script.

#include "png_writer.h"
#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Every file a run wrote into `dir`, by name.
std::map<std::string, std::string> outputs(const temp_dir& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        if (entry.path().extension() != ".png")
            files[entry.path().filename().string()] = read_file(entry.path().string());
    return files;
}

// Indices 0-31 in tiles that repeat, mirrored, with partial edge tiles.
png_picture sample()
{
    std::mt19937 rng(11);
    png_picture p;
    p.width = 44;
    p.height = 21;
    p.palette = test_palette(32);
    for (uint32_t i = 0; i < p.width * p.height; ++i)
        p.indices.push_back(uint8_t(rng() % 32));
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            p.indices[(y + 8) * p.width + 16 + x] = p.indices[y * p.width + 7 - x];
    return p;
}

TEST(Builtins, SameBytesAsTheScriptFile)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> targets = {
        {"sms", {"c", "bin", "gas"}},     {"gamegear", {"c", "bin", "gas"}},
        {"gameboy", {"c", "bin", "gas"}}, {"nes", {"c", "bin", "ca65"}},
        {"snes", {"c", "bin", "ca65"}},   {"gba", {"c", "bin", "gas"}},
        {"pcengine", {"c", "bin"}},       {"megadrive-bin", {"bin"}},
    };
    for (const auto& [name, formats] : targets) {
        for (const std::string& format : formats) {
            SCOPED_TRACE(name + " " + format);
            temp_dir from_file, built_in;
            write_png(from_file.file("pic.png"), sample());
            write_png(built_in.file("pic.png"), sample());
            const std::string script =
                std::string(TILVERT_SOURCE_DIR) + "/converters/" + name + ".lua";
            run_result a = run_tilvert({script, "format=" + format, from_file.file("pic.png")});
            run_result b =
                run_tilvert({"console=" + name, "format=" + format, built_in.file("pic.png")});
            EXPECT_EQ(a.status, 0);
            EXPECT_EQ(b.status, a.status);
            EXPECT_EQ(b.out, a.out);
            EXPECT_EQ(b.err, a.err);
            EXPECT_FALSE(outputs(from_file).empty());
            EXPECT_EQ(outputs(built_in), outputs(from_file));
        }
    }
}

TEST(Builtins, HelpOfEveryBuiltin)
{
    for (const char* name :
         {"sms", "gamegear", "gameboy", "nes", "snes", "gba", "pcengine", "megadrive-bin"}) {
        run_result r = run_tilvert({std::string("console=") + name, "help"});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_NE(r.out.find("options (the first value is the default):"), std::string::npos)
            << name;
    }
}

} // namespace
