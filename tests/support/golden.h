#pragma once
// Expected outputs kept as files under tests/golden/, compared byte for byte.
// After a reviewed change to an output, run the tests with
// TILVERT_UPDATE_GOLDEN=1: each file is then rewritten with what the program
// wrote instead of compared, and git diff shows the change.

#include <string>

// Compares `actual` with tests/golden/`name`, or rewrites that file.
void expect_golden(const std::string& name, const std::string& actual);
