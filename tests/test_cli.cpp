#include "png_writer.h"
#include "run.h"

#include <gtest/gtest.h>

TEST(Cli, NoArgumentsPrintsUsage)
{
    run_result r = run_tilvert({});
    EXPECT_EQ(r.out, "Usage: tilvert <script|console=value> [option=value] file ...\n\n"
                     "Use console=help to get a list of embeded supported console\n"
                     "Use console=\"consolename\" help to get a list of supported options\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}
