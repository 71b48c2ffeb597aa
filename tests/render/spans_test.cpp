#include "render/spans.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "driver/entry_points.h"
#include "driver/pdevice.h"
#include "host/gdi_types.h"
#include "render/brush.h"
#include "tests/render/device_fixture.h"

namespace {

// A device record whose band bitmap sits between guard bytes, for FillSpans alone.
struct GuardedBand {
    static constexpr int kGuard = 16;
    static constexpr int kRowBytes = 6;  // 48 pixels
    static constexpr int kRows = 3;
    std::vector<uint8_t> memory;
    std::unique_ptr<PDEVICE> pdev{new PDEVICE()};

    explicit GuardedBand(uint32_t seed) : memory(2 * kGuard + kRowBytes * kRows) {
        std::mt19937 rng(seed);
        for (uint8_t& b : memory) b = uint8_t(rng());
        std::memset(pdev.get(), 0, sizeof(PDEVICE));
        pdev->signature = kDeviceSignature;
        pdev->bandHeight = kRows;
        BITMAP& bm = pdev->band;
        bm.bmWidth = kRowBytes * 8;
        bm.bmHeight = kRows;
        bm.bmWidthBytes = kRowBytes;
        bm.bmPlanes = bm.bmBitsPixel = 1;
        bm.bmBits = memory.data() + kGuard;
    }
    int Pixel(int x, int y) const {
        return (memory[kGuard + y * kRowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
    }
};

int PatternBit(const uint8_t* pattern, int x, int y) {
    return (pattern[2 * (y % 16) + ((x % 16) >= 8 ? 1 : 0)] >> (7 - x % 8)) & 1;
}

int Rop2(int code, int p, int d) {
    return ((code - 1) >> (p * 2 + d)) & 1;
}

}  // namespace

// The word-wise filler against the plain per-pixel rule, spans cut to the row, guards untouched.
TEST(FillSpans, MatchesThePerPixelRule) {
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 400; ++trial) {
        GuardedBand band(rng());
        const std::vector<uint8_t> before = band.memory;
        uint8_t pattern[32];
        for (uint8_t& b : pattern) b = uint8_t(rng());
        if (trial % 5 == 0) std::memset(pattern, (trial & 1) ? 0xFF : 0x00, sizeof pattern);
        DRAWMODE mode{};
        mode.Rop2 = int16_t(1 + rng() % 16);
        int row = int(rng() % 3);
        std::vector<POINT> spans{{int16_t(rng()), int16_t(row)}};
        int n = 1 + int(rng() % 4);
        for (int i = 0; i < n; ++i) {
            int16_t a = int16_t(int(rng() % 70) - 10), b = int16_t(int(rng() % 70) - 10);
            spans.push_back({a, b});
        }
        FillSpans(band.pdev.get(), uint16_t(spans.size()), spans.data(), pattern, &mode);

        // Expected: later spans see what earlier ones wrote.
        std::vector<uint8_t> expect = before;
        auto px = [&](int x) -> uint8_t& {
            return expect[GuardedBand::kGuard + row * GuardedBand::kRowBytes + (x >> 3)];
        };
        if (mode.Rop2 != R2_NOP)
            for (size_t i = 1; i < spans.size(); ++i)
                for (int x = std::max<int>(0, spans[i].x); x < std::min<int>(48, spans[i].y); ++x) {
                    int d = (px(x) >> (7 - (x & 7))) & 1;
                    int r = Rop2(mode.Rop2, PatternBit(pattern, x, row), d);
                    px(x) = uint8_t((px(x) & ~(0x80 >> (x & 7))) | (r << (7 - (x & 7))));
                }
        ASSERT_EQ(band.memory, expect) << "trial " << trial << " rop " << mode.Rop2;
    }
}

TEST(FillSpans, ChangesOnlyTheSpan) {
    GuardedBand band(1);
    std::memset(band.memory.data(), 0xFF, band.memory.size());
    uint8_t black[32] = {};
    DRAWMODE copy{};
    copy.Rop2 = R2_COPYPEN;
    const POINT spans[] = {{0, 1}, {5, 21}};
    FillSpans(band.pdev.get(), 2, spans, black, &copy);
    for (int x = 0; x < 48; ++x) EXPECT_EQ(band.Pixel(x, 1), (x >= 5 && x <= 20) ? 0 : 1) << x;
    for (int x = 0; x < 48; ++x) EXPECT_EQ(band.Pixel(x, 0) & band.Pixel(x, 2), 1);

    // Empty and reversed spans, R2_NOP and a lone row point leave everything as it was.
    std::vector<uint8_t> before = band.memory;
    const POINT empty[] = {{0, 1}, {9, 9}, {30, 12}};
    FillSpans(band.pdev.get(), 3, empty, black, &copy);
    DRAWMODE nop{};
    nop.Rop2 = R2_NOP;
    FillSpans(band.pdev.get(), 2, spans, black, &nop);
    FillSpans(band.pdev.get(), 1, spans, black, &copy);
    // Rows outside the band bitmap are not drawn.
    const POINT below[] = {{0, 3}, {0, 48}};
    const POINT above[] = {{0, -1}, {0, 48}};
    FillSpans(band.pdev.get(), 2, below, black, &copy);
    FillSpans(band.pdev.get(), 2, above, black, &copy);
    EXPECT_EQ(band.memory, before);
}

TEST(FillSpans, PatternOnlyRopsMapToRop2) {
    struct Case {
        uint32_t rop;
        int16_t rop2;
    };
    const Case cases[] = {
        {0x00050000, 2},  {0x000A0000, 3},  {0x000F0000, 4},  {0x00500000, 5},  {PATINVERT, 7},
        {0x005F0000, 8},  {0x00A00000, 9},  {0x00A50000, 10}, {0x00AF0000, 12}, {PATCOPY, 13},
        {0x00F50000, 14}, {0x00FA0000, 15}, {BLACKNESS, 0},   {DSTINVERT, 0},   {0x00AA0029, 0},
        {WHITENESS, 0},   {SRCCOPY, 0},     {PATPAINT, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(PatternRop2(c.rop), c.rop2) << std::hex << c.rop;
}

namespace {

// A grey-128 solid brush realized for the device.
struct GreyBrush {
    PhysBrush phys{};
    explicit GreyBrush(PDEVICE* pdev, uint8_t grey = 128) {
        LOGBRUSH lb{BS_SOLID, RGB(grey, grey, grey), 0};
        REALIZEOBJECT(pdev, OBJ_BRUSH, &lb, &phys, nullptr);
    }
};

// The band row as the pattern row `prow` of grey 128 would draw it over white, columns x0..x1-1.
std::string PatternRow(int prow, int x0, int x1, int from, int to) {
    uint8_t pattern[32];
    MakeBrushPattern(128, pattern);
    std::string s;
    for (int x = from; x < to; ++x)
        s += (x >= x0 && x < x1 && !PatternBit(pattern, x, prow)) ? '#' : '.';
    return s;
}

}  // namespace

// A pattern blit across two bands: each band draws its own rows, the pattern restarting at its top.
TEST(Bitblt, PatternBlitStraddlesBands) {
    TestDevice dev(64, 80, 20);
    GreyBrush brush(dev.pdev);
    DRAWMODE mode{};
    mode.Rop2 = R2_COPYPEN;
    for (int band = 0; band < 2; ++band) {
        dev.SetBand(band);
        EXPECT_EQ(BITBLT(dev.pdev, 3, 12, nullptr, 0, 0, 40, 20, PATCOPY, &brush.phys, &mode), 1);
        for (int row = 0; row < 20; ++row) {
            int pageRow = band * 20 + row;
            bool inside = pageRow >= 12 && pageRow < 32;
            std::string want = inside ? PatternRow(row, 3, 43, 0, 64) : std::string(64, '.');
            ASSERT_EQ(dev.Row(row, 0, 64), want) << "band " << band << " row " << row;
        }
    }
    // Entirely below the current band (band 1: rows 20-39): success, nothing drawn.
    dev.SetBand(1);
    EXPECT_EQ(BITBLT(dev.pdev, 0, 40, nullptr, 0, 0, 64, 10, PATCOPY, &brush.phys, &mode), 1);
    EXPECT_EQ(BITBLT(dev.pdev, 0, 0, nullptr, 0, 0, 64, 20, PATCOPY, &brush.phys, &mode), 1);
    EXPECT_EQ(dev.CountBlack(0, 0, 64, 20), 0);
}

// Without a cached pattern, or with a source operation, the host's blit draws.
TEST(Bitblt, OtherBlitsGoToTheHost) {
    TestDevice dev(64, 80, 20);
    dev.SetBand(1);  // page rows 20 to 39
    // A source bitmap whose row r has black pixels at columns r .. r + 3.
    uint8_t bits[30 * 2];
    std::memset(bits, 0xFF, sizeof bits);
    for (int r = 0; r < 30; ++r)
        for (int x = r % 12; x < r % 12 + 4; ++x)
            bits[2 * r + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
    BITMAP src{};
    src.bmWidth = 16;
    src.bmHeight = 30;
    src.bmWidthBytes = 2;
    src.bmPlanes = src.bmBitsPixel = 1;
    src.bmBits = bits;
    DRAWMODE mode{};
    mode.Rop2 = R2_COPYPEN;
    // The blit starts at page row 10: its source rows 10 .. 29 are the visible ones.
    EXPECT_EQ(BITBLT(dev.pdev, 8, 10, &src, 0, 0, 16, 30, SRCCOPY, nullptr, &mode), 1);
    for (int row = 0; row < 20; ++row) {
        std::string want(64, '.');
        int r = row + 10;
        for (int x = r % 12; x < r % 12 + 4; ++x) want[8 + x] = '#';
        ASSERT_EQ(dev.Row(row, 0, 64), want) << row;
    }

    // A hatched brush has no pattern of the driver's: the host's hatch is drawn.
    dev.SetBand(0);
    PhysBrush hatch{};
    LOGBRUSH lb{BS_HATCHED, 0, HS_HORIZONTAL};
    REALIZEOBJECT(dev.pdev, OBJ_BRUSH, &lb, &hatch, nullptr);
    EXPECT_EQ(BITBLT(dev.pdev, 0, 0, nullptr, 0, 0, 64, 20, PATCOPY, &hatch, &mode), 1);
    TestDevice ref(64, 80, 20);
    DMBITBLT(&ref.pdev->band, 0, 0, nullptr, 0, 0, 64, 20, PATCOPY, &hatch, &mode);
    for (int row = 0; row < 20; ++row) EXPECT_EQ(dev.Row(row, 0, 64), ref.Row(row, 0, 64));
    EXPECT_GT(dev.CountBlack(0, 0, 64, 20), 0);
}

TEST(Pixel, DrawsWithinTheBandRows) {
    TestDevice dev(64, 80, 20);
    dev.SetBand(2);  // rows 40 to 59
    DRAWMODE mode{};
    mode.Rop2 = R2_COPYPEN;
    EXPECT_EQ(PIXEL(dev.pdev, 5, 40, kPhysBlack, &mode), 1u);
    EXPECT_EQ(dev.Black(5, 0), 1);
    EXPECT_EQ(PIXEL(dev.pdev, 6, 59, kPhysBlack, &mode), 1u);
    EXPECT_EQ(dev.Black(6, 19), 1);
    EXPECT_EQ(PIXEL(dev.pdev, 5, 60, kPhysBlack, &mode), 0x80000000u);
    EXPECT_EQ(PIXEL(dev.pdev, 5, 39, kPhysBlack, &mode), 0x80000000u);
    EXPECT_EQ(dev.CountBlack(0, 0, 64, 20), 2);
    // Reading: the low word of the host's answer, sign-extended.
    EXPECT_EQ(PIXEL(dev.pdev, 5, 40, 0, nullptr), 0u);
    EXPECT_EQ(PIXEL(dev.pdev, 7, 40, 0, nullptr), 0xFFFFFFFFu);
}

TEST(FixedAnswers, EntryPointsThatDrawNothing) {
    TestDevice dev(64, 80, 20);
    RECT r{0, 0, 10, 10};
    int16_t widths[4] = {9, 9, 9, 9};
    EXPECT_EQ(SCANLR(dev.pdev, 1, 1, 0, 0), -1);
    EXPECT_EQ(SCANLR(nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(FASTBORDER(&r, 1, 1, PATCOPY, dev.pdev, nullptr, nullptr, &r), 0);
    EXPECT_EQ(SETATTRIBUTE(dev.pdev, 0, 0, 0), 0);
    EXPECT_EQ(DEVICEBITMAP(dev.pdev, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GETCHARWIDTH(dev.pdev, widths, 'a', 'd', nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(widths[0], 9);
    EXPECT_EQ(dev.CountBlack(0, 0, 64, 20), 0);
}
