#pragma once
// Bytes as hex text for the converters' C and assembly output, written
// through one allocation of exactly the text's length.

#include <cstddef>
#include <cstdint>
#include <string>

// Values of `size` bytes (1, 2 or 4) in hex, in lines and groups:
// group_start (its "%d" the group's number) / line_start v, v, ... line_end / group_end.
struct hex_style {
    int size = 1;
    bool big_endian = false;
    std::string prefix = "0x";
    int digits = 0; // at least this many digits; 0: two per byte
    std::string separator = ",";
    size_t per_line = 16;
    std::string line_start;
    std::string line_end = "\n";
    size_t group = 0; // values per group; 0: all in one
    std::string group_start;
    int64_t first_group = 0;
    std::string group_end;
};

std::string hex_text(const uint8_t* data, size_t length, const hex_style& style);
