#include <gtest/gtest.h>

#include <random>

#include "host/render.h"
#include "host/render_internal.h"
#include "tests/host/render_fixture.h"

namespace {

using Art = std::vector<std::string>;

const DRAWMODE kCopy = MakeDrawMode(R2_COPYPEN);

int16_t Draw(MonoBitmap& bm, int16_t style, std::vector<POINT> pts, const PhysPen* pen,
             const PhysBrush* brush, const DRAWMODE* dm = &kCopy, const RECT* clip = nullptr) {
    return DMOUTPUT(&bm.bm, style, int16_t(pts.size()), pts.data(), pen, brush, dm, clip);
}

TEST(RenderOutput, ThinPolylineLeavesOutItsLastPoint) {
    MonoBitmap bm(8, 6);
    const PhysPen pen = MakePen(PS_SOLID, 1);
    EXPECT_EQ(Draw(bm, OS_POLYLINE, {{1, 1}, {6, 1}, {6, 4}, {3, 5}}, &pen, nullptr), 1);
    EXPECT_EQ(bm.Art(),
              (Art{"........", ".######.", "......#.", "......#.", ".....##.", "....#..."}));
    // Width 0 is the thin pen too; a null pen draws nothing.
    MonoBitmap zero(8, 6);
    const PhysPen pen0 = MakePen(PS_SOLID, 0);
    const PhysPen none = MakePen(PS_NULL, 1);
    Draw(zero, OS_POLYLINE, {{1, 1}, {6, 1}, {6, 4}, {3, 5}}, &pen0, nullptr);
    EXPECT_EQ(zero.Art(), bm.Art());
    MonoBitmap blank(8, 6);
    EXPECT_EQ(Draw(blank, OS_POLYLINE, {{1, 1}, {6, 1}}, &none, nullptr), 1);
    EXPECT_EQ(blank.CountBlack(), 0);
}

TEST(RenderOutput, PenWidthsCoverThatManyRowsWithRoundEnds) {
    // A horizontal line from x = 3 to 12 on row 5: which rows each width covers, and its ends.
    const struct {
        int16_t width;
        int top, bottom;  // rows covered, bottom exclusive
        int left, right;  // columns covered on row 5, right exclusive
    } cases[] = {
        {1, 5, 6, 3, 12}, {2, 4, 6, 2, 13}, {3, 4, 7, 2, 14}, {4, 3, 7, 1, 14}, {7, 2, 9, 0, 16}};
    for (const auto& c : cases) {
        MonoBitmap bm(16, 11);
        const PhysPen pen = MakePen(PS_SOLID, c.width);
        Draw(bm, OS_POLYLINE, {{3, 5}, {12, 5}}, &pen, nullptr);
        for (int y = 0; y < 11; ++y)
            EXPECT_EQ(bm.Get(7, y), (y >= c.top && y < c.bottom) ? 0 : 1)
                << "width " << c.width << " row " << y;
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(bm.Get(x, 5), (x >= c.left && x < c.right) ? 0 : 1)
                << "width " << c.width << " column " << x;
    }
    // A wide corner is joined round, with no notch and nothing drawn twice.
    MonoBitmap corner(16, 12);
    const PhysPen pen3 = MakePen(PS_SOLID, 3);
    const DRAWMODE invert = MakeDrawMode(R2_NOT);
    Draw(corner, OS_POLYLINE, {{2, 2}, {12, 2}, {12, 10}}, &pen3, nullptr, &invert);
    EXPECT_EQ(corner.Art(), (Art{"................", ".#############..", ".#############..",
                                 ".#############..", "...........###..", "...........###..",
                                 "...........###..", "...........###..", "...........###..",
                                 "...........###..", "...........###..", "...........###.."}));
}

TEST(RenderOutput, PenStylesDashAlongThePolylineAndFillGapsWhenOpaque) {
    const struct {
        uint16_t style;
        const char* row;
    } cases[] = {
        {PS_SOLID, "########################################"},
        {PS_DASH, "##################......################"},
        {PS_DOT, "###...###...###...###...###...###...###."},
        {PS_DASHDOT, "#########......###......#########......#"},
        {PS_DASHDOTDOT, "#########...###...###...#########...###."},
    };
    const DRAWMODE transparent = MakeDrawMode(R2_COPYPEN, TRANSPARENT, kPhysBlack);
    const DRAWMODE opaque = MakeDrawMode(R2_COPYPEN, OPAQUE, kPhysBlack);
    for (const auto& c : cases) {
        const PhysPen pen = MakePen(c.style, 1);
        MonoBitmap bm(40, 3);
        // The style runs on across the corner at (20, 1).
        Draw(bm, OS_POLYLINE, {{0, 1}, {20, 1}, {40, 1}}, &pen, nullptr, &transparent);
        EXPECT_EQ(bm.Art()[1], c.row) << "style " << c.style;
        EXPECT_EQ(bm.CountBlack(), int(std::count(c.row, c.row + 40, '#')));
        MonoBitmap filled(40, 3);
        Draw(filled, OS_POLYLINE, {{0, 1}, {40, 1}}, &pen, nullptr, &opaque);
        EXPECT_EQ(filled.CountBlack(), 40) << "style " << c.style;
    }
    // A wide styled pen keeps its dashes, scaled by the width.
    MonoBitmap wide(120, 5);
    const PhysPen dash3 = MakePen(PS_DASH, 3);
    Draw(wide, OS_POLYLINE, {{2, 2}, {118, 2}}, &dash3, nullptr, &transparent);
    // Dashes of 54 and gaps of 18 along x = 2 to 118, each dash with round ends of radius 1.5.
    EXPECT_EQ(wide.Art()[2],
              "." + std::string(57, '#') + std::string(15, '.') + std::string(47, '#'));
    EXPECT_EQ(wide.Get(30, 2), 0);  // first dash: 0 to 54 along the line, round ends
    EXPECT_EQ(wide.Get(64, 2), 1);  // gap: 54 to 72
    EXPECT_EQ(wide.Get(80, 2), 0);  // second dash
}

TEST(RenderOutput, BinaryRasterOperationsOverPenAndDestination) {
    // Row 0 starts black and row 1 white; black and white pens run over both.
    for (int16_t rop = R2_BLACK; rop <= R2_WHITE; ++rop) {
        for (int p = 0; p <= 1; ++p) {
            MonoBitmap bm({"####", "...."});
            const PhysPen pen = MakePen(PS_SOLID, 1, p ? RGB(255, 255, 255) : RGB(0, 0, 0));
            const DRAWMODE dm = MakeDrawMode(rop);
            Draw(bm, OS_POLYLINE, {{0, 0}, {4, 0}}, &pen, nullptr, &dm);
            Draw(bm, OS_POLYLINE, {{0, 1}, {4, 1}}, &pen, nullptr, &dm);
            for (int d = 0; d <= 1; ++d)
                EXPECT_EQ(bm.Get(2, d), ((rop - 1) >> ((p << 1) | d)) & 1)
                    << "rop2 " << rop << " pen " << p << " destination " << d;
        }
    }
    // A code outside 1 to 16 is refused.
    MonoBitmap bm(4, 4);
    const PhysPen pen = MakePen(PS_SOLID, 1);
    const DRAWMODE bad = MakeDrawMode(0);
    EXPECT_EQ(Draw(bm, OS_POLYLINE, {{0, 0}, {4, 0}}, &pen, nullptr, &bad), 0);
    EXPECT_EQ(bm.CountBlack(), 0);
}

// A five-pointed star whose edges cross: the alternate rule leaves its centre pentagon empty, the
// winding rule fills it.
const std::vector<POINT> kStar = {{10, 0}, {16, 20}, {0, 7}, {20, 7}, {4, 20}};

TEST(RenderOutput, StarFilledByAlternateAndWindingRules) {
    const PhysBrush brush = MakeBrush(BS_SOLID);
    MonoBitmap alt(21, 21), wind(21, 21);
    EXPECT_EQ(Draw(alt, OS_ALTPOLYGON, kStar, nullptr, &brush), 1);
    EXPECT_EQ(Draw(wind, OS_WINDPOLYGON, kStar, nullptr, &brush), 1);
    // Row 10 crosses the edges at x = 4.31, 6.85, 13.15 and 15.69 (pixel centres at x + 0.5).
    EXPECT_EQ(alt.Art(4, 10, 17, 11), (Art{"###......###."}));
    EXPECT_EQ(wind.Art(4, 10, 17, 11), (Art{"############."}));
    // Both agree outside the pentagon: the five points, the arms.
    for (auto [x, y] :
         std::vector<std::pair<int, int>>{{10, 2}, {2, 7}, {18, 7}, {5, 18}, {15, 18}}) {
        EXPECT_EQ(alt.Get(x, y), 0) << x << "," << y;
        EXPECT_EQ(wind.Get(x, y), 0) << x << "," << y;
    }
    EXPECT_EQ(alt.Get(10, 18), 1);  // between the two lower points
    EXPECT_EQ(wind.Get(10, 18), 1);
    // The pentagon is the only difference.
    int differ = 0;
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) {
            EXPECT_FALSE(alt.Get(x, y) == 0 && wind.Get(x, y) == 1);
            differ += alt.Get(x, y) != wind.Get(x, y);
        }
    EXPECT_GT(differ, 30);
    EXPECT_LT(differ, 60);
    // A square is filled by its pixel centres: vertices on pixel corners, right and bottom out.
    MonoBitmap square(6, 6);
    Draw(square, OS_ALTPOLYGON, {{1, 1}, {4, 1}, {4, 5}, {1, 5}}, nullptr, &brush);
    EXPECT_EQ(square.Art(), (Art{"......", ".###..", ".###..", ".###..", ".###..", "......"}));
}

