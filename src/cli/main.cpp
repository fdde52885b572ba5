#include "cli/driver.h"
#include "cli/messages.h"

#include <new>

int main(int argc, char** argv)
{
    try {
        return tilvert(argc - 1, argv + 1) != 0 ? 1 : 0;
    } catch (const std::bad_alloc&) {
        // Outside the engine nothing allocates much; this is the last resort.
        report_out_of_memory();
        return 1;
    }
}
