// The executable exports the engine's C API, so native modules bind to the
// engine inside the program, and none of the program's own functions.

#include "run.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> lua_api()
{
    std::set<std::string> names;
    std::istringstream list(read_file(TILVERT_SOURCE_DIR "/src/lua/api.list"));
    for (std::string line; std::getline(list, line);) {
        size_t start = line.find_first_not_of(" \t");
        size_t semicolon = line.find(';');
        if (start != std::string::npos && semicolon != std::string::npos &&
            line.compare(start, 3, "lua") == 0)
            names.insert(line.substr(start, semicolon - start));
    }
    return names;
}

// Symbols the C and C++ runtimes place in every such executable: copy
// relocations of libc's streams, the standard library's own templates, and
// the sanitizers' runtime in instrumented builds.
bool runtime_symbol(const std::string& name)
{
    if (name.rfind("__asan_", 0) == 0 || name.rfind("__ubsan_", 0) == 0)
        return true;
    for (const char* prefix : {"_ZNSt", "_ZSt", "_ZTISt", "_ZTSSt", "_ZNKSt", "_ZTVSt"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return name.find('@') != std::string::npos;
}

TEST(Exports, ExactlyTheEngineApi)
{
    const std::set<std::string> expected = lua_api();

    run_result r = run_command({"/usr/bin/nm", "-D", "--defined-only", TILVERT_EXE});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> exported, foreign;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::string name = line.substr(line.rfind(' ') + 1);
        if (expected.count(name))
            exported.insert(name);
        else if (!runtime_symbol(name))
            foreign.insert(name);
    }
    EXPECT_EQ(exported, expected);
    EXPECT_TRUE(foreign.empty()) << "exported: " << *foreign.begin();
}

TEST(Exports, NativeModuleBindsToTheProgram)
{
    temp_dir dir;
    write_file(dir.file("s.lua"),
               "package.cpath = '" PROBE_MODULE_DIR "/?.so'\n"
               "function convert() print(require('probe_module').twice(21)) end\n");
    write_file(dir.file("p.png"), read_file(TILVERT_SOURCE_DIR "/examples/logo.png"));
    run_result r = run_tilvert({dir.file("s.lua"), dir.file("p.png")});
    EXPECT_EQ(r.out, "42 from the module\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