TEST(RenderOutput, AreasCombineEachPixelOnce) {
    // Under R2_NOT, an area with pen and brush inverts exactly the union of its outline and fill.
    const PhysPen pen1 = MakePen(PS_SOLID, 1), pen3 = MakePen(PS_SOLID, 3);
    const PhysBrush brush = MakeBrush(BS_SOLID);
    const DRAWMODE invert = MakeDrawMode(R2_NOT);
    const struct {
        int16_t style;
        std::vector<POINT> pts;
    } cases[] = {
        {OS_ALTPOLYGON, kStar},
        {OS_WINDPOLYGON, kStar},
        {OS_RECTANGLE, {{2, 3}, {18, 15}}},
        {OS_ELLIPSE, {{1, 2}, {20, 17}}},
        {OS_CIRCLE, {{3, 3}, {18, 18}}},
        {OS_PIE, {{1, 1}, {20, 20}, {20, 10}, {0, 20}}},
        {OS_CHORD, {{1, 1}, {20, 20}, {20, 10}, {0, 20}}},
    };
    const PhysPen dotted = MakePen(PS_DOT, 1);
    for (const PhysPen* pen : {&pen1, &pen3, &dotted})
        for (const auto& c : cases) {
            MonoBitmap both(21, 21), union_(21, 21);
            EXPECT_EQ(Draw(both, c.style, c.pts, pen, &brush, &invert), 1);
            Draw(union_, c.style, c.pts, nullptr, &brush);
            // A dotted pen in OPAQUE mode paints its gaps too: it covers what a solid one does.
            Draw(union_, c.style, c.pts, pen == &dotted ? &pen1 : pen, nullptr);
            EXPECT_EQ(both.Art(), union_.Art()) << "style " << c.style << " width " << pen->width;
        }
}

