// SVG designs as the desktop draws them: units, styles, references, view boxes, pictures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "document/document.h"
#include "tests/support/test_env.h"

namespace {

// Writes the design into the given directory, so that relative picture names are looked up beside
// it; a second call with the same directory overwrites the first design. Tests that pass 96 dpi
// get one pixel per user unit. After a failed load it returns an empty page, so callers must check
// counts before indexing.
DesignPage LoadSvg(const TempDir& dir, const std::string& svg, double dpi = 300) {
    WriteFileBytes(dir.file("design.svg"), svg);
    DocumentOptions options;
    options.dpi_x = options.dpi_y = dpi;
    std::vector<DesignPage> pages;
    std::string error;
    EXPECT_TRUE(LoadDesign(dir.file("design.svg"), options, pages, error)) << error;
    if (pages.size() != 1) return DesignPage{};
    return pages[0];
}

// Smallest box around the points, which must not be empty. Right and bottom are the largest
// coordinates themselves, without the extra pixel that a primitive's own bounds have.
DesignRect BoundsOf(const std::vector<DesignPoint>& points) {
    DesignRect b{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const DesignPoint& p : points) {
        b.left = std::min(b.left, p.x);
        b.top = std::min(b.top, p.y);
        b.right = std::max(b.right, p.x);
        b.bottom = std::max(b.bottom, p.y);
    }
    return b;
}

// The page's filled shapes in drawing order, leaving out lines and pictures. The pointers lead
// into the page, which must outlive them and stay unchanged.
std::vector<const DesignPolygon*> Fills(const DesignPage& page) {
    std::vector<const DesignPolygon*> out;
    for (const DesignPrimitive& p : page.primitives)
        if (const auto* f = std::get_if<DesignPolygon>(&p.shape)) out.push_back(f);
    return out;
}

std::vector<const DesignImage*> Images(const DesignPage& page) {
    std::vector<const DesignImage*> out;
    for (const DesignPrimitive& p : page.primitives)
        if (const auto* i = std::get_if<DesignImage>(&p.shape)) out.push_back(i);
    return out;
}

// One square filling the page, in several units: each must come out one inch (300 pixels).
TEST(Svg, LengthsUseCssPixelsAtNinetySixPerInch) {
    // Where there is no view box, the square is given in CSS pixels, 96 to the inch. With one, the
    // square has the view box's size, so 25.4 or 10 units fill the same inch. The last row has no
    // width or height, and its size comes from the view box.
    struct Case {
        const char* size;
        const char* view;
        double square;  // in user units
    } cases[] = {
        {"width='96' height='96'", "", 96},
        {"width='96px' height='96px'", "", 96},
        {"width='1in' height='1in'", "", 96},
        {"width='25.4mm' height='25.4mm'", "viewBox='0 0 25.4 25.4'", 25.4},
        {"width='2.54cm' height='2.54cm'", "viewBox='0 0 10 10'", 10},
        {"width='72pt' height='72pt'", "", 96},
        {"width='6pc' height='6pc'", "", 96},
        {"", "viewBox='0 0 96 96'", 96},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string svg = std::string("<svg xmlns='http://www.w3.org/2000/svg' ") + c.size + " " +
                          c.view + "><rect width='" + std::to_string(c.square) + "' height='" +
                          std::to_string(c.square) + "'/></svg>";
        DesignPage page = LoadSvg(dir, svg);
        // The tolerance takes up the rounding from converting millimetres, picas and the like to
        // points.
        EXPECT_NEAR(page.width_pt, 72, 0.01) << c.size << c.view;
        EXPECT_EQ(page.width_px, 300) << c.size;
        auto fills = Fills(page);
        ASSERT_EQ(fills.size(), 1u) << c.size;
        // 96 units at 300 / 96 pixels each make 300.
        EXPECT_EQ(BoundsOf(fills[0]->subpaths[0]), (DesignRect{0, 0, 300, 300})) << c.size;
    }
}

TEST(Svg, ClosedShapesStayClosedOutlines) {
    TempDir dir;
    DesignPage page =
        LoadSvg(dir, R"(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96">
<g fill="none" stroke="#000" stroke-width="1">
<polygon points="10,10 50,10 30,40"/>
<rect x="5" y="50" width="20" height="20"/>
<circle cx="70" cy="70" r="10"/>
<ellipse cx="70" cy="20" rx="10" ry="5"/>
<path d="M60 40 L90 40 L90 45 Z"/>
<polyline points="5,90 50,90 50,80"/>
</g></svg>)");
    std::vector<bool> closed;
    for (const DesignPrimitive& p : page.primitives) {
        const auto* line = std::get_if<DesignPolyline>(&p.shape);
        // With the group's fill set to none, each shape must come as a line only; a fill would
        // show up here as another kind of primitive.
        ASSERT_NE(line, nullptr);
        closed.push_back(line->closed);
        if (line->closed) {
            // Closed outlines end on a copy of their first point, so code that follows the points
            // alone still comes back to the start.
            EXPECT_EQ(line->points.front(), line->points.back());
        }
    }
    // Only the polyline stays open. The path is closed by its Z, and the basic shapes are closed
    // by nature.
    EXPECT_EQ(closed, (std::vector<bool>{true, true, true, true, true, false}));
    // The polygon's corners, at 300 / 96 pixels per unit.
    const auto& tri = std::get<DesignPolyline>(page.primitives[0].shape);
    // Three corners and the repeated first one.
    EXPECT_EQ(tri.points.size(), 4u);
    // 10 x 300 / 96 = 31.25, rounded to 31.
    EXPECT_EQ(tri.points[0], (DesignPoint{31, 31}));
}

TEST(Svg, StyleSheetsClassesAndInlineStylesColourFills) {
    TempDir dir;
    DesignPage page =
        LoadSvg(dir, R"(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96">
<style>.red { fill: #ff0000 } #blue { fill: rgb(0, 0, 255) } rect + rect { stroke: none }</style>
<rect class="red" width="10" height="10"/>
<rect id="blue" x="20" width="10" height="10"/>
<rect x="40" width="10" height="10" style="fill:#00ff00"/>
</svg>)");
    auto fills = Fills(page);
    // The rule with the sibling selector sets no fill. It is there to be read without upsetting
    // the rules around it.
    ASSERT_EQ(fills.size(), 3u);
    // One square is coloured by class, one by id and one by its style attribute. Red sits in the
    // low byte, so #ff0000 reads 0x0000ff.
    EXPECT_EQ(fills[0]->colour, 0x0000ffu);
    EXPECT_EQ(fills[1]->colour, 0xff0000u);
    EXPECT_EQ(fills[2]->colour, 0x00ff00u);
}

TEST(Svg, UseNestedSvgAndViewBoxAspect) {
    TempDir dir;
    // The nested viewport is 100 x 50 units; its 10 x 10 view box is met in the middle: the
    // square spans x 25 to 75, y 0 to 50. The <use> copies it 100 units down.
    DesignPage page = LoadSvg(dir, R"(<svg xmlns="http://www.w3.org/2000/svg"
 xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="200" viewBox="0 0 100 200">
<svg id="inner" width="100" height="50" viewBox="0 0 10 10" preserveAspectRatio="xMidYMid meet">
<rect width="10" height="10"/></svg>
<use xlink:href="#inner" y="100"/>
</svg>)",
                              96);
    auto fills = Fills(page);
    ASSERT_EQ(fills.size(), 2u);
    // The view box may grow by 100 / 10 = 10 across but only 50 / 10 = 5 down, and meet takes the
    // smaller. The square is then 50 wide, and the 50 units left over are split into 25 on each
    // side.
    EXPECT_EQ(BoundsOf(fills[0]->subpaths[0]), (DesignRect{25, 0, 75, 50}));
    // The copy has the same x range, moved down by the y of the use element.
    EXPECT_EQ(BoundsOf(fills[1]->subpaths[0]), (DesignRect{25, 100, 75, 150}));
}

TEST(Svg, PatternsRepeatTheirTile) {
    TempDir dir;
    // A 5 x 5 square every 10 units over a 40 x 20 rectangle: eight squares.
    DesignPage page =
        LoadSvg(dir, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96">
<defs><pattern id="p" width="10" height="10" patternUnits="userSpaceOnUse">
<rect width="5" height="5" fill="#000"/></pattern></defs>
<rect width="40" height="20" fill="url(#p)"/></svg>)svg",
                96);
    auto fills = Fills(page);
    // Four columns in a width of 40 and two rows in a height of 20.
    ASSERT_EQ(fills.size(), 8u);
    std::vector<DesignPoint> corners;
    for (const DesignPolygon* f : fills) {
        DesignRect b = BoundsOf(f->subpaths[0]);
        EXPECT_EQ(b.right - b.left, 5);
        corners.push_back({b.left, b.top});
    }
    // Sorted by row and then column, so the test does not depend on the order in which the tiles
    // are drawn.
    std::sort(corners.begin(), corners.end(),
              [](DesignPoint a, DesignPoint b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    EXPECT_EQ(corners,
              (std::vector<DesignPoint>{
                  {0, 0}, {10, 0}, {20, 0}, {30, 0}, {0, 10}, {10, 10}, {20, 10}, {30, 10}}));
}

// A 2 x 1 PNG, black then white, as base64.
const char kPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAAAAADRSSBWAAAAC0lEQVR4nGNg+A8AAQIBAEK+vGgAAAAASUVORK5CYII=";

// Collects six bits per character and gives out a byte whenever eight are there. The variable bits
// holds the number waiting minus eight: it goes from -8 to -2 to 4, where the first byte is taken
// from above the 4 bits that remain. Four characters thus make three bytes.
std::string Base64Decode(const std::string& in) {
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -8;
    for (char c : in) {
        size_t pos = chars.find(c);
        // Stops at the first character outside the alphabet, which includes the = padding; bits
        // that do not fill a byte are dropped.
        if (pos == std::string::npos) break;
        val = (val << 6) + int(pos);
        bits += 6;
        if (bits >= 0) {
            out.push_back(char((val >> bits) & 0xff));
            bits -= 8;
        }
    }
    return out;
}

TEST(Svg, PicturesFromDataUrisAndFilesBesideTheDesignButNotTheNetwork) {
    TempDir dir;
    WriteFileBytes(dir.file("pic.png"), Base64Decode(kPng));
    DesignPage page = LoadSvg(dir,
                              std::string(R"(<svg xmlns="http://www.w3.org/2000/svg"
 xmlns:xlink="http://www.w3.org/1999/xlink" width="96" height="96">
<image x="0" y="0" width="48" height="24" xlink:href="data:image/png;base64,)") +
                                  kPng + R"("/>
<image x="0" y="48" width="48" height="24" href="pic.png"/>
<image x="48" y="48" width="48" height="24" href="http://127.0.0.1:9/pic.png"/>
<image x="48" y="0" width="48" height="24" href="file:///etc/passwd"/>
</svg>)",
                              96);
    auto images = Images(page);
    // Four pictures are asked for, and only the data URI and the file beside the design may
    // arrive. The http address and the absolute file path are left out, and the design still
    // loads.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]->dest, (DesignRect{0, 0, 48, 24}));
    EXPECT_EQ(images[1]->dest, (DesignRect{0, 48, 48, 72}));
    // Enlarged 24 times, they are drawn at the page's resolution: the left half black, the right
    // half white.
    for (const DesignImage* image : images) {
        // Start of the middle row. Counting in channels lets the check work for grey and for
        // colour pictures.
        const uint8_t* row =
            &image->pixels[size_t(image->height / 2) * image->width * image->channels];
        // A quarter and three quarters of the way across are the centres of the two enlarged
        // pixels, clear of any blending where black meets white.
        EXPECT_LT(row[(image->width / 4) * image->channels], 10);
        EXPECT_GT(row[(3 * image->width / 4) * image->channels], 245);
    }
}

// A listening socket on loopback: nothing may connect to it while a design that points at it is
// read.
TEST(Svg, NothingIsFetchedFromTheNetwork) {
    // Non-blocking, so that accept at the end returns at once when nobody has connected; otherwise
    // a passing test would hang there.
    int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(server, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the system picks a free one, and getsockname below finds out
    // which.
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening has to start before the design is read. A connection made meanwhile then waits in
    // the queue until accept looks for it.
    ASSERT_EQ(listen(server, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
    TempDir dir;
    // The address appears in a style sheet import, a fill, an image, a use and an XInclude, each
    // with its own ending. The load must still succeed, as LoadSvg checks.
    DesignPage page = LoadSvg(dir, R"svg(<svg xmlns="http://www.w3.org/2000/svg"
 xmlns:xi="http://www.w3.org/2001/XInclude" width="96" height="96">
<style>@import url(")svg" + url + R"svg(.css); rect { fill: url(")svg" +
                                       url + R"svg(.svg#g) }</style>
<image width="10" height="10" href=")svg" +
                                       url + R"svg(.png"/>
<use href=")svg" + url + R"svg(.svg#a"/>
<xi:include href=")svg" + url + R"svg(.xml" parse="text"/>
<rect x="20" width="10" height="10"/></svg>)svg");
    EXPECT_TRUE(Images(page).empty());
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    int client = accept(server, reinterpret_cast<sockaddr*>(&peer), &peer_len);
    // A check that does not end the test, so that both sockets are closed even when it fails.
    EXPECT_LT(client, 0) << "the reader connected to " << url;
    if (client >= 0) close(client);
    close(server);
}

TEST(Svg, DesignsInMemoryReadOnlyDataUris) {
    TempDir dir;
    // The picture really exists on disk, so its absence from the page cannot come from a missing
    // file.
    WriteFileBytes(dir.file("pic.png"), Base64Decode(kPng));
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96">
<image width="48" height="24" href=")" +
                      dir.file("pic.png") + R"("/><rect x="50" width="4" height="4"/></svg>)";
    std::string error;
    // Opened from bytes, the design has only a name and no place on disk from which other files
    // could be read.
    auto doc = Document::Open("sent.svg", std::vector<uint8_t>(svg.begin(), svg.end()), error);
    ASSERT_TRUE(doc) << error;
    DesignPage page;
    ASSERT_TRUE(doc->LoadPage(0, DocumentOptions{}, page, error)) << error;
    EXPECT_TRUE(Images(page).empty());
    // The rectangle after the refused picture is still drawn, so the rest of the design survives.
    EXPECT_EQ(Fills(page).size(), 1u);
}

TEST(Svg, BrokenSvgGivesOneLine) {
    TempDir dir;
    // Cut off in the middle of a tag, so the XML itself cannot be parsed.
    WriteFileBytes(dir.file("bad.svg"), "<svg xmlns='http://www.w3.org/2000/svg'><rect");
    std::vector<DesignPage> pages;
    std::string error;
    EXPECT_FALSE(LoadDesign(dir.file("bad.svg"), DocumentOptions{}, pages, error));
    // As with the other formats, the error names the file and stays on a single line.
    EXPECT_NE(error.find("bad.svg"), std::string::npos);
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

}  // namespace
