/*
 * Exercises the driver's brush, pen and colour entry points on a hand-made TestDevice. A colour is
 * reduced to a grey, the grey picks an 8 x 8 screen, and realizing a solid brush stores the tiled
 * 16 x 16 pattern in one of sixteen cache entries, where LookupBrushPattern finds it through the
 * realized brush. brushMask has one bit per entry in use, so the tests read it to see entries
 * taken and freed. Where the host should answer, its DM functions are called directly for
 * comparison.
 */
#include "render/brush.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/entry_points.h"
#include "host/render.h"
#include "tests/render/device_fixture.h"
#include "tests/support/test_env.h"

namespace {

int WhitePixels(const uint8_t* rows, int count) {
    int n = 0;
    for (int i = 0; i < count; ++i) n += __builtin_popcount(rows[i]);
    return n;
}

}  // namespace

TEST(Brush, GreyLevels) {
    struct Case {
        uint32_t colour;
        int grey;
    };
    // The expected greys fit (5 red + 9 green + 2 blue) / 16 rounded down: 200, 100, 50 gives 2000
    // / 16 = 125, and pure red gives 1275 / 16 = 79. The last case sets the colour's top byte,
    // which must not change the grey.
    const Case cases[] = {{RGB(255, 255, 255), 255},      {RGB(0, 0, 0), 0},
                          {RGB(255, 0, 0), 79},           {RGB(0, 255, 0), 143},
                          {RGB(0, 0, 255), 31},           {RGB(200, 100, 50), 125},
                          {0xFF000000u | RGB(0, 0, 0), 0}};
    for (const Case& c : cases) EXPECT_EQ(GreyOf(c.colour), c.grey) << std::hex << c.colour;
}

