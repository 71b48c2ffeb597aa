// Document input: small SVG, PNG and PDF fixtures become the expected primitives.
#include "document/document.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace {

// A wrong index or another kind of shape throws, from at() or std::get, so a test cannot go on
// with the wrong data. The reference points into the page and is good only as long as the page is.
const DesignPolyline& LineAt(const DesignPage& page, size_t i) {
    return std::get<DesignPolyline>(page.primitives.at(i).shape);
}
const DesignPolygon& PolygonAt(const DesignPage& page, size_t i) {
    return std::get<DesignPolygon>(page.primitives.at(i).shape);
}

// Loads a design that must have exactly one page, at the same resolution both ways. The ASSERT
// macros need a function returning void, so a failure is recorded here and an empty page returned;
// callers therefore assert the number of primitives before they index them.
DesignPage LoadOne(const std::string& path, double dpi, bool mirror = false) {
    DocumentOptions options;
    options.dpi_x = options.dpi_y = dpi;
    options.mirror = mirror;
    std::vector<DesignPage> pages;
    std::string error;
    EXPECT_TRUE(LoadDesign(path, options, pages, error)) << error;
    if (pages.size() != 1) {
        ADD_FAILURE() << pages.size() << " pages";
        return DesignPage{};
    }
    return pages[0];
}

// 2 x 1 inch; at 144 dpi one user unit is two pixels.
const char kSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="2in" height="1in" viewBox="0 0 144 72">
<rect x="10" y="10" width="50" height="20" fill="none" stroke="#ff0000" stroke-width="2"/>
<path d="M80 10 L130 10 L130 60 Z" fill="#00ff00" fill-rule="evenodd"/>
<path d="M70 40 L75 40 L75 45 Z M71 41 L74 41 L74 44 Z" fill="#000080" fill-rule="nonzero"/>
<circle cx="100" cy="50" r="15" fill="none" stroke="#000000" stroke-width="0.5"/>
<polyline points="5,70 20,65 40,70" fill="none" stroke="#000000"/>
<text x="10" y="60" font-size="20" font-family="sans-serif">I</text>
</svg>)";