TEST(RenderOutput, RectanglesAndEllipsesStayInsideTheirCorners) {
    const PhysPen pen = MakePen(PS_SOLID, 1), pen2 = MakePen(PS_SOLID, 2);
    const PhysBrush grey = MakeBrush(BS_HATCHED, 0, HS_CROSS);
    MonoBitmap rect(10, 7);
    EXPECT_EQ(Draw(rect, OS_RECTANGLE, {{8, 6}, {1, 1}}, &pen, &grey), 1);  // corners in any order
    EXPECT_EQ(rect.Art(), (Art{"..........", ".#######..", ".#.....#..", ".#.....#..", ".#.....#..",
                               ".#######..", ".........."}));
    MonoBitmap thick(10, 7);
    Draw(thick, OS_RECTANGLE, {{1, 1}, {8, 6}}, &pen2, nullptr);
    EXPECT_EQ(thick.Art(), (Art{"..........", ".#######..", ".#######..", ".##...##..",
                                ".#######..", ".#######..", ".........."}));
    MonoBitmap ellipse(12, 9);
    EXPECT_EQ(Draw(ellipse, OS_ELLIPSE, {{1, 1}, {11, 8}}, &pen, nullptr), 1);
    EXPECT_EQ(ellipse.Art(),
              (Art{"............", "...######...", "..#......#..", ".#........#.", ".#........#.",
                   ".#........#.", "..#......#..", "...######...", "............"}));
    // Filled with a black brush, the same ellipse covers exactly its outline and inside.
    const PhysBrush black = MakeBrush(BS_SOLID);
    MonoBitmap solid(12, 9);
    Draw(solid, OS_ELLIPSE, {{1, 1}, {11, 8}}, nullptr, &black);
    EXPECT_EQ(solid.Art(),
              (Art{"............", "...######...", "..########..", ".##########.", ".##########.",
                   ".##########.", "..########..", "...######...", "............"}));
    // A circle is an ellipse in a square; an empty box draws nothing.
    MonoBitmap circle(12, 12), asEllipse(12, 12), empty(12, 12);
    Draw(circle, OS_CIRCLE, {{1, 1}, {11, 11}}, &pen, &black);
    Draw(asEllipse, OS_ELLIPSE, {{1, 1}, {11, 11}}, &pen, &black);
    EXPECT_EQ(circle.Art(), asEllipse.Art());
    EXPECT_EQ(Draw(empty, OS_ELLIPSE, {{3, 3}, {3, 9}}, &pen, &black), 1);
    EXPECT_EQ(empty.CountBlack(), 0);
}

