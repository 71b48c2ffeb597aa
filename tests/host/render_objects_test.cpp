/*
 * Tests the smaller rendering services on monochrome bitmaps: reading and setting single pixels,
 * mapping colours, and realizing, deleting and enumerating drawing objects. Some entry points
 * change their meaning with the arguments, so that a null pointer can turn a write into a read or
 * a realization into a size query. The last test replaces one entry in the service table and shows
 * that the call goes through the replacement only while the override lives.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/host.h"
#include "host/render.h"
#include "tests/host/render_fixture.h"

namespace {

TEST(RenderPixel, SetsByTheRasterOperationAndReadsBack) {
    MonoBitmap bm({"#.", ".."});
    // Without a draw mode the call reads the pixel; with one, as below, it writes and answers 1.
    EXPECT_EQ(DMPIXEL(&bm.bm, 0, 0, 0, nullptr), kPhysBlack);
    EXPECT_EQ(DMPIXEL(&bm.bm, 1, 0, 0, nullptr), kPhysWhite);
    // The low 16 bits of the answer tell black from white.
    EXPECT_NE(kPhysBlack & 0xFFFF, kPhysWhite & 0xFFFF);
    const DRAWMODE copy = MakeDrawMode(R2_COPYPEN), invert = MakeDrawMode(R2_NOT),
                   merge = MakeDrawMode(R2_MERGEPEN);
    EXPECT_EQ(DMPIXEL(&bm.bm, 1, 1, kPhysBlack, &copy), 1u);
    EXPECT_EQ(DMPIXEL(&bm.bm, 0, 0, kPhysBlack, &invert), 1u);
    EXPECT_EQ(DMPIXEL(&bm.bm, 1, 0, kPhysBlack, &merge), 1u);  // black OR white stays white
    EXPECT_EQ(bm.Art(), (std::vector<std::string>{"..", ".#"}));
    // The pixel of a physical colour is its top byte, whatever its low bytes say; plain RGB is
    // taken by its grey level.
    const uint32_t greyedBlack = (kPhysBlack & 0xFF000000u) | 0x00EEEEEE;
    EXPECT_EQ(DMPIXEL(&bm.bm, 0, 0, greyedBlack, &copy), 1u);
    EXPECT_EQ(bm.Get(0, 0), 0);
    EXPECT_EQ(DMPIXEL(&bm.bm, 0, 0, RGB(200, 200, 200), &copy), 1u);
    EXPECT_EQ(bm.Get(0, 0), 1);
    // Each point lies one step outside the 2 x 2 bitmap, and both writing and reading must answer
    // 0x80000000.
    for (auto [x, y] : std::vector<std::pair<int16_t, int16_t>>{{-1, 0}, {2, 0}, {0, 2}, {0, -1}}) {
        EXPECT_EQ(DMPIXEL(&bm.bm, x, y, kPhysBlack, &copy), 0x80000000u);
        EXPECT_EQ(DMPIXEL(&bm.bm, x, y, 0, nullptr), 0x80000000u);
    }
    EXPECT_TRUE(bm.GuardsIntact());
}

TEST(RenderColours, LogicalColoursMapToTheNearestPixel) {
    // The greys noted here fit weights of 5, 9 and 2 sixteenths, rounded down: (5 * 200 + 9 * 100
    // + 2 * 50) / 16 = 125. Grey 125 must give black and 128 white.
    const struct {
        uint32_t colour;
        uint32_t phys;
    } cases[] = {{RGB(0, 0, 0), kPhysBlack},      {RGB(255, 255, 255), kPhysWhite},
                 {RGB(200, 100, 50), kPhysBlack},    // grey 125
                 {RGB(0, 255, 0), kPhysWhite},       // grey 143
                 {RGB(255, 0, 0), kPhysBlack},       // grey 79
                 {RGB(128, 128, 128), kPhysWhite}};  // grey 128
    for (const auto& c : cases) {
        uint32_t phys = 0;
        EXPECT_EQ(DMCOLORINFO(nullptr, c.colour, &phys), c.phys == kPhysWhite ? 0xFFFFFFu : 0u);
        EXPECT_EQ(phys, c.phys) << std::hex << c.colour;
        // Feeding the physical colour back must give the same RGB answer, and the output pointer
        // may be null.
        EXPECT_EQ(DMCOLORINFO(nullptr, phys, nullptr), c.phys == kPhysWhite ? 0xFFFFFFu : 0u);
        EXPECT_EQ(PhysicalPixel(phys), c.phys == kPhysWhite);
    }
}

TEST(RenderObjects, SizesRealizationAndDeletion) {
    // With neither object nor output the call answers the size of the realized object, so a caller
    // can allocate room for it.
    EXPECT_EQ(DMREALIZEOBJECT(nullptr, OBJ_PEN, nullptr, nullptr, nullptr),
              int16_t(sizeof(PhysPen)));
    EXPECT_EQ(DMREALIZEOBJECT(nullptr, OBJ_BRUSH, nullptr, nullptr, nullptr),
              int16_t(sizeof(PhysBrush)));
    EXPECT_EQ(DMREALIZEOBJECT(nullptr, OBJ_PBITMAP, nullptr, nullptr, nullptr),
              int16_t(sizeof(BITMAP)));
    const PhysPen frame = MakePen(PS_INSIDEFRAME, 4, RGB(255, 255, 255));
    EXPECT_EQ(uint16_t(frame.signature), kPhysPenSignature);
    EXPECT_EQ(uint16_t(frame.style), PS_SOLID);
    EXPECT_EQ(int16_t(frame.width), 4);
    EXPECT_EQ(int(frame.pixel), 1);
    EXPECT_EQ(uint32_t(frame.color), RGB(255, 255, 255));
    MonoBitmap bm(8, 8);
    BITMAP copy{};
    EXPECT_EQ(DMREALIZEOBJECT(&bm.bm, OBJ_PBITMAP, &bm.bm, &copy, nullptr), 1);
    // A realized bitmap is a copy of the header that shares the original's pixels.
    EXPECT_EQ(copy.bmBits, bm.bm.bmBits);
    // A negated object number asks for deletion, which needs no output buffer.
    for (int16_t style : {-OBJ_PEN, -OBJ_BRUSH, -OBJ_FONT, -OBJ_PBITMAP})
        EXPECT_EQ(DMREALIZEOBJECT(&bm.bm, style, &frame, nullptr, nullptr), 1) << style;
    uint8_t out[64] = {};
    EXPECT_EQ(DMREALIZEOBJECT(&bm.bm, 4, &frame, out, nullptr), 0);
    EXPECT_EQ(DMREALIZEOBJECT(&bm.bm, OBJ_PEN, nullptr, out, nullptr), 0);
    LOGBRUSH dib{5, 0, 0};
    EXPECT_EQ(DMREALIZEOBJECT(&bm.bm, OBJ_BRUSH, &dib, out, nullptr), 0);
}

TEST(RenderObjects, EnumeratesPensAndBrushesUntilStopped) {
    struct Seen {
        std::vector<std::vector<uint8_t>> objects;
        size_t size;
        size_t stopAt = 1000;
    };
    // Copies each object's bytes, so the test does not rely on the pointer after the callback
    // returns. It answers 0 on object number stopAt and 3 otherwise; the default of 1000 lies
    // beyond the lengths expected here.
    auto record = [](void* obj, void* data) -> int16_t {
        auto* seen = static_cast<Seen*>(data);
        auto* p = static_cast<uint8_t*>(obj);
        seen->objects.emplace_back(p, p + seen->size);
        return int16_t(seen->objects.size() == seen->stopAt ? 0 : 3);
    };
    Seen pens{{}, sizeof(LOGPEN)};
    EXPECT_EQ(DMENUMOBJ(nullptr, OBJ_PEN, record, &pens), 3);
    ASSERT_EQ(pens.objects.size(), 10u);
    LOGPEN last;
    std::memcpy(&last, pens.objects.back().data(), sizeof last);
    EXPECT_EQ(uint16_t(last.lopnStyle), PS_DASHDOTDOT);
    EXPECT_EQ(uint32_t(last.lopnColor), RGB(255, 255, 255));

    Seen brushes{{}, sizeof(LOGBRUSH)};
    EXPECT_EQ(DMENUMOBJ(nullptr, OBJ_BRUSH, record, &brushes), 3);
    ASSERT_EQ(brushes.objects.size(), 9u);
    std::vector<std::pair<int, int>> styles;
    for (auto& o : brushes.objects) {
        LOGBRUSH b;
        std::memcpy(&b, o.data(), sizeof b);
        styles.emplace_back(b.lbStyle, b.lbHatch);
    }
    EXPECT_EQ(styles, (std::vector<std::pair<int, int>>{
                          {0, 0}, {0, 0}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {1, 0}}));
    Seen stopped{{}, sizeof(LOGBRUSH), 4};
    // The enumeration returns the callback's last answer, and the object that got the 0 is still
    // counted.
    EXPECT_EQ(DMENUMOBJ(nullptr, OBJ_BRUSH, record, &stopped), 0);
    EXPECT_EQ(stopped.objects.size(), 4u);
    Seen fonts{{}, 1};
    EXPECT_EQ(DMENUMOBJ(nullptr, OBJ_FONT, record, &fonts), 1);
    EXPECT_TRUE(fonts.objects.empty());
}

// A test host wraps the real services; the wrappers go through the installed group.
int g_blits = 0;
int16_t CountingBlit(BITMAP* dst, int16_t dx, int16_t dy, const BITMAP* src, int16_t sx, int16_t sy,
                     int16_t w, int16_t h, uint32_t rop, const PhysBrush* brush,
                     const DRAWMODE* dm) {
    ++g_blits;
    // Calls the default service directly; DMBITBLT would go through the installed table and back
    // into this function without end.
    return DefaultRender().bitblt(dst, dx, dy, src, sx, sy, w, h, rop, brush, dm);
}

TEST(RenderServicesTable, AnOverrideSeesEveryCall) {
    RenderServices counting = DefaultRender();
    counting.bitblt = CountingBlit;
    MonoBitmap bm(8, 8);
    {
        HostTable t;
        t.render = &counting;
        HostOverride over(t);
        EXPECT_EQ(DMBITBLT(&bm.bm, 0, 0, nullptr, 0, 0, 8, 8, BLACKNESS, nullptr, nullptr), 1);
    }
    EXPECT_EQ(g_blits, 1);
    EXPECT_EQ(bm.CountBlack(), 64);
    DMBITBLT(&bm.bm, 0, 0, nullptr, 0, 0, 8, 8, WHITENESS, nullptr, nullptr);
    // The override has ended, so the count stays at 1 while the default blit still whitens the
    // bitmap.
    EXPECT_EQ(g_blits, 1);
    EXPECT_EQ(bm.CountBlack(), 0);
}

}  // namespace