// Rows of the 16 x 16 pattern, checked by hand against the screens of a few levels.
TEST(Brush, PatternsRepeatTheLevelScreen) {
    struct Case {
        uint8_t grey;
        uint8_t rows[8];
    };
    // The level is the grey divided by 8, rounded down, so 7 still uses level 0 and 8 starts level
    // 1. Grey 255 is a case of its own: level 31 keeps two black pixels per block, yet 255 must
    // come out pure white.
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {7, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {8, {0x00, 0x02, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00}},
        {31, {0x00, 0x8A, 0x00, 0x54, 0x00, 0x8A, 0x00, 0x54}},  // pure blue, level 3
        {79, {0x00, 0x6F, 0x00, 0xFF, 0x00, 0xF6, 0x00, 0xFF}},  // pure red, level 9
        {128, {0xCB, 0xF9, 0x2F, 0xE5, 0xBC, 0x9F, 0xF2, 0x5E}},
        {143, {0x2A, 0xFF, 0xA2, 0xFF, 0x8A, 0xFF, 0xA8, 0xFF}},  // pure green, level 17
        {247, {0xFF, 0xEF, 0xDF, 0xFF, 0xFF, 0xFE, 0xFD, 0xFF}},  // level 30
        {254, {0xFF, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF}},  // level 31
        {255, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        uint8_t pattern[kBrushPatternBytes];
        // The filler makes a byte that MakeBrushPattern fails to write stand out, as none of the
        // expected rows is 0x5A.
        std::memset(pattern, 0x5A, sizeof pattern);
        MakeBrushPattern(c.grey, pattern);
        for (int y = 0; y < 16; ++y) {
            EXPECT_EQ(pattern[2 * y], c.rows[y % 8]) << "grey " << int(c.grey) << " row " << y;
            EXPECT_EQ(pattern[2 * y + 1], c.rows[y % 8]) << "grey " << int(c.grey) << " row " << y;
        }
    }
    // Grey 254 leaves two black pixels in every 8 x 8 block; 255 none.
    uint8_t pattern[kBrushPatternBytes];
    MakeBrushPattern(254, pattern);
    EXPECT_EQ(WhitePixels(pattern, 32), 256 - 8);
}

// The screens do not whiten strictly with the level: a property of the table itself.
TEST(Brush, LevelScreensKeepTheirIrregularities) {
    // Level 16 has 42 white pixels against 44 for level 15, and level 21 has 45 against 48 for
    // level 20, so no code may assume that a higher level is lighter.
    EXPECT_EQ(WhitePixels(kBrushLevelPatterns[15], 8), 44);
    EXPECT_EQ(WhitePixels(kBrushLevelPatterns[16], 8), 42);
    EXPECT_EQ(WhitePixels(kBrushLevelPatterns[20], 8), 48);
    EXPECT_EQ(WhitePixels(kBrushLevelPatterns[21], 8), 45);
    EXPECT_EQ(WhitePixels(kBrushLevelPatterns[0], 8), 0);
    EXPECT_EQ(WhitePixels(kBrushLevelPatterns[10], 8), 32);
}

TEST(Brush, CacheHoldsSixteenSolidBrushes) {
    TestDevice dev(64, 64, 64);
    std::vector<PhysBrush> phys(18);
    LOGBRUSH solid{BS_SOLID, RGB(128, 128, 128), 0};
    // The seventeenth brush is still realized although the cache is full; it just has no pattern,
    // so a caller of LookupBrushPattern has to handle null.
    for (int i = 0; i < 17; ++i)
        EXPECT_GT(REALIZEOBJECT(dev.pdev, OBJ_BRUSH, &solid, &phys[i], nullptr), 0);
    for (int i = 0; i < 16; ++i) EXPECT_NE(LookupBrushPattern(dev.pdev, &phys[i]), nullptr) << i;
    EXPECT_EQ(LookupBrushPattern(dev.pdev, &phys[16]), nullptr);
    EXPECT_EQ(dev.pdev->brushes.brushMask, 0xFFFFu);

    // Deleting one frees its entry for the next solid brush.
    EXPECT_GT(REALIZEOBJECT(dev.pdev, -OBJ_BRUSH, &phys[5], nullptr, nullptr), 0);
    EXPECT_EQ(LookupBrushPattern(dev.pdev, &phys[5]), nullptr);
    // The negated object style deletes, and bit 5 alone leaves the mask, which shows that phys[5]
    // had been given entry 5.
    EXPECT_EQ(dev.pdev->brushes.brushMask, 0xFFFFu & ~(1u << 5));
    LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
    REALIZEOBJECT(dev.pdev, OBJ_BRUSH, &black, &phys[17], nullptr);
    const uint8_t* p = LookupBrushPattern(dev.pdev, &phys[17]);
    ASSERT_NE(p, nullptr);
    // The black brush lands in the freed entry and overwrites the grey screen there, hence no
    // white pixels.
    EXPECT_EQ(p, dev.pdev->brushes.brushCache[5].pattern);
    EXPECT_EQ(WhitePixels(p, 32), 0);
}

TEST(Brush, OnlySolidBrushesGetPatterns) {
    TestDevice dev(64, 64, 64);
    PhysBrush hatched{}, hollow{}, sizeOnly{};
    LOGBRUSH h{BS_HATCHED, RGB(0, 0, 0), HS_CROSS};
    LOGBRUSH n{BS_HOLLOW, 0, 0};
    EXPECT_GT(REALIZEOBJECT(dev.pdev, OBJ_BRUSH, &h, &hatched, nullptr), 0);
    EXPECT_GT(REALIZEOBJECT(dev.pdev, OBJ_BRUSH, &n, &hollow, nullptr), 0);
    EXPECT_EQ(LookupBrushPattern(dev.pdev, &hatched), nullptr);
    EXPECT_EQ(LookupBrushPattern(dev.pdev, &hollow), nullptr);
    // A size request realizes nothing and takes no entry.
    LOGBRUSH s{BS_SOLID, 0, 0};
    EXPECT_EQ(REALIZEOBJECT(dev.pdev, OBJ_BRUSH, &s, nullptr, nullptr), int16_t(sizeof(PhysBrush)));
    EXPECT_EQ(dev.pdev->brushes.brushMask, 0u);
    (void)sizeOnly;
}

// A host area realized again holds the new brush: its old pattern must not answer for it.
TEST(Brush, RealizingIntoTheSameAreaReplacesItsPattern) {
    TestDevice dev(64, 64, 64);
    PhysBrush area{};
    LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0}, white{BS_SOLID, RGB(255, 255, 255), 0};
    LOGBRUSH hatched{BS_HATCHED, 0, HS_CROSS};
    REALIZEOBJECT(dev.pdev, OBJ_BRUSH, &black, &area, nullptr);
    REALIZEOBJECT(dev.pdev, OBJ_BRUSH, &white, &area, nullptr);
    const uint8_t* p = LookupBrushPattern(dev.pdev, &area);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(WhitePixels(p, 32), 256);
    EXPECT_EQ(__builtin_popcount(dev.pdev->brushes.brushMask), 1);
    // A hatched brush has no pattern, so the area's entry is given up instead of answering with
    // the white one.
    REALIZEOBJECT(dev.pdev, OBJ_BRUSH, &hatched, &area, nullptr);
    EXPECT_EQ(LookupBrushPattern(dev.pdev, &area), nullptr);
    EXPECT_EQ(dev.pdev->brushes.brushMask, 0u);
}

