// What a plain path cannot carry: gradients, soft masks, groups with opacity or blending, partly
// transparent fills and pictures. They reach the driver as grey pictures of just their area (or,
// for a plain partly transparent fill, as its colour over white).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document.h"
#include "tests/support/test_env.h"

namespace {

DesignPage Load(const std::string& svg, double dpi = 96) {
    TempDir dir;
    WriteFileBytes(dir.file("t.svg"), svg);
    DocumentOptions options;
    options.dpi_x = options.dpi_y = dpi;
    std::vector<DesignPage> pages;
    std::string error;
    EXPECT_TRUE(LoadDesign(dir.file("t.svg"), options, pages, error)) << error;
    return pages.empty() ? DesignPage{} : pages[0];
}

std::vector<const DesignPrimitive*> Pictures(const DesignPage& page) {
    std::vector<const DesignPrimitive*> out;
    for (const DesignPrimitive& p : page.primitives)
        if (std::holds_alternative<DesignImage>(p.shape)) out.push_back(&p);
    return out;
}

int GreyAt(const DesignImage& image, int x, int y) {
    // In device pixels from the picture's top-left corner.
    int sx = x * image.width / (image.dest.right - image.dest.left);
    int sy = y * image.height / (image.dest.bottom - image.dest.top);
    const uint8_t* p = &image.pixels[(size_t(sy) * image.width + sx) * image.channels];
    return image.channels == 1 ? p[0] : (5 * p[0] + 9 * p[1] + 2 * p[2]) >> 4;
}

TEST(Transparency, LinearGradientIsAGreyPictureOfItsArea) {
    DesignPage page = Load(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">
<defs><linearGradient id="g"><stop offset="0" stop-color="#000"/><stop offset="1" stop-color="#fff"/></linearGradient></defs>
<rect x="10" y="10" width="80" height="20" fill="url(#g)"/></svg>)svg");
    auto pictures = Pictures(page);
    ASSERT_EQ(pictures.size(), 1u);
    const DesignImage& image = std::get<DesignImage>(pictures[0]->shape);
    EXPECT_EQ(image.channels, 1);
    // Just the rectangle, within a pixel.
    EXPECT_NEAR(image.dest.left, 10, 1);
    EXPECT_NEAR(image.dest.right, 90, 1);
    EXPECT_NEAR(image.dest.top, 10, 1);
    EXPECT_NEAR(image.dest.bottom, 30, 1);
    int w = image.dest.right - image.dest.left;
    // The grey a reference renderer shows: the stop colours at the ends, half way in the middle.
    EXPECT_LT(GreyAt(image, 1, 10), 16);
    EXPECT_NEAR(GreyAt(image, w / 2, 10), 128, 12);
    EXPECT_GT(GreyAt(image, w - 2, 10), 240);
}

// A colour drawn through a picture gets the grey the driver gives it as a solid fill: a yellow
// (grey 219 by the driver's weights, 222 by the draw device's own) on a gradient's plateau, beside
// the same yellow as a solid fill.
TEST(Transparency, PicturesGetTheDriversGreyOfTheirColours) {
    DesignPage page = Load(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">
<defs><linearGradient id="g"><stop offset="0" stop-color="#fce94f"/><stop offset="0.5" stop-color="#fce94f"/><stop offset="1" stop-color="#000"/></linearGradient></defs>
<rect x="0" y="0" width="40" height="20" fill="url(#g)"/>
<rect x="70" y="0" width="30" height="20" fill="#fce94f"/></svg>)svg");
    auto pictures = Pictures(page);
    ASSERT_EQ(pictures.size(), 1u);
    uint32_t solid = 0;
    for (const DesignPrimitive& p : page.primitives)
        if (const auto* polygon = std::get_if<DesignPolygon>(&p.shape)) solid = polygon->colour;
    EXPECT_EQ(solid, 0x4fe9fcu);
    const DesignImage& image = std::get<DesignImage>(pictures[0]->shape);
    ASSERT_EQ(image.channels, 1);
    EXPECT_NEAR(GreyAt(image, 8 - image.dest.left, 10 - image.dest.top), 219, 1);
}

// A partly transparent fill shows over what lies beneath: over white, its colour faded; over a
// black square, black.
TEST(Transparency, PartlyTransparentFillsShowTheirBackdrop) {
    DesignPage page = Load(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">
<rect x="20" y="0" width="20" height="20" fill="#000"/>
<rect width="40" height="10" fill="#000" fill-opacity="0.25"/></svg>)svg");
    auto pictures = Pictures(page);
    ASSERT_EQ(pictures.size(), 1u);
    const DesignPrimitive& seen = *pictures[0];
    const DesignImage& image = std::get<DesignImage>(seen.shape);
    EXPECT_EQ(image.channels, 1);
    EXPECT_NEAR(GreyAt(image, 5 - image.dest.left, 5 - image.dest.top), 191, 4);
    EXPECT_LT(GreyAt(image, 30 - image.dest.left, 5 - image.dest.top), 4);
    // Only the fill's own outline is painted.
    ASSERT_TRUE(seen.clip);
    EXPECT_EQ(*seen.clip, (DesignRect{0, 0, 40, 10}));
}

// Group opacity, soft masks and blend modes are drawn by the draw device: the overlap of two
// squares in a group at half opacity is as light as the rest of the group.
TEST(Transparency, GroupsMasksAndBlendModesAreRendered) {
    struct Case {
        const char* name;
        const char* body;
        int inside;  // expected grey in the middle of the first square
    } cases[] = {
        {"group opacity",
         R"svg(<g opacity="0.5"><rect x="10" y="10" width="30" height="30"/><rect x="20" y="20" width="30" height="30"/></g>)svg",
         128},
        {"soft mask",
         R"svg(<defs><mask id="m"><rect width="100" height="100" fill="#808080"/></mask></defs><g mask="url(#m)"><rect x="10" y="10" width="30" height="30"/></g>)svg",
         128},
        {"blend mode",
         R"svg(<rect x="10" y="10" width="30" height="30" fill="#808080" style="mix-blend-mode:multiply"/>)svg",
         128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesignPage page =
            Load(std::string(
                     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)svg") +
                 c.body + "</svg>");
        auto pictures = Pictures(page);
        ASSERT_EQ(pictures.size(), 1u);
        const DesignImage& image = std::get<DesignImage>(pictures[0]->shape);
        EXPECT_EQ(image.channels, 1);
        int x = 15 - image.dest.left, y = 15 - image.dest.top;
        EXPECT_NEAR(GreyAt(image, x, y), c.inside, 16);
        if (std::string(c.name) == "group opacity") {
            EXPECT_NEAR(GreyAt(image, 25 - image.dest.left, 25 - image.dest.top), c.inside, 16);
        }
    }
}

TEST(Transparency, PartlyTransparentPicturesFadeTowardsWhite) {
    // A 1 x 1 black PNG at 50 % opacity.
    DesignPage page = Load(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
<image width="40" height="40" opacity="0.5" href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg=="/></svg>)svg");
    auto pictures = Pictures(page);
    ASSERT_EQ(pictures.size(), 1u);
    const DesignImage& image = std::get<DesignImage>(pictures[0]->shape);
    EXPECT_NEAR(GreyAt(image, 20, 20), 128, 16);
}

}  // namespace
