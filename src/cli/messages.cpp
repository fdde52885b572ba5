#include "cli/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void errx(int status, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::exit(status);
}