TEST(Brush, WidePensAreRefused) {
    TestDevice dev(64, 64, 64);  // 301 dpi vertically: the limit is 15 pixels
    PhysPen phys{};
    LOGPEN pen15{PS_SOLID, {15, 0}, 0}, pen16{PS_SOLID, {16, 0}, 0};
    EXPECT_GT(REALIZEOBJECT(dev.pdev, OBJ_PEN, &pen15, &phys, nullptr), 0);
    EXPECT_EQ(+phys.width, 15);
    EXPECT_EQ(REALIZEOBJECT(dev.pdev, OBJ_PEN, &pen16, &phys, nullptr), 0);
    // The width limit holds for size requests too: a null output with a 16-pixel pen answers 0,
    // not a size.
    EXPECT_EQ(REALIZEOBJECT(dev.pdev, OBJ_PEN, &pen16, nullptr, nullptr), 0);
    EXPECT_GT(REALIZEOBJECT(dev.pdev, OBJ_PEN, &pen15, nullptr, nullptr), 0);
}

TEST(Brush, RealizeMakesTheBandFirst) {
    TestDevice dev(64, 64, 64);
    GlobalUnlock(dev.pdev->bandHandle);
    GlobalFree(dev.pdev->bandHandle);
    // Handle and pointer are cleared after the free, so the driver sees no band and the fixture's
    // destructor cannot free the old handle again. That destructor also frees the band created
    // below.
    dev.pdev->bandHandle = 0;
    dev.pdev->band.bmBits = nullptr;
    PhysPen phys{};
    LOGPEN pen{PS_SOLID, {1, 0}, 0};
    EXPECT_GT(REALIZEOBJECT(dev.pdev, OBJ_PEN, &pen, &phys, nullptr), 0);
    EXPECT_NE(dev.pdev->bandHandle, 0);
    EXPECT_NE(dev.pdev->band.bmBits, nullptr);
}

TEST(Brush, ColorInfoAnswersGrey) {
    TestDevice dev(64, 64, 64);
    uint32_t phys = 0;
    EXPECT_EQ(COLORINFO(dev.pdev, RGB(200, 100, 50), &phys), RGB(125, 125, 125));
    EXPECT_EQ(phys & 0x00FFFFFFu, RGB(125, 125, 125));
    // The top byte is the host's: the pixel it draws.
    uint32_t host = 0;
    // The host is asked directly for the top byte; the low 24 bits checked above are the driver's
    // own grey.
    DMCOLORINFO(&dev.pdev->band, RGB(200, 100, 50), &host);
    EXPECT_EQ(phys & 0xFF000000u, host & 0xFF000000u);
    // Physical to logical: the host's answer.
    EXPECT_EQ(COLORINFO(dev.pdev, kPhysWhite, nullptr),
              DMCOLORINFO(&dev.pdev->band, kPhysWhite, nullptr));
}

namespace {
// Collects what ENUMOBJ passes to a callback. stopAfter counts objects, and its default of -1
// never equals a list size, so the enumeration then runs to its end.
struct Enumerated {
    std::vector<LOGPEN> pens;
    std::vector<LOGBRUSH> brushes;
    int stopAfter = -1;
    int16_t answer = 7;
};
int16_t TakePen(void* obj, void* data) {
    auto* e = static_cast<Enumerated*>(data);
    e->pens.push_back(*static_cast<LOGPEN*>(obj));
    return int(e->pens.size()) == e->stopAfter ? 0 : e->answer;
}
int16_t TakeBrush(void* obj, void* data) {
    auto* e = static_cast<Enumerated*>(data);
    e->brushes.push_back(*static_cast<LOGBRUSH*>(obj));
    // The answer grows with the count, so ENUMOBJ's result shows which call came last: 7 + 15
    // after fifteen brushes.
    return int(e->brushes.size()) == e->stopAfter ? 0 : int16_t(e->answer + e->brushes.size());
}
}  // namespace