TEST(RenderOutput, ArcsPiesAndChordsRunCounterClockwiseFromStartToEnd) {
    const PhysPen pen = MakePen(PS_SOLID, 1);
    const PhysBrush black = MakeBrush(BS_SOLID);
    // Box (1, 1)-(13, 13), centre (7, 7); from the ray to the right round to the ray upwards.
    const std::vector<POINT> quarter = {{1, 1}, {13, 13}, {13, 7}, {7, 0}};
    MonoBitmap pie(14, 14), chord(14, 14), arc(14, 14);
    EXPECT_EQ(Draw(pie, OS_PIE, quarter, &pen, &black), 1);
    EXPECT_EQ(Draw(chord, OS_CHORD, quarter, &pen, &black), 1);
    EXPECT_EQ(Draw(arc, OS_ARC, quarter, &pen, &black), 1);
    EXPECT_EQ(pie.Art(0, 0, 14, 8),
              (Art{"..............", ".......##.....", ".......####...", ".......#####..",
                   ".......#####..", ".......######.", ".......######.", ".............."}));
    EXPECT_EQ(chord.Art(0, 0, 14, 8),
              (Art{"..............", ".......##.....", "........###...", ".........###..",
                   "..........##..", "...........##.", "............#.", ".............."}));
    EXPECT_EQ(arc.Art(0, 0, 14, 8),
              (Art{"..............", ".......##.....", ".........##...", "...........#..",
                   "...........#..", "............#.", "............#.", ".............."}));
    for (const MonoBitmap* bm : {&pie, &chord, &arc})
        EXPECT_EQ(bm->Art(0, 8, 14, 14), Art(6, "..............")) << "nothing below the centre";
    // Swapping start and end takes the other three quarters; equal rays give the whole ellipse.
    MonoBitmap rest(14, 14), whole(14, 14), ellipse(14, 14);
    Draw(rest, OS_PIE, {{1, 1}, {13, 13}, {7, 0}, {13, 7}}, nullptr, &black);
    EXPECT_EQ(rest.Get(10, 3), 1);
    EXPECT_EQ(rest.Get(3, 3), 0);
    EXPECT_EQ(rest.Get(10, 10), 0);
    Draw(whole, OS_CHORD, {{1, 1}, {13, 13}, {13, 7}, {20, 7}}, &pen, &black);
    Draw(ellipse, OS_ELLIPSE, {{1, 1}, {13, 13}}, &pen, &black);
    EXPECT_EQ(whole.Art(), ellipse.Art());
    // Fewer than four points is refused.
    EXPECT_EQ(Draw(rest, OS_ARC, {{1, 1}, {13, 13}, {7, 0}}, &pen, nullptr), 0);
}

TEST(RenderOutput, ScanlinesFillRunsWithTheBrush) {
    const PhysBrush black = MakeBrush(BS_SOLID);
    const PhysBrush vertical = MakeBrush(BS_HATCHED, 0, HS_VERTICAL);
    const PhysPen pen = MakePen(PS_SOLID, 1);
    const DRAWMODE transparent = MakeDrawMode(R2_COPYPEN, TRANSPARENT, kPhysBlack);
    MonoBitmap bm(20, 4);
    EXPECT_EQ(Draw(bm, OS_BEGINNSCAN, {}, nullptr, nullptr), 1);
    // Row 1: runs [1, 4) and [6, 7); an empty run and one past the right edge.
    EXPECT_EQ(Draw(bm, OS_SCANLINES, {{0, 1}, {1, 4}, {6, 7}, {9, 9}, {17, 40}}, nullptr, &black),
              1);
    // Row 2 with a hatched brush in transparent mode: only its lines; row 3 with the pen.
    Draw(bm, OS_SCANLINES, {{0, 2}, {0, 20}}, nullptr, &vertical, &transparent);
    Draw(bm, OS_SCANLINES, {{0, 3}, {2, 5}}, &pen, nullptr);
    EXPECT_EQ(Draw(bm, OS_ENDNSCAN, {}, nullptr, nullptr), 1);
    EXPECT_EQ(bm.Art(), (Art{"....................", ".###..#..........###", "#.......#.......#...",
                             "..###..............."}));
    // A row outside the bitmap draws nothing; scanlines with neither brush nor pen are refused.
    EXPECT_EQ(Draw(bm, OS_SCANLINES, {{0, 9}, {0, 20}}, nullptr, &black), 1);
    EXPECT_EQ(Draw(bm, OS_SCANLINES, {{0, 0}, {0, 20}}, nullptr, nullptr), 0);
    EXPECT_TRUE(bm.GuardsIntact());
}

