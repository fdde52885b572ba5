#pragma once

#include <cstddef>

// A converter compiled into the program; a row with a null name ends the table.
struct embedded_script {
    const char* name;
    const unsigned char* chunk;
    size_t length;
};

extern const embedded_script embedded_scripts[];
