// A page read in the child comes back to the parent whole: every kind of primitive, clips and
// their shared shapes, the added fence.
#include "print/page_loader.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Both directions run in this one process, without a child. Paired fields get different values,
// such as 600 and 602 dpi, so that swapping two of them on the way would show.
TEST(PageLoader, PagesSurviveTheTripBetweenProcesses) {
    DesignPage page;
    page.width_pt = 72.5;
    page.height_pt = 36;
    page.dpi_x = 600;
    page.dpi_y = 602;
    page.mirrored = true;
    page.width_px = 604;
    page.height_px = 301;
    // The fill and the picture hold this same pointer. Comparing shared pointers compares
    // addresses, so two equal copies after the trip would fail the last clip check.
    auto shape = std::make_shared<DesignClipShape>();
    shape->outlines = {{{1, 2}, {30, 2}, {30, 40}}, {{5, 5}, {6, 6}, {5, 7}}};
    // The rectangle is the outline widened by 2 for a pen of 3: x from 0..10 to -2..12, y from
    // -3..0 to -5..2.
    DesignPrimitive line{DesignPolyline{{{0, 0}, {10, -3}, {0, 0}}, 3, 0xFF, true},
                         DesignRect{-2, -5, 12, 2}, std::nullopt, nullptr, true};
    // The second subpath is empty on purpose: it has to survive as well, keeping the count at 2.
    DesignPrimitive fill{DesignPolygon{{{{0, 0}, {4, 0}, {4, 4}}, {}}, FillRule::kAlternate, 7},
                         DesignRect{0, 0, 4, 4}, DesignRect{1, 1, 3, 3}, shape, false};
    // 2 x 1 pixels of 3 channels need exactly the 6 bytes given.
    DesignPrimitive picture{DesignImage{2, 1, 3, {1, 2, 3, 4, 5, 6}, DesignRect{0, 0, 20, 10}},
                            DesignRect{0, 0, 20, 10}, DesignRect{0, 0, 9, 9}, shape, false};
    page.primitives = {line, fill, picture};

    DesignPage back;
    ASSERT_TRUE(DeserializePage(SerializePage(page), back));
    EXPECT_EQ(back.width_pt, 72.5);
    EXPECT_EQ(back.dpi_y, 602);
    EXPECT_TRUE(back.mirrored);
    EXPECT_EQ(back.height_px, 301);
    ASSERT_EQ(back.primitives.size(), 3u);
    const auto& l = std::get<DesignPolyline>(back.primitives[0].shape);
    EXPECT_EQ(l.points, std::get<DesignPolyline>(line.shape).points);
    EXPECT_EQ(l.pen_width, 3);
    EXPECT_TRUE(l.closed);
    EXPECT_TRUE(back.primitives[0].added_fence);
    EXPECT_FALSE(back.primitives[0].clip);
    EXPECT_EQ(std::get<DesignPolygon>(back.primitives[1].shape).subpaths.size(), 2u);
    EXPECT_EQ(std::get<DesignPolygon>(back.primitives[1].shape).rule, FillRule::kAlternate);
    EXPECT_EQ(back.primitives[1].clip, (DesignRect{1, 1, 3, 3}));
    ASSERT_TRUE(back.primitives[1].clip_shape);
    EXPECT_EQ(back.primitives[1].clip_shape->outlines.size(), 2u);
    EXPECT_EQ(back.primitives[1].clip_shape->outlines[0][2], (DesignPoint{30, 40}));
    // One shape shared by two primitives stays one.
    EXPECT_EQ(back.primitives[1].clip_shape, back.primitives[2].clip_shape);
    const auto& img = std::get<DesignImage>(back.primitives[2].shape);
    EXPECT_EQ(img.pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(img.dest, (DesignRect{0, 0, 20, 10}));

    // Damaged bytes are refused, never read past.
    const std::string bytes = SerializePage(page);
    // Every length tried is shorter than the whole, beginning with no bytes at all. Steps of 7
    // keep the loop short and, being odd, shift the cut against fields of 2, 4 or 8 bytes.
    for (size_t cut = 0; cut < bytes.size(); cut += 7)
        EXPECT_FALSE(DeserializePage(bytes.substr(0, cut), back)) << cut;
}

}  // namespace