TEST(RenderOutput, ClipRectangleBoundsEveryStyle) {
    const PhysPen pen = MakePen(PS_SOLID, 3);
    const PhysBrush black = MakeBrush(BS_SOLID);
    const RECT clip{5, 4, 15, 12};
    const struct {
        int16_t style;
        std::vector<POINT> pts;
    } cases[] = {
        {OS_POLYLINE, {{-5, -5}, {25, 25}, {0, 20}}},
        {OS_ALTPOLYGON, kStar},
        {OS_RECTANGLE, {{0, 0}, {21, 21}}},
        {OS_ELLIPSE, {{0, 0}, {21, 21}}},
        {OS_PIE, {{0, 0}, {21, 21}, {21, 0}, {0, 0}}},
        {OS_SCANLINES, {{0, 6}, {-3, 30}}},
    };
    for (const auto& c : cases) {
        MonoBitmap clipped(21, 21), full(21, 21);
        EXPECT_EQ(Draw(clipped, c.style, c.pts, &pen, &black, &kCopy, &clip), 1);
        Draw(full, c.style, c.pts, &pen, &black);
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 21; ++x) {
                const bool inside = x >= 5 && x < 15 && y >= 4 && y < 12;
                EXPECT_EQ(clipped.Get(x, y), inside ? full.Get(x, y) : 1)
                    << "style " << c.style << " at " << x << "," << y;
            }
        EXPECT_TRUE(clipped.GuardsIntact());
    }
    // A clip rectangle outside the bitmap draws nothing and still succeeds.
    MonoBitmap bm(21, 21);
    const RECT away{30, 30, 40, 40};
    EXPECT_EQ(Draw(bm, OS_ELLIPSE, {{0, 0}, {21, 21}}, &pen, &black, &kCopy, &away), 1);
    EXPECT_EQ(bm.CountBlack(), 0);
}

// Shapes drawn into a bitmap held in 64-KB pieces of a few rows give the pixels of a contiguous
// one.
TEST(RenderOutput, SegmentedBitmapsMatchContiguousOnes) {
    std::mt19937 rng(11);
    const int16_t styles[] = {OS_POLYLINE, OS_ALTPOLYGON, OS_WINDPOLYGON, OS_RECTANGLE,
                              OS_ELLIPSE,  OS_PIE,        OS_CHORD,       OS_ARC};
    for (int round = 0; round < 40; ++round) {
        MonoBitmap flat(50, 30), seg(50, 30, 7);
        const int16_t style = styles[rng() % 8];
        std::vector<POINT> pts(4 + rng() % 4);
        for (POINT& p : pts)
            p = POINT{int16_t(int(rng() % 70) - 10), int16_t(int(rng() % 50) - 10)};
        const PhysPen pen = MakePen(uint16_t(rng() % 5), int16_t(rng() % 5));
        const PhysBrush brush = MakeBrush(BS_HATCHED, 0, int16_t(rng() % 6));
        const DRAWMODE dm = MakeDrawMode(int16_t(1 + rng() % 16), int16_t(1 + rng() % 2));
        EXPECT_EQ(Draw(flat, style, pts, &pen, &brush, &dm), 1);
        EXPECT_EQ(Draw(seg, style, pts, &pen, &brush, &dm), 1);
        EXPECT_EQ(seg.Art(), flat.Art()) << "round " << round << " style " << style;
        EXPECT_TRUE(seg.GuardsIntact());
    }
}

