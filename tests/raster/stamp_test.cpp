/*
 * Checks how black pixels on a page lower the power of the white pixels around them. HandDevice
 * sets up the ramp and table for a chosen power, width and bit count; RingPowers then puts a page
 * through the device and returns one power per pixel, held against hand-worked rows or
 * ReferencePowers. Rows go in from top to bottom, because the device keeps the previous row and a
 * new row can still lower the one above it.
 */
#include "raster/stamp.h"

#include <gtest/gtest.h>

#include "tests/raster/raster_fixture.h"

namespace {

std::vector<uint8_t> Ramp(const PDEVICE& d, int from, int to) {
    return std::vector<uint8_t>(d.stamp.shoulderRamp + from, d.stamp.shoulderRamp + to + 1);
}

TEST(BuildShoulders, RampExamples) {
    HandDevice a(64, 8, 50, 5, 1);
    // The radius is the width plus the bit count, 5 + 1. Entries 0 and 1 are zero; from entry 2 on
    // the ramp climbs by 8 and stops at 45, short of the full 50.
    EXPECT_EQ(a.dev.stamp.shoulderRadius, 6);
    EXPECT_EQ(Ramp(a.dev, 0, 6), (std::vector<uint8_t>{0, 0, 13, 21, 29, 37, 45}));

    HandDevice b(64, 8, 10, 30, 1);
    EXPECT_EQ(b.dev.stamp.shoulderRadius, 31);
    EXPECT_EQ(Ramp(b.dev, 0, 1), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(Ramp(b.dev, 2, 31),
              (std::vector<uint8_t>{2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6,  6,
                                    6, 7, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9, 9, 10, 10}));
    // Square corners: the table takes the larger of the two distances.
    for (int i = 0; i < 31; ++i)
        for (int j = 0; j < 31; ++j)
            ASSERT_EQ(b.dev.stamp.shoulderTable[i][j], b.dev.stamp.shoulderRamp[std::max(i, j)]);

    HandDevice zero(64, 8, 0, 6, 2);
    EXPECT_EQ(Ramp(zero.dev, 0, 8), std::vector<uint8_t>(9, 0));
}

TEST(LimitShoulders, KeepsTheSumWithinTheTables) {
    struct Case {
        int16_t width, bits, wantWidth, wantBits;
    } cases[] = {
        {5, 1, 5, 1},     {72, 0, 72, 0}, {100, 10, 62, 10},
        {10, 100, 0, 72}, {-3, -2, 0, 0}, {0, 72, 0, 72},
    };
    // Width and bits together are capped at 72, and the width gives way first: 100 and 10 become
    // 62 and 10, while 10 and 100 become 0 and 72. Negative values become zero, so the ring count,
    // twice the sum, cannot go below zero.
    for (const Case& c : cases) {
        PDEVICE d{};
        d.stamp.shoulderRadius = c.width;
        d.stamp.stampBits = c.bits;
        LimitShoulders(&d);
        EXPECT_EQ(d.stamp.shoulderRadius, c.wantWidth) << c.width << "," << c.bits;
        EXPECT_EQ(d.stamp.stampBits, c.wantBits) << c.width << "," << c.bits;
        EXPECT_EQ(d.stamp.ringCount, uint32_t(2 * (c.wantWidth + c.wantBits)));
    }
    // The largest radius builds without touching anything past the tables.
    HandDevice big(200, 160, 100, 300, 5);
    // The width of 300 is cut to 67, so that 67 + 5 bits reaches exactly 72.
    EXPECT_EQ(big.dev.stamp.shoulderRadius, 72);
    PageBits page(200, 160);
    page.fill(90, 70, 110, 90);
    // The reference has to be worked out first, because RingPowers whitens the page it reads.
    auto ref = ReferencePowers(page, big.dev);
    EXPECT_EQ(RingPowers(big, page), ref);
}

TEST(ClassifyRow, SinglePixelShoulder) {
    HandDevice h(64, 40, 50, 5, 1);
    PageBits page(64, 40);
    page.set(30, 20);
    auto powers = RingPowers(h, page);
    // Columns 25 to 35 read ramp[5] down to ramp[0] and back up. At distance 6 a pixel already has
    // the full 50, so the shoulder ends one pixel inside the radius and ramp[6] = 45 does not show
    // up.
    const std::vector<uint8_t> across{37, 29, 21, 13, 0, 0, 0, 13, 21, 29, 37};
    EXPECT_EQ(std::vector<uint8_t>(powers[20].begin() + 25, powers[20].begin() + 36), across);
    EXPECT_EQ(powers[20][24], 50);
    EXPECT_EQ(powers[20][36], 50);
    std::vector<uint8_t> down;
    for (int y = 15; y <= 25; ++y) down.push_back(powers[y][30]);
    EXPECT_EQ(down, across);
    for (int a = 1; a < 6; ++a)
        for (int b = 1; b < 6; ++b) {
            EXPECT_EQ(powers[20 - b][30 - a], h.dev.stamp.shoulderTable[a][b]);
            EXPECT_EQ(powers[20 + b][30 + a], h.dev.stamp.shoulderTable[a][b]);
        }
    EXPECT_EQ(powers[14][30], 50);
}

TEST(ClassifyRow, NoShoulderWhenRadiusIsZero) {
    HandDevice h(40, 10, 60, 0, 0);
    EXPECT_EQ(h.dev.stamp.ringCount, 0u);
    PageBits page(40, 10);
    page.fill(5, 2, 12, 6);
    const PageBits drawn = page;
    auto powers = RingPowers(h, page);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(powers[y][x], drawn.black(x, y) ? 0 : 60) << x << "," << y;
}

TEST(ClassifyRow, PageBordersClipTheSpread) {
    // Width 83: the last column sits inside the padded last word.
    HandDevice h(83, 30, 50, 5, 1);
    PageBits page(83, 30);
    page.set(0, 10);
    page.set(82, 20);
    page.set(40, 0);
    auto powers = RingPowers(h, page);
    EXPECT_EQ(std::vector<uint8_t>(powers[10].begin(), powers[10].begin() + 7),
              (std::vector<uint8_t>{0, 0, 13, 21, 29, 37, 50}));
    EXPECT_EQ(std::vector<uint8_t>(powers[20].end() - 7, powers[20].end()),
              (std::vector<uint8_t>{50, 37, 29, 21, 13, 0, 0}));
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(powers[y][40], (std::vector<uint8_t>{0, 0, 13, 21, 29, 37})[y]);
}

TEST(ClassifyRow, RightEdgeAtTheEndOfAByte) {
    // Pixels 2..7 black, pixel 8 white: pixel 7 is a right edge whatever pixels 9..15 are.
    for (uint8_t next : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0xC3), uint8_t(0xBF)}) {
        HandDevice h(64, 12, 50, 4, 0);
        PageBits page(64, 12);
        page.fill(2, 6, 8, 7);
        // Each value has its top bit set, which keeps pixel 8 white; 0xBF, for one, blackens only
        // pixel 9.
        page.row(6)[1] = next;
        auto ref = ReferencePowers(page, h.dev);
        auto powers = RingPowers(h, page);
        EXPECT_EQ(powers, ref) << int(next);
        EXPECT_EQ(powers[6][8], h.dev.stamp.shoulderRamp[1])
            << int(next);  // ramp[0] is the pixel itself
        EXPECT_LT(powers[6][8], 50);
    }
}

