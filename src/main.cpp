/*
 * Runs tilvert on the arguments after the program name and exits with 1 on any nonzero result,
 * else 0.
 */
#include "driver.h"

int main(int argc, char** argv)
{
    return tilvert(argc - 1, argv + 1) != 0 ? 1 : 0;
}