// Primitives are expected in the order in which the SVG draws them, and the indices below rely on
// that.
TEST(Document, SvgBecomesPrimitivesInDevicePixels) {
    TempDir dir;
    WriteFileBytes(dir.file("design.svg"), kSvg);
    DesignPage page = LoadOne(dir.file("design.svg"), 144);
    // The size in points follows from the inches alone, 2 x 72 = 144, while the pixels follow the
    // resolution, 2 x 144 = 288.
    EXPECT_DOUBLE_EQ(page.width_pt, 144);
    EXPECT_DOUBLE_EQ(page.height_pt, 72);
    EXPECT_EQ(page.width_px, 288);
    EXPECT_EQ(page.height_px, 144);
    ASSERT_EQ(page.primitives.size(), 6u);

    // Stroked rectangle: a closed outline that repeats its first point; colour red in the low byte.
    const DesignPolyline& rect = LineAt(page, 0);
    EXPECT_EQ(rect.points,
              (std::vector<DesignPoint>{{20, 20}, {120, 20}, {120, 60}, {20, 60}, {20, 20}}));
    EXPECT_TRUE(rect.closed);
    // A stroke of 2 user units at two pixels per unit.
    EXPECT_EQ(rect.pen_width, 4);
    EXPECT_EQ(rect.colour, 0x0000ffu);
    // The pen of 4 reaches 2 pixels to each side of the line: 20 - 2 = 18 and 120 + 2 = 122. Right
    // and bottom lie one past the last pixel, hence 123, and 60 + 2 + 1 = 63.
    EXPECT_EQ(page.primitives[0].bounds, (DesignRect{18, 18, 123, 63}));  // pen included
    EXPECT_FALSE(page.primitives[0].clip);

    const DesignPolygon& triangle = PolygonAt(page, 1);
    EXPECT_EQ(triangle.rule, FillRule::kAlternate);
    EXPECT_EQ(triangle.colour, 0x00ff00u);
    ASSERT_EQ(triangle.subpaths.size(), 1u);
    // Unlike a closed outline, a filled subpath does not repeat its first point.
    EXPECT_EQ(triangle.subpaths[0], (std::vector<DesignPoint>{{160, 20}, {260, 20}, {260, 120}}));
    // A fill has no pen to add, so only the one pixel for the exclusive edges is added: 260
    // becomes 261 and 120 becomes 121.
    EXPECT_EQ(page.primitives[1].bounds, (DesignRect{160, 20, 261, 121}));

    const DesignPolygon& nested = PolygonAt(page, 2);
    EXPECT_EQ(nested.rule, FillRule::kWinding);
    // The blue byte is the high one, so #000080 turns into 0x800000.
    EXPECT_EQ(nested.colour, 0x800000u);
    // Both triangles must stay in one polygon for the fill rule to act on them together. They run
    // in the same direction, so the winding rule fills the inner one too, where the alternate rule
    // would leave a hole.
    EXPECT_EQ(nested.subpaths.size(), 2u);

    // The circle is flattened finely enough: every point within a pixel of the true curve, and
    // the curve is followed closely (no long chords).
    const DesignPolyline& circle = LineAt(page, 3);
    EXPECT_TRUE(circle.closed);
    EXPECT_EQ(circle.pen_width, 1);
    // The centre (100, 50) and radius 15 become (200, 100) and 30 pixels. Starting at 1 misses no
    // point, since a closed outline ends on a copy of point 0.
    for (size_t i = 1; i < circle.points.size(); ++i) {
        const DesignPoint &p = circle.points[i - 1], &q = circle.points[i];
        EXPECT_NEAR(std::hypot(q.x - 200.0, q.y - 100.0), 30.0, 0.75);
        // The middle of a chord lies inside the circle, and the further the longer the chord is.
        // With radius 30, a chord of about 13 pixels already sags by 0.75, so longer ones fail.
        EXPECT_NEAR(std::hypot((p.x + q.x) / 2.0 - 200.0, (p.y + q.y) / 2.0 - 100.0), 30.0, 0.75);
    }

    const DesignPolyline& open = LineAt(page, 4);
    // The polyline does not return to its start, and nothing may close it for the caller.
    EXPECT_FALSE(open.closed);
    EXPECT_EQ(open.points, (std::vector<DesignPoint>{{10, 140}, {40, 130}, {80, 140}}));

    // Text becomes its filled glyph outline, with the winding rule.
    const DesignPolygon& glyph = PolygonAt(page, 5);
    EXPECT_EQ(glyph.rule, FillRule::kWinding);
    EXPECT_EQ(glyph.colour, 0u);
    // The exact outline depends on the font found, so only limits are checked. The letter starts
    // at x 20 and stands on the baseline at 60 x 2 = 120; at a size of 40 pixels it cannot reach
    // above 80. The last check makes sure that it has a real height.
    const DesignRect& b = page.primitives[5].bounds;
    EXPECT_GE(b.left, 20);
    EXPECT_LE(b.right, 40);
    EXPECT_GE(b.top, 80);
    EXPECT_LE(b.bottom, 122);
    EXPECT_GT(b.bottom - b.top, 20);
}

// Mirroring maps x to 288 - x and leaves y alone: the rectangle's 20 becomes 268 and its 120
// becomes 168. The points keep their order, so an outline then runs the other way round.
TEST(Document, MirrorFlipsLeftToRightWithinThePage) {
    TempDir dir;
    WriteFileBytes(dir.file("design.svg"), kSvg);
    DesignPage page = LoadOne(dir.file("design.svg"), 144, true);
    EXPECT_TRUE(page.mirrored);
    ASSERT_EQ(page.primitives.size(), 6u);
    EXPECT_EQ(LineAt(page, 0).points,
              (std::vector<DesignPoint>{{268, 20}, {168, 20}, {168, 60}, {268, 60}, {268, 20}}));
    EXPECT_EQ(PolygonAt(page, 1).subpaths[0],
              (std::vector<DesignPoint>{{128, 20}, {28, 20}, {28, 120}}));
    // Unmirrored, the letter starts at 20 or further right, so mirrored it must end at 268 or
    // before.
    EXPECT_EQ(page.primitives[5].bounds.right <= 288 - 20, true);
}

