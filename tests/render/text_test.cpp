/*
 * Checks how the text entry points turn page coordinates into those of the current band and when
 * they pass text on to the host. Some tests put a RenderRecorder in place before drawing and
 * inspect the arguments that reach the host. Others draw the same string on two devices and
 * compare the pixel rows. The band has to be set before the text call, because the shift depends
 * on it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "driver/entry_points.h"
#include "host/render.h"
#include "tests/render/device_fixture.h"
#include "tests/render/render_recorder.h"

namespace {

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A font realized for one device. The check is EXPECT rather than ASSERT because ASSERT returns
// from the function, which a constructor does not allow; a failure is reported and the test runs
// on.
struct Font {
    PhysFont phys{};
    Font(PDEVICE* pdev, int16_t height) {
        LOGFONT lf{};
        lf.lfHeight = height;
        lf.lfWeight = FW_BOLD;
        EXPECT_GT(REALIZEOBJECT(pdev, OBJ_FONT, &lf, &phys, nullptr), 0);
    }
};

// With a transparent background only the glyphs themselves add black pixels.
DRAWMODE TextMode() {
    DRAWMODE m{};
    m.Rop2 = R2_COPYPEN;
    m.bkMode = TRANSPARENT;
    m.TextColor = kPhysBlack;
    m.bkColor = kPhysWhite;
    return m;
}

}  // namespace

TEST(Text, OriginAndRectanglesBecomeBandRelative) {
    TestDevice dev(64, 1100, 64);
    dev.SetBand(15);  // rows 960 to 1023
    RenderRecorder rec;
    Font font(dev.pdev, 12);
    DRAWMODE mode = TextMode();
    const RECT clip{0, 0, 0, 0};
    // Band 15 starts at row 15 * 64 = 960, so the top 1000 becomes 40, while the bottom 1100
    // becomes 140 and is cut to 64.
    const RECT opaque{0, 1000, 30, 1100};
    uint32_t answer = EXTTEXTOUT(dev.pdev, 2, 1000, &clip, "Ab", 2, &font.phys, &mode, nullptr,
                                 nullptr, &opaque, ETO_OPAQUE);
    EXPECT_NE(answer, 0x80000000u);
    ASSERT_EQ(rec.texts.size(), 1u);
    const auto& t = rec.texts[0];
    EXPECT_EQ(t.dst, &dev.pdev->band);
    EXPECT_EQ(t.x, 2);
    EXPECT_EQ(t.y, 40);
    // An all-zero clip rectangle is the band; the opaque one is cut at the band's last row.
    ASSERT_TRUE(t.clip && t.opaque);
    EXPECT_TRUE(Same(*t.clip, RECT{0, 0, 64, 64}));
    EXPECT_TRUE(Same(*t.opaque, RECT{0, 40, 30, 64}));
    EXPECT_EQ(t.options, ETO_OPAQUE);
    // The host's rectangles are as they were.
    EXPECT_TRUE(Same(clip, RECT{0, 0, 0, 0}));
    EXPECT_TRUE(Same(opaque, RECT{0, 1000, 30, 1100}));

    // Absent rectangles stay absent.
    EXTTEXTOUT(dev.pdev, 2, 1000, nullptr, "Ab", 2, &font.phys, &mode, nullptr, nullptr, nullptr,
               0);
    // The second record may have moved the vector's storage, so the reference t must not be used
    // from here on.
    ASSERT_EQ(rec.texts.size(), 2u);
    EXPECT_FALSE(rec.texts[1].clip.has_value());
    EXPECT_FALSE(rec.texts[1].opaque.has_value());
}

TEST(Text, RectanglesOutsideTheBandClipTheTextAway) {
    TestDevice dev(64, 1100, 64);
    dev.SetBand(15);
    RenderRecorder rec;
    Font font(dev.pdev, 12);
    DRAWMODE mode = TextMode();
    // Ends at row 900, before the band's first row 960, so nothing of it is left after cutting to
    // the band.
    const RECT above{0, 100, 64, 900};
    const RECT inside{0, 970, 64, 990};
    EXPECT_EQ(EXTTEXTOUT(dev.pdev, 0, 970, &above, "A", 1, &font.phys, &mode, nullptr, nullptr,
                         nullptr, 0),
              0x80000000u);
    // Here the clip rectangle does meet the band; the opaque one alone is enough to turn the call
    // away.
    EXPECT_EQ(EXTTEXTOUT(dev.pdev, 0, 970, &inside, "A", 1, &font.phys, &mode, nullptr, nullptr,
                         &above, ETO_OPAQUE),
              0x80000000u);
    EXPECT_EQ(STRBLT(dev.pdev, 0, 970, &above, "A", 1, &font.phys, &mode, nullptr), 0x80000000u);
    // The answer 0x80000000 was given without calling the host at all.
    EXPECT_TRUE(rec.texts.empty());
    EXPECT_EQ(dev.CountBlack(0, 0, 64, 64), 0);
}

// Text across a band boundary comes out as it would in one band.
TEST(Text, StringStraddlingBandsMatchesOneBand) {
    // The same 64 rows, once as a single band and once as four bands of 16.
    TestDevice whole(96, 64, 64);
    TestDevice banded(96, 64, 16);
    Font f1(whole.pdev, 20), f2(banded.pdev, 20);
    DRAWMODE mode = TextMode();
    const RECT page{0, 0, 96, 64};
    EXTTEXTOUT(whole.pdev, 3, 9, &page, "Wgy", 3, &f1.phys, &mode, nullptr, nullptr, nullptr, 0);
    // Ink on both sides of row 16 proves that the string really crosses a band boundary; otherwise
    // the comparison would show little.
    ASSERT_GT(whole.CountBlack(0, 0, 96, 16), 0);
    ASSERT_GT(whole.CountBlack(0, 16, 96, 32), 0);
    for (int band = 0; band < 4; ++band) {
        banded.SetBand(band);
        // The page coordinates are the same for each band; the driver does the shifting.
        EXTTEXTOUT(banded.pdev, 3, 9, &page, "Wgy", 3, &f2.phys, &mode, nullptr, nullptr, nullptr,
                   0);
        // Row 3 of band 2, for example, has to equal row 2 * 16 + 3 = 35 of the whole page.
        for (int row = 0; row < 16; ++row)
            ASSERT_EQ(banded.Row(row, 0, 96), whole.Row(band * 16 + row, 0, 96))
                << "band " << band << " row " << row;
    }
}

TEST(Text, StrBltDrawsAsExtTextOut) {
    TestDevice a(96, 64, 64), b(96, 64, 64);
    Font fa(a.pdev, 16), fb(b.pdev, 16);
    DRAWMODE mode = TextMode();
    const RECT clip{0, 0, 96, 64};
    STRBLT(a.pdev, 4, 10, &clip, "Quarrix", 7, &fa.phys, &mode, nullptr);
    EXTTEXTOUT(b.pdev, 4, 10, &clip, "Quarrix", 7, &fb.phys, &mode, nullptr, nullptr, nullptr, 0);
    // Guards against two blank pages comparing equal.
    EXPECT_GT(a.CountBlack(0, 0, 96, 64), 20);
    for (int y = 0; y < 64; ++y) ASSERT_EQ(a.Row(y, 0, 96), b.Row(y, 0, 96)) << y;
}

// A plain bitmap given in place of a device record has no band, so y and the clip rectangle must
// reach the host unshifted.
TEST(Text, MemoryBitmapsAndFontEnumerationGoToTheHost) {
    uint8_t bits[4 * 16];
    std::memset(bits, 0xFF, sizeof bits);
    BITMAP bm{};
    bm.bmWidth = 32;
    bm.bmHeight = 16;
    bm.bmWidthBytes = 4;
    bm.bmPlanes = bm.bmBitsPixel = 1;
    bm.bmBits = bits;
    PhysFont font{};
    LOGFONT lf{};
    lf.lfHeight = 12;
    ASSERT_GT(DMREALIZEOBJECT(&bm, OBJ_FONT, &lf, &font, nullptr), 0);
    RenderRecorder rec;
    DRAWMODE mode = TextMode();
    const RECT clip{0, 0, 0, 0};
    EXTTEXTOUT(&bm, 1, 2, &clip, "x", 1, &font, &mode, nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(rec.texts.size(), 1u);
    EXPECT_EQ(rec.texts[0].dst, &bm);
    EXPECT_EQ(rec.texts[0].y, 2);
    // The zeros stay zeros, where a device record would have had them replaced by the whole band.
    EXPECT_TRUE(Same(*rec.texts[0].clip, clip));

    int offered = 0;
    // A nonzero return asks for the enumeration to go on.
    auto count = [](const LOGFONT*, const TEXTMETRIC*, uint16_t, void* data) -> int16_t {
        ++*static_cast<int*>(data);
        return 1;
    };
    TestDevice dev(64, 64, 64);
    EXPECT_EQ(ENUMDFONTS(dev.pdev, nullptr, count, &offered), -1);
    EXPECT_GT(offered, 0);
}