TEST(ClassifyRow, TheRowAboveComesFromPrevRowAcrossBands) {
    // Row 9 ends one band (pixels 8..15 black), row 10 starts the next (pixels 8..23 black).
    HandDevice h(32, 20, 50, 4, 0);
    std::vector<uint8_t> upper(h.dev.rowBytes, 0xFF), lower(h.dev.rowBytes, 0xFF);
    upper[1] = 0x00;
    lower[1] = lower[2] = 0x00;
    ClassifyRow(&h.dev, upper.data(), 9, nullptr);
    // The caller's row comes back white, while prev holds a copy of its black pixels for the
    // comparison with row 10.
    EXPECT_EQ(upper, std::vector<uint8_t>(h.dev.rowBytes, 0xFF));
    EXPECT_EQ(h.prev[1], 0x00);
    EXPECT_EQ(h.prev[2], 0xFF);
    ClassifyRow(&h.dev, lower.data(), 10, nullptr);
    EXPECT_EQ(h.prev[2], 0x00);
    const uint8_t* above = RingRow(&h.dev, 9);
    for (int x = 8; x < 16; ++x) EXPECT_EQ(above[x], 0) << x;
    // Under white pixels of row 9, row 10 is a top edge and lowers row 9 by ramp[1].
    for (int x = 17; x < 24; ++x) EXPECT_EQ(above[x], h.dev.stamp.shoulderRamp[1]) << x;
}

TEST(ClassifyRow, MatchesThePlainDefinitionOnRandomPages) {
    struct Case {
        int16_t width, height, power, S, bits;
    } cases[] = {
        {83, 40, 50, 5, 1}, {64, 33, 100, 2, 0}, {130, 50, 30, 9, 3},   {17, 25, 70, 1, 1},
        {96, 30, 50, 0, 2}, {48, 20, 80, 0, 0},  {150, 90, 100, 25, 4},
    };
    for (const Case& c : cases)
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            HandDevice h(c.width, c.height, c.power, c.S, c.bits);
            PageBits page(c.width, c.height);
            page.Scatter(seed * 7919u + uint32_t(c.width));
            auto ref = ReferencePowers(page, h.dev);
            ASSERT_EQ(RingPowers(h, page), ref) << "width " << c.width << " seed " << seed;
            for (uint8_t byte : page.bits) ASSERT_EQ(byte, 0xFF);  // every band row is white again
        }
}

TEST(ClassifyRow, PaddingPixelsNeverReachTheRing) {
    // Black padding bits in the last word must not be taken for pixels of the page.
    HandDevice h(83, 10, 50, 3, 0);
    PageBits page(83, 10);
    for (int y = 0; y < 10; ++y) page.row(y)[page.rowBytes - 1] = 0x00;
    // Pixel 84 lies two columns past page column 82, within the radius of 3, so row 5 would lose
    // power if padding counted. The black byte 11 starts at pixel 88, six columns away and out of
    // reach.
    page.row(5)[page.rowBytes - 2] = 0xF0;  // byte 10 holds 80..87: only 84..87, padding, black
    auto powers = RingPowers(h, page);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 83; ++x) ASSERT_EQ(powers[y][x], 50) << x << "," << y;
}

}  // namespace