// A PNG of 8-bit grey or RGB pixels with its resolution in dots per inch.
std::string MakePng(int w, int h, int channels, const std::vector<uint8_t>& pixels, int dpi) {
    // PNG stores its numbers with the high byte first, whatever the machine's own order.
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    // A chunk is length, type, data and checksum. The length counts the data alone, while the CRC
    // covers the type and the data.
    auto chunk = [&](const char* type, const std::string& data) {
        std::string body = std::string(type, 4) + data;
        uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
        return be32(data.size()) + body + be32(crc);
    };
    std::string raw;
    for (int y = 0; y < h; ++y) {
        // Each row starts with its filter byte, and 0 means that the pixels follow unfiltered. The
        // 3 x 2 grey picture thus packs 2 x (1 + 3) = 8 bytes.
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(&pixels[y * w * channels]), w * channels);
    }
    // On the way in, size is the room available, and compress replaces it with the length used.
    // The string has to be cut to that length afterwards, or the IDAT chunk would end in stray
    // zeros.
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(size);
    // PNG gives resolution as whole pixels per metre: 300 dpi is 11811.02 and is stored as 11811.
    // The size read back is therefore very slightly off, which is why the tests compare it with a
    // tolerance.
    uint32_t ppm = static_cast<uint32_t>(std::lround(dpi / 0.0254));
    std::string png = "\x89PNG\r\n\x1a\n";
    // The five bytes after the size are the bit depth, the colour type (0 for grey, 2 for RGB),
    // and the compression, filter and interlace methods.
    png += chunk("IHDR", be32(w) + be32(h) +
                             std::string{8, static_cast<char>(channels == 1 ? 0 : 2), 0, 0, 0});
    // The final 1 sets the unit to the metre; with 0 the two numbers would give only the pixels'
    // shape and no physical size. The chunk has to stand before IDAT.
    png += chunk("pHYs", be32(ppm) + be32(ppm) + std::string(1, '\1'));
    png += chunk("IDAT", packed);
    png += chunk("IEND", "");
    return png;
}

TEST(Document, PicturesKeepTheirPhysicalSizeAndDepth) {
    TempDir dir;
    // 3 x 2 grey pixels at 300 dpi: 0.72 x 0.48 points, 6 x 4 pixels at 600 dpi.
    WriteFileBytes(dir.file("grey.png"), MakePng(3, 2, 1, {0, 100, 200, 10, 20, 30}, 300));
    DesignPage page = LoadOne(dir.file("grey.png"), 600);
    EXPECT_NEAR(page.width_pt, 0.72, 1e-3);
    EXPECT_NEAR(page.height_pt, 0.48, 1e-3);
    ASSERT_EQ(page.primitives.size(), 1u);
    const auto& image = std::get<DesignImage>(page.primitives[0].shape);
    // The picture keeps its stored 3 x 2 pixels and its single channel. Only the destination
    // follows the page's resolution, so enlarging is left to whoever draws it.
    EXPECT_EQ(image.channels, 1);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{0, 100, 200, 10, 20, 30}));
    EXPECT_EQ(image.dest, (DesignRect{0, 0, 6, 4}));

    // Mirrored, the rows read right to left.
    DesignPage mirrored = LoadOne(dir.file("grey.png"), 600, true);
    ASSERT_EQ(mirrored.primitives.size(), 1u);
    const auto& flipped = std::get<DesignImage>(mirrored.primitives[0].shape);
    EXPECT_EQ(flipped.pixels, (std::vector<uint8_t>{200, 100, 0, 30, 20, 10}));
    // The picture fills the page, so turning it over leaves the destination where it was.
    EXPECT_EQ(flipped.dest, (DesignRect{0, 0, 6, 4}));

    WriteFileBytes(dir.file("colour.png"), MakePng(2, 1, 3, {255, 0, 0, 0, 0, 255}, 72));
    DesignPage colour = LoadOne(dir.file("colour.png"), 72);
    ASSERT_EQ(colour.primitives.size(), 1u);
    const auto& rgb = std::get<DesignImage>(colour.primitives[0].shape);
    EXPECT_EQ(rgb.channels, 3);
    // Bytes run red, green, blue within a pixel: here a red pixel, then a blue one.
    EXPECT_EQ(rgb.pixels, (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));
}