TEST(Brush, EnumeratesPensUpToTheWidest) {
    TestDevice dev(64, 64, 64);
    {
        ScopedEnv v("STAMPQRX_WINVER", "3.10");
        Enumerated e;
        EXPECT_EQ(ENUMOBJ(dev.pdev, OBJ_PEN, TakePen, &e), 7);
        // 160 is 5 styles x 2 colours x 16 widths. Width changes fastest, then colour, white
        // before black; entry 159 = 4 x 32 + 31 is the fifth style in black at width 15.
        ASSERT_EQ(e.pens.size(), 160u);
        EXPECT_EQ(+e.pens[0].lopnStyle, PS_SOLID);
        EXPECT_EQ(+e.pens[0].lopnColor, 0x00FFFFFFu);
        EXPECT_EQ(+e.pens[15].lopnWidth.x, 15);
        EXPECT_EQ(+e.pens[16].lopnColor, 0u);
        EXPECT_EQ(+e.pens[16].lopnWidth.x, 0);
        EXPECT_EQ(+e.pens[32].lopnStyle, PS_DASH);
        EXPECT_EQ(+e.pens[159].lopnStyle, PS_DASHDOTDOT);
        for (const LOGPEN& p : e.pens) EXPECT_EQ(+p.lopnWidth.y, 0);
    }
    {
        ScopedEnv v("STAMPQRX_WINVER", "3.00");
        Enumerated e;
        ENUMOBJ(dev.pdev, OBJ_PEN, TakePen, &e);
        EXPECT_EQ(e.pens.size(), 20u);
    }
    // A callback answer of 0 ends the enumeration at once and becomes ENUMOBJ's own result.
    Enumerated stop;
    stop.stopAfter = 3;
    EXPECT_EQ(ENUMOBJ(dev.pdev, OBJ_PEN, TakePen, &stop), 0);
    EXPECT_EQ(stop.pens.size(), 3u);
}

TEST(Brush, EnumeratesBrushes) {
    TestDevice dev(64, 64, 64);
    Enumerated e;
    EXPECT_EQ(ENUMOBJ(dev.pdev, OBJ_BRUSH, TakeBrush, &e), 7 + 15);
    // Two solids, six black hatches, six white hatches and one hollow brush make fifteen; black
    // comes first here, unlike the pens.
    ASSERT_EQ(e.brushes.size(), 15u);
    EXPECT_EQ(+e.brushes[0].lbStyle, BS_SOLID);
    EXPECT_EQ(+e.brushes[0].lbColor, 0u);
    EXPECT_EQ(+e.brushes[1].lbColor, 0x00FFFFFFu);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(+e.brushes[2 + i].lbStyle, BS_HATCHED);
        EXPECT_EQ(+e.brushes[2 + i].lbHatch, i);
        EXPECT_EQ(+e.brushes[2 + i].lbColor, 0u);
        EXPECT_EQ(+e.brushes[8 + i].lbHatch, i);
        EXPECT_EQ(+e.brushes[8 + i].lbColor, 0x00FFFFFFu);
    }
    EXPECT_EQ(+e.brushes[14].lbStyle, BS_HOLLOW);
    EXPECT_EQ(+e.brushes[14].lbColor, 0x00FFFFFFu);
    Enumerated stop;
    stop.stopAfter = 2;
    EXPECT_EQ(ENUMOBJ(dev.pdev, OBJ_BRUSH, TakeBrush, &stop), 0);
    EXPECT_EQ(stop.brushes.size(), 2u);
    // Any other style answers 1 without calling back.
    Enumerated none;
    EXPECT_EQ(ENUMOBJ(dev.pdev, OBJ_FONT, TakePen, &none), 1);
    EXPECT_TRUE(none.pens.empty());
}

TEST(Brush, MemoryBitmapsGoToTheHost) {
    uint8_t bits[2 * 8];
    std::memset(bits, 0xFF, sizeof bits);
    BITMAP bm{};
    bm.bmWidth = 16;
    bm.bmHeight = 8;
    bm.bmWidthBytes = 2;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 1;
    bm.bmBits = bits;
    Enumerated mine, host;
    EXPECT_EQ(ENUMOBJ(&bm, OBJ_PEN, TakePen, &mine), DMENUMOBJ(&bm, OBJ_PEN, TakePen, &host));
    EXPECT_EQ(mine.pens.size(), host.pens.size());
    EXPECT_LT(mine.pens.size(), 160u);
    // A wide pen is the host's business on a memory bitmap.
    PhysPen phys{};
    LOGPEN wide{PS_SOLID, {40, 0}, 0};
    // Width 40 is above the device's limit of 15, yet here the result only has to equal the
    // host's.
    EXPECT_EQ(REALIZEOBJECT(&bm, OBJ_PEN, &wide, &phys, nullptr),
              DMREALIZEOBJECT(&bm, OBJ_PEN, &wide, &phys, nullptr));
    // Grey colours on a one-plane memory bitmap too.
    uint32_t phys2 = 0;
    EXPECT_EQ(COLORINFO(&bm, RGB(200, 100, 50), &phys2), RGB(125, 125, 125));
}
