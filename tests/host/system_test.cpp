/*
 * Checks the host layer's version word, 16-bit arithmetic, rectangles and wsprintf formatting
 * against fixed expected values. Each test sets up its own data and shares nothing with the
 * others. The small cases pin results at the limits of a 16-bit host, where wider arithmetic would
 * give another answer.
 */
#include "host/system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/test_env.h"

TEST(System, VersionFromEnvironment) {
    struct Case {
        const char* value;
        uint16_t expected;
    };
    // The low byte is the major number and the high byte the minor: for "3.95", 95 is 0x5F and 3
    // is 0x03, giving 0x5F03. An unset variable, text that is no version, a missing minor and a
    // three-digit minor all give the same word as "3.10".
    const Case cases[] = {
        {nullptr, 0x0A03}, {"3.10", 0x0A03}, {"3.95", 0x5F03}, {"3.1", 0x0A03},
        {"4.00", 0x0004},  {"junk", 0x0A03}, {"3.", 0x0A03},   {"3.100", 0x0A03},
    };
    for (const Case& c : cases) {
        ScopedEnv env("STAMPQRX_WINVER", c.value);
        EXPECT_EQ(GetVersion(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(System, MulDivRoundsAndReportsOverflow) {
    EXPECT_EQ(MulDiv(10, 3, 4), 8);    // 7.5 rounds up
    EXPECT_EQ(MulDiv(-10, 3, 4), -8);  // and away from zero
    EXPECT_EQ(MulDiv(7, 1, 3), 2);
    // The product is far beyond 16 bits but the quotient fits, so the intermediate value has to be
    // kept wider than the operands.
    EXPECT_EQ(MulDiv(32767, 32767, 32767), 32767);
    // 300 * 300 is 90000, above 32767, and is reported as -1; a zero divisor gives the same value.
    // The last case overflows by one: -32768 / -1 is 32768.
    EXPECT_EQ(MulDiv(300, 300, 1), -1);
    EXPECT_EQ(MulDiv(5, 5, 0), -1);
    EXPECT_EQ(MulDiv(-32768, 1, -1), -1);
}

TEST(System, Rectangles) {
    RECT a{0, 0, 10, 10}, b{5, 5, 20, 20}, out{1, 1, 1, 1};
    EXPECT_EQ(IntersectRect(&out, &a, &b), 1);
    EXPECT_EQ(out.left, 5);
    EXPECT_EQ(out.bottom, 10);
    RECT c{10, 0, 20, 10};  // touches a only at its exclusive edge
    // Filled with ones again, so that zeros afterwards can only come from the call.
    out = RECT{1, 1, 1, 1};
    EXPECT_EQ(IntersectRect(&out, &a, &c), 0);
    EXPECT_EQ(out.left | out.top | out.right | out.bottom, 0);
    RECT empty{3, 3, 3, 8};
    EXPECT_TRUE(IsRectEmpty(&empty));
    EXPECT_EQ(IntersectRect(&out, &empty, &a), 0);
    OffsetRect(&a, -2, 3);
    EXPECT_EQ(a.left, -2);
    EXPECT_EQ(a.top, 3);
    EXPECT_EQ(a.right, 8);
    EXPECT_EQ(a.bottom, 13);
}

TEST(System, FormatterMatchesTheHost) {
    char buf[1024];
    struct Case {
        std::string got, expected;
    };
    // All calls write into the one buffer, so each result is copied into a string before the next
    // call overwrites it.
    auto f = [&](auto... args) {
        wsprintf(buf, args...);
        return std::string(buf);
    };
    const Case cases[] = {
        {f("%d", 42), "42"},
        {f("%d", 0x18000), "-32768"},  // %d takes a 16-bit value
        {f("%d", -5), "-5"},
        {f("%03d", 7), "007"},
        {f("%03d", -7), "-07"},
        {f("%01d", 0), "0"},
        {f("%02d", 5), "05"},
        {f("%5d|%-5d|", 12, 12), "   12|12   |"},
        {f("%u", 65535), "65535"},
        {f("%ld", int32_t(-100000)), "-100000"},
        {f("%lu", uint32_t(4000000000u)), "4000000000"},
        {f("%x %X %04X", 255, 255, 10), "ff FF 000A"},
        {f("%s=%s", "Key", "Value"), "Key=Value"},
        {f("%s", static_cast<const char*>(nullptr)), "(null)"},
        {f("%c%c", 'o', 'k'), "ok"},
        {f("100%%"), "100%"},
        {f("\x1b*t%dR", 300), "\x1b*t300R"},
        {f("trailing %"), "trailing %"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    // The count leaves out the terminator: "ab-12" is 5.
    EXPECT_EQ(wsprintf(buf, "%s-%d", "ab", 12), 5);
}

TEST(System, FormatterStopsAtTheHostLimit) {
    std::string big(3000, 'x');
    // The 16 bytes past 1024 are guards; a '#' surviving at index 1024 shows that 1023 characters
    // and the terminator were all that was written.
    char buf[1024 + 16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(wsprintf(buf, "%s", big.c_str()), 1023);
    EXPECT_EQ(buf[1023], '\0');
    EXPECT_EQ(buf[1024], '#');
    EXPECT_EQ(wsprintf(buf, "%2000d", 1), 1023);
    EXPECT_EQ(buf[1024], '#');
}