// A one-page PDF of 200 x 100 points with the given content stream, the standard font F1 and the
// given further resources, which may refer to the extra objects as 6 0 R and on.
std::string MakePdf(const std::string& content, const std::string& resources = "",
                    const std::vector<std::string>& extra = {}) {
    // Position i holds object i + 1, and the references inside the texts are written out as fixed
    // numbers. Moving an entry or putting one in between would make them point at the wrong
    // objects; further objects go at the end and start at 6.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font "
        "<< /F1 5 0 R >> " +
            resources + " >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    objects.insert(objects.end(), extra.begin(), extra.end());
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is written, because the table must point at the
        // start of its "N 0 obj" line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // The table counts one more than the objects, as entry 0 is the head of the free list.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Readers find an entry by multiplying, so each must be exactly 20 bytes: ten digits, a
        // space, five digits, a space, the n, and a space with the newline as a two-byte line end.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

TEST(Document, PdfClipsAndTextAreHonoured) {
    TempDir dir;
    // A clip of 50 x 30 points at (10, 10) from the bottom, a blue fill of the whole page through
    // it, then outside the clip a red stroke and the letter T.
    WriteFileBytes(dir.file("page.pdf"), MakePdf("q 10 10 50 30 re W n 0 0 1 rg 0 0 200 100 re f Q "
                                                 "1 0 0 RG 3 w 100 10 m 150 10 l S "
                                                 "BT /F1 24 Tf 120 50 Td (T) Tj ET"));
    // At 72 dpi one point is one pixel, so the numbers in the content stream can be compared
    // directly once y is turned over.
    DesignPage page = LoadOne(dir.file("page.pdf"), 72);
    EXPECT_EQ(page.width_px, 200);
    EXPECT_EQ(page.height_px, 100);
    ASSERT_EQ(page.primitives.size(), 3u);

    const DesignPrimitive& fill = page.primitives[0];
    // Blue lies in the high byte: 0 0 1 rg gives 0xff0000.
    EXPECT_EQ(std::get<DesignPolygon>(fill.shape).colour, 0xff0000u);
    ASSERT_TRUE(fill.clip);
    // PDF measures from the bottom, so the clip's y of 10 to 40 becomes 100 - 40 = 60 to 100 - 10
    // = 90.
    EXPECT_EQ(*fill.clip, (DesignRect{10, 60, 60, 90}));  // y grows downwards from the page's top

    const DesignPrimitive& stroke = page.primitives[1];
    EXPECT_FALSE(stroke.clip);  // the clip ended with Q
    EXPECT_EQ(std::get<DesignPolyline>(stroke.shape).points,
              (std::vector<DesignPoint>{{100, 90}, {150, 90}}));
    EXPECT_EQ(std::get<DesignPolyline>(stroke.shape).pen_width, 3);
    EXPECT_EQ(std::get<DesignPolyline>(stroke.shape).colour, 0x0000ffu);

    const DesignPrimitive& text = page.primitives[2];
    EXPECT_EQ(std::get<DesignPolygon>(text.shape).rule, FillRule::kWinding);
    // The letter starts at x 120 and its baseline is at 100 - 50 = 50, so 51 is the exclusive
    // bottom edge. The limits leave a little room for how the glyph is rounded.
    EXPECT_GE(text.bounds.left, 119);
    EXPECT_LE(text.bounds.right, 136);
    EXPECT_GE(text.bounds.top, 32);
    EXPECT_LE(text.bounds.bottom, 51);
}

TEST(Document, MasksTurnedPicturesAndShadingsAreRenderedByMuPdf) {
    TempDir dir;
    // A 1-bit picture mask whose left half paints; a grey picture turned by 90 degrees; a gradient
    // inside a clip.
    std::string content =
        std::string("q 20 0 0 10 10 10 cm BI /W 2 /H 1 /BPC 1 /IM true ID \x40 EI Q ") +
        "q 0 20 -20 0 100 10 cm BI /W 2 /H 2 /BPC 8 /CS /G ID " +
        std::string("\x00\x40\x80\xff", 4) + " EI Q q 150 10 40 40 re W n /Sh0 sh Q";
    std::string shading =
        "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [150 0 190 0] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >>";
    // In the mask's byte 0x40 the first bit is 0 and the second 1, and a 0 paints, hence the left
    // half. The grey picture's four bytes begin with a zero, so their string is built with an
    // explicit length.
    WriteFileBytes(dir.file("page.pdf"), MakePdf(content, shading));
    DesignPage page = LoadOne(dir.file("page.pdf"), 72);
    ASSERT_EQ(page.primitives.size(), 3u);

    // The mask paints x 10 to 20 of rows 80 to 89, as one rectangle per row.
    const DesignPolygon& mask = PolygonAt(page, 0);
    // The mask's matrix places it at x 10 to 30 and 10 points high, so there are ten pixel rows,
    // and a painted half 10 wide.
    ASSERT_EQ(mask.subpaths.size(), 10u);
    for (size_t i = 0; i < mask.subpaths.size(); ++i) {
        int32_t y = 80 + static_cast<int32_t>(i);
        EXPECT_EQ(mask.subpaths[i],
                  (std::vector<DesignPoint>{{10, y}, {20, y}, {20, y + 1}, {10, y + 1}}));
    }

    const auto& turned = std::get<DesignImage>(page.primitives[1].shape);
    // The matrix sends (x, y) to (100 - 20y, 10 + 20x), which covers x 80 to 100 and y 10 to 30
    // from the bottom, or 70 to 90 from the top.
    EXPECT_EQ(turned.dest, (DesignRect{80, 70, 100, 90}));
    // The source is grey, but a turned picture comes back rendered, with three channels.
    EXPECT_EQ(turned.channels, 3);

    const DesignPrimitive& gradient = page.primitives[2];
    const auto& shade = std::get<DesignImage>(gradient.shape);
    EXPECT_EQ(shade.dest, (DesignRect{150, 50, 190, 90}));
    ASSERT_TRUE(gradient.clip);
    EXPECT_EQ(*gradient.clip, shade.dest);
    // The indices below assume rows of 40 single bytes, so a wrong width has to stop the test
    // first.
    ASSERT_EQ(shade.width, 40);
    EXPECT_EQ(shade.channels, 1);                // shadings come as grey pictures
    EXPECT_LT(shade.pixels[0], 16);              // dark on the left
    // Index 40 x 20 + 39 is the last pixel of row 20. The limits of 16 and 239 allow for the ends
    // being sampled inside the pixels and not exactly at 0 and 1.
    EXPECT_GT(shade.pixels[40 * 20 + 39], 239);  // light on the right
}

TEST(Document, TilingPatternsRepeatOverTheirArea) {
    TempDir dir;
    // A 5 x 5 square every 20 points, filling the page's upper half 100 x 50.
    std::string tile = "0 0 5 5 re f";
    // The tile becomes object 6, the first extra one, which the resources name as 6 0 R.
    std::string pattern =
        "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 20 /YStep 20 "
        "/Resources << >> /Length " +
        std::to_string(tile.size()) + " >>\nstream\n" + tile + "\nendstream";
    WriteFileBytes(dir.file("tiles.pdf"), MakePdf("/Pattern cs /P0 scn 0 0 100 50 re f",
                                                  "/Pattern << /P0 6 0 R >>", {pattern}));
    DesignPage page = LoadOne(dir.file("tiles.pdf"), 72);
    // Steps of 20 put five columns at x 0 to 80 and three rows in the area's 50 points of height:
    // 5 x 3 = 15.
    ASSERT_EQ(page.primitives.size(), 15u);
    std::vector<DesignPoint> corners;
    for (size_t i = 0; i < page.primitives.size(); ++i) {
        const DesignPolygon& square = PolygonAt(page, i);
        ASSERT_EQ(square.subpaths.size(), 1u);
        int32_t left = square.subpaths[0][0].x, bottom = square.subpaths[0][0].y;
        for (const DesignPoint& p : square.subpaths[0]) {
            left = std::min(left, p.x);
            // With y growing downwards, the bottom edge is the largest y.
            bottom = std::max(bottom, p.y);
        }
        corners.push_back({left, bottom});
        // PDF y 0 to 50 lies in pixel rows 50 to 100, and each repeated square carries that area
        // as its clip.
        EXPECT_EQ(page.primitives[i].clip, (DesignRect{0, 50, 100, 100}));
    }
    // The order in which tiles are drawn is not part of what is tested, so the corners are sorted
    // by row and then by column, as the loops below produce them.
    std::sort(corners.begin(), corners.end(),
              [](DesignPoint a, DesignPoint b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    std::vector<DesignPoint> expected;
    for (int32_t y : {60, 80, 100})
        for (int32_t x : {0, 20, 40, 60, 80}) expected.push_back({x, y});
    EXPECT_EQ(corners, expected);
}

TEST(Document, BrokenFilesGiveOneLineAndMuPdfStaysQuiet) {
    TempDir dir;
    WriteFileBytes(dir.file("broken.pdf"),
                   "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\ngarbage");
    WriteFileBytes(dir.file("noise.pdf"), "this is not a document at all\n");
    WriteFileBytes(dir.file("bad.png"), "\x89PNG\r\n\x1a\nshort");
    // Four ways to fail: a PDF cut off after its catalog, text in no known format, a PNG with only
    // its signature intact, and a file that does not exist.
    for (const char* name : {"broken.pdf", "noise.pdf", "bad.png", "missing.svg"}) {
        std::string error;
        std::vector<DesignPage> pages;
        // Only the load stands between starting and ending the capture. An early return in between
        // would leave stderr captured for the tests that follow.
        testing::internal::CaptureStderr();
        bool ok = LoadDesign(dir.file(name), DocumentOptions{}, pages, error);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // The message must name the file.
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_EQ(said, "") << name;  // nothing from MuPDF itself, ICC warning included
    }
}

TEST(Document, ExampleSheetHasTheFenceFirstAndNestedCuts) {
    std::vector<DesignPolyline> outlines;
    std::string error;
    DocumentOptions options;
    options.dpi_x = options.dpi_y = 300;
    ASSERT_TRUE(ListStrokedOutlines(STAMPQRX_SOURCE_DIR "/examples/stamp_sheet.svg", options,
                                    outlines, error))
        << error;
    // Outlines 0, 3 and 4 are used by index below, so a wrong count ends the test here.
    ASSERT_EQ(outlines.size(), 5u);  // the fence and four cuts
    for (const DesignPolyline& line : outlines) EXPECT_TRUE(line.closed);
    auto box = [](const DesignPolyline& line) {
        // Starting from the first point, and not from zero, keeps the origin out of the box. The
        // outline must have at least one point. The result follows the line's centre, without pen
        // width or exclusive edge.
        DesignRect b{line.points[0].x, line.points[0].y, line.points[0].x, line.points[0].y};
        for (const DesignPoint& p : line.points) {
            b.left = std::min(b.left, p.x);
            b.top = std::min(b.top, p.y);
            b.right = std::max(b.right, p.x);
            b.bottom = std::max(b.bottom, p.y);
        }
        return b;
    };
    // 4 x 3 inches at 300 dpi; the fence encloses every cut, and the last cut lies in the one
    // before.
    EXPECT_EQ(box(outlines[0]), (DesignRect{25, 25, 1175, 875}));
    // The comparisons are strict, so a cut that only touches the fence fails as well.
    for (size_t i = 1; i < outlines.size(); ++i) {
        DesignRect b = box(outlines[i]);
        EXPECT_TRUE(b.left > 25 && b.top > 25 && b.right < 1175 && b.bottom < 875) << i;
    }
    DesignRect stamp = box(outlines[3]), window = box(outlines[4]);
    EXPECT_TRUE(window.left > stamp.left && window.top > stamp.top && window.right < stamp.right &&
                window.bottom < stamp.bottom);
}

}  // namespace
