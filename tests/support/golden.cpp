/*
 * Compares test output with a stored file under the source tree, or rewrites that file when the
 * update variable asks for it.
 */
#include "golden.h"

#include "run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

void expect_golden(const std::string& name, const std::string& actual)
{
    const std::string path = std::string(TILVERT_SOURCE_DIR) + "/tests/golden/" + name;
    const char* update = std::getenv("TILVERT_UPDATE_GOLDEN");
    // Only the exact value "1" rewrites. In that case the test passes without comparing anything.
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        write_file(path, actual);
        return;
    }
    // A missing file is reported as a failure; nothing is created until the variable is set.
    if (!file_exists(path)) {
        ADD_FAILURE() << path << " is missing; TILVERT_UPDATE_GOLDEN=1 writes it";
        return;
    }
    EXPECT_EQ(actual, read_file(path)) << "differs from " << path;
}
