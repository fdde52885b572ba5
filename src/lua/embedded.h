#pragma once

#include <cstddef>

// A chunk compiled into the program; a row with a null name ends a table.
struct embedded_script {
    const char* name;
    const unsigned char* chunk;
    size_t length;
};

// The built-in converters, by console= name.
extern const embedded_script embedded_scripts[];

// The built-in helper modules, by the name scripts `require`.
extern const embedded_script embedded_modules[];
