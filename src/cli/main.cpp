#include "cli/driver.h"

#include <cstdio>
#include <new>

int main(int argc, char** argv)
{
    try {
        return tilvert(argc - 1, argv + 1) != 0 ? 1 : 0;
    } catch (const std::bad_alloc&) {
        // Outside the engine nothing allocates much; this is the last resort.
        std::fputs("tilvert: out of memory\n", stderr);
        return 1;
    }
}
