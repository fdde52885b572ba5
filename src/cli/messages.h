#pragma once

// Writes the formatted message to standard output as it stands (no program
// name, no newline) and ends the process with `status`.
[[noreturn]] void errx(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