// The run-by-run drawing of areas gives the pixels of the plain per-pixel one.
TEST(RenderOutput, FastAreaPathsMatchThePlainOnes) {
    std::mt19937 rng(5);
    const int16_t styles[] = {OS_RECTANGLE, OS_ELLIPSE, OS_CIRCLE, OS_PIE, OS_CHORD, OS_ARC};
    for (int round = 0; round < 300; ++round) {
        MonoBitmap fast(60, 40), plain(60, 40);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                const int v = int(rng() % 3 != 0);
                fast.Set(x, y, v);
                plain.Set(x, y, v);
            }
        const int16_t style = styles[rng() % 6];
        std::vector<POINT> pts(4);
        for (POINT& p : pts)
            p = POINT{int16_t(int(rng() % 90) - 15), int16_t(int(rng() % 70) - 15)};
        const PhysPen pen = MakePen(uint16_t(rng() % 6), int16_t(rng() % 9));
        const PhysBrush brush =
            MakeBrush(uint16_t(rng() % 3), RGB(uint8_t(rng()), 90, 40), int16_t(rng() % 6));
        const DRAWMODE dm = MakeDrawMode(int16_t(1 + rng() % 16), int16_t(1 + rng() % 2));
        const RECT clip{int16_t(rng() % 30), int16_t(rng() % 20), int16_t(20 + rng() % 50),
                        int16_t(10 + rng() % 40)};
        const RECT* c = (rng() & 1) ? &clip : nullptr;
        EXPECT_EQ(render::DrawOutput(&fast.bm, style, 4, pts.data(), &pen, &brush, &dm, c, true),
                  1);
        EXPECT_EQ(render::DrawOutput(&plain.bm, style, 4, pts.data(), &pen, &brush, &dm, c, false),
                  1);
        ASSERT_EQ(fast.Art(), plain.Art()) << "round " << round << " style " << style;
    }
}

TEST(RenderOutput, ExtremeCoordinatesAndWidthsStayInside) {
    const int16_t lo = INT16_MIN, hi = INT16_MAX;
    const PhysPen huge = MakePen(PS_DASHDOT, hi), thin = MakePen(PS_DOT, 1);
    const PhysBrush brush = MakeBrush(BS_HATCHED, 0, HS_DIAGCROSS);
    const std::vector<POINT> far = {{lo, lo}, {hi, hi}, {lo, hi}, {hi, lo}};
    for (int16_t style : {OS_POLYLINE, OS_ALTPOLYGON, OS_WINDPOLYGON, OS_RECTANGLE, OS_ELLIPSE,
                          OS_PIE, OS_CHORD, OS_ARC})
        for (const PhysPen* pen : {&huge, &thin}) {
            MonoBitmap bm(24, 10, 4);
            EXPECT_EQ(Draw(bm, style, far, pen, &brush), 1) << style;
            EXPECT_TRUE(bm.GuardsIntact()) << style;
        }
    MonoBitmap bm(24, 10);
    EXPECT_EQ(Draw(bm, OS_SCANLINES, {{0, 3}, {lo, hi}, {hi, lo}}, nullptr, &brush), 1);
    EXPECT_TRUE(bm.GuardsIntact());
}

TEST(RenderOutput, BadArgumentsAreRefused) {
    MonoBitmap bm(8, 8);
    PhysPen pen = MakePen(PS_SOLID, 1);
    PhysPen forged = pen;
    forged.signature = 0x1234;
    PhysBrush brush = MakeBrush(BS_SOLID);
    EXPECT_EQ(Draw(bm, 99, {{0, 0}, {4, 4}}, &pen, &brush), -1);
    EXPECT_EQ(Draw(bm, OS_POLYLINE, {{0, 0}, {4, 4}}, &forged, nullptr), 0);
    EXPECT_EQ(Draw(bm, OS_RECTANGLE, {{0, 0}}, &pen, &brush), 0);
    EXPECT_EQ(DMOUTPUT(&bm.bm, OS_POLYLINE, 2, nullptr, &pen, nullptr, &kCopy, nullptr), 0);
    BITMAP notMono = bm.bm;
    notMono.bmPlanes = 3;
    POINT line[2] = {{0, 0}, {4, 4}};
    EXPECT_EQ(DMOUTPUT(&notMono, OS_POLYLINE, 2, line, &pen, nullptr, &kCopy, nullptr), 0);
    EXPECT_EQ(bm.CountBlack(), 0);
    LOGPEN badStyle{9, {1, 0}, 0};
    PhysPen out{};
    EXPECT_EQ(DMREALIZEOBJECT(nullptr, OBJ_PEN, &badStyle, &out, nullptr), 0);
}

}  // namespace
