// The bit functions and the palette export, as scripts call them.

#include "script_env.h"

#include <gtest/gtest.h>

namespace {

// One case: a Lua chunk and the text eval is expected to give back, with results joined by ", ",
// nothing at all for no results, and "error: " before the message of a failed call.
struct eval_case {
    const char* code;
    const char* expected;
};

TEST(Bits, Cases)
{
    // Results are signed 32-bit, so bitshift(1, 31) is -2147483648, and the shift count wraps at
    // 32: bitshift(1, 33) shifts by 1 and gives 2, and -1 acts as 31. A wrong argument count
    // returns no values, numeric strings are accepted, and fractions are cut toward zero, so -1.5
    // becomes -1 and keeps all 8 low bits.
    const eval_case cases[] = {
        {"return bitshift(1, 11), bitshift(1, 12)", "2048, 4096"},
        {"return bitshift(1, 31), bitshift(3, 31)", "-2147483648, -2147483648"},
        {"return bitshift(1, 32), bitshift(1, 33), bitshift(1, -1)", "1, 2, -2147483648"},
        {"return bitshift(5)", ""},
        {"return bitshift(5, 1, 2)", ""},
        {"return bitshift()", ""},
        {"return select('#', bitshift(5))", "0"},
        {"return bitshift(5, nil)",
         "error: test:1: bad argument #2 to 'bitshift' (number expected, got nil)"},
        {"return bitshift({}, 'x')",
         "error: test:1: bad argument #1 to 'bitshift' (number expected, got table)"},
        {"return bitor(), bitand(), bitxor()", "0, -1, 0"},
        {"return bitor(2048, 4096, 5), bitand(255, 15), bitxor(6, 3), bitand(-1, 255)",
         "6149, 15, 5, 255"},
        {"return bitor('12', 1), bitshift('2', '3')", "13, 16"},
        {"return bitor(4294967295), bitor(2^32 + 7), bitxor(-1, 2^31)", "-1, 7, 2147483647"},
        {"return bitor(1.9), bitand(-1.5, 255)", "1, 255"},
        {"return bitor(1, true)",
         "error: test:1: bad argument #2 to 'bitor' (number expected, got boolean)"},
        {"return bitxor(1, 'abc')",
         "error: test:1: bad argument #2 to 'bitxor' (number expected, got string)"},
        {"return bitand(nil)",
         "error: test:1: bad argument #1 to 'bitand' (number expected, got nil)"},
    };
    // All cases share one environment and run in order.
    script_env env;
    for (const eval_case& c : cases)
        EXPECT_EQ(env.eval(c.code), c.expected) << c.code;
}

// A one-row picture that uses entries 0 and 1, with a palette of two RGB entries.
png_picture two_colours()
{
    png_picture p = picture_from_rows({"01"});
    p.palette = {255, 128, 36, 0, 219, 73};
    return p;
}

TEST(Palette, ScalingCases)
{
    // With no width the values come back as stored, and widths of 0 and below give zeros. For 3
    // bits the expected values match floor(v * 7 / 255): 128 gives 3.51, so 3, and 219 gives 6.01,
    // so 6. The third entry lies past the palette and reads as zero. A count that can't be
    // allocated fails with an allocation error.
    const eval_case cases[] = {
        {"return get_palette(3, 3)", "{7,3,0,0,6,2,0,0,0}"},
        {"return get_palette(2)", "{255,128,36,0,219,73}"},
        {"return get_palette(2, 8)", "{255,128,36,0,219,73}"},
        {"return get_palette(1, 3, 'ignored')", "{7,3,0}"},
        {"return get_palette(0)", "{}"},
        {"return get_palette(1, 0), get_palette(1, -4)", "{0,0,0}, {0,0,0}"},
        {"return get_palette(2, 9)", "{255,0,72,0,182,146}"},
        {"return get_palette(1, 24), get_palette(1, 31), get_palette(1, 32), get_palette(1, 99)",
         "{255,128,36}, {255,63,17}, {255,128,36}, {255,128,36}"},
        {"return get_palette(1, 16)", "{255,128,36}"},
        {"return get_palette(1, 4), get_palette(1, 5)", "{15,7,2}, {31,15,4}"},
        {"return get_palette(1.7, '3')", "{7,3,0}"},
        {"return get_palette()",
         "error: test:1: bad argument #1 to 'get_palette' (number expected, got no value)"},
        {"return get_palette(2, nil)",
         "error: test:1: bad argument #2 to 'get_palette' (number expected, got nil)"},
        {"return get_palette('x', {})",
         "error: test:1: bad argument #1 to 'get_palette' (number expected, got string)"},
        {"return get_palette(-1)", "error: memory allocation error: block too big"},
        {"return get_palette(2^40)", "error: memory allocation error: block too big"},
        {"return get_palette(2^53, 3)", "error: memory allocation error: block too big"},
    };
    // get_palette reads the palette of the picture the environment is built on.
    script_env env(two_colours());
    for (const eval_case& c : cases)
        EXPECT_EQ(env.eval(c.code), c.expected) << c.code;
}

// The reference points of the 3-bit scale, and the steps at 4 and 5 bits.
TEST(Palette, StepBoundaries)
{
    png_picture p = picture_from_rows({"0"});
    // Each pair straddles one step of the 3-bit scale: 36 gives 0 and 37 gives 1, up to 254 giving
    // 6 and 255 giving 7. 16 and 17 straddle the first 4-bit step, and 8 and 9 the first 5-bit
    // one.
    p.palette = {36, 37, 72, 73, 109, 110, 145, 146, 182, 183, 218, 219, 254, 255, 16, 17, 8, 9};
    script_env env(p);
    EXPECT_EQ(env.eval("return get_palette(6, 3)"), "{0,1,1,2,2,3,3,4,4,5,5,6,6,7,0,0,0,0}");
    // Lua tables count from 1, so t[15] and t[16] are the values 16 and 17.
    EXPECT_EQ(env.eval("local t = get_palette(6, 4) return t[15], t[16]"), "0, 1");
    EXPECT_EQ(env.eval("local t = get_palette(6, 5) return t[17], t[18], get_palette(5, 5)[14]"),
              "0, 1, 31");
}

TEST(Palette, MoreEntriesThanThePaletteHasAreZero)
{
    png_picture p = picture_from_rows({"0"});
    // Twelve bytes are four entries, so asking for 16 entries gives 48 values, and every value
    // from the 13th on is zero.
    p.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 255, 255, 255};
    script_env env(p);
    EXPECT_EQ(env.eval("local t = get_palette(16) return #t, t[12], t[13], t[48]"),
              "48, 255, 0, 0");
    EXPECT_EQ(env.eval("return get_palette(2)"), "{10,20,30,40,50,60}");
}

} // namespace
