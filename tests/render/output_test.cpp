/*
 * Drives OUTPUT and checks where a shape ends up: outlines go into the device's vector store,
 * while scan lines and filled shapes are drawn into the current band. Stored paths are read back
 * from the tree or, for vertical segments, from a separate list. Calls that reach the host's
 * renderer are logged by a RenderRecorder, which must exist before the call it is to see. Shapes
 * arrive in page coordinates, so the band chosen with SetBand decides what is stored, shifted or
 * skipped. The last tests cover the scratch point buffer and what OUTPUT answers when it cannot be
 * had.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "driver/entry_points.h"
#include "host/memory.h"
#include "host/render.h"
#include "tests/render/device_fixture.h"
#include "tests/render/render_recorder.h"
#include "vector/capture.h"
#include "vector/store.h"

namespace {

using Points = std::vector<std::pair<int, int>>;

// Follows the cursor for pointCount steps. If the stored chain ends early the result is merely
// shorter, so a comparison fails instead of a null point being read.
Points StoredPoints(PDEVICE* pdev, const VectorPath* path) {
    Points out;
    PointCursor c = PathPoints(pdev, path);
    for (uint32_t i = 0; i < path->pointCount; ++i) {
        StoredPoint* p = NextStoredPoint(&c);
        if (!p) break;
        out.push_back({PointX(*p), p->y});
    }
    return out;
}

// Walks the root's direct children through their sibling links; paths nested below another path
// are not collected.
std::vector<VectorPath*> TopPaths(PDEVICE* pdev) {
    std::vector<VectorPath*> out;
    for (TreeNode* n = TreeFirstChild(&pdev->vectors.store.root); n; n = TreeNextSibling(n))
        out.push_back(PathOf(n));
    return out;
}

// The list is circular and its head is a sentinel without a path, so the walk starts after the
// head and stops on returning to it. The cast relies on the list node being at the start of
// VerticalLink.
std::vector<VectorPath*> Verticals(PDEVICE* pdev) {
    std::vector<VectorPath*> out;
    ListNode* head = &pdev->vectors.store.verticals;
    for (ListNode* n = head->next; n != head; n = n->next)
        out.push_back(reinterpret_cast<VerticalLink*>(n)->path);
    return out;
}

// Bounds are inclusive: a path from x 10 to x 110 has minX 10 and maxX 110. The defaulted
// comparison lets a test check four bounds at once.
struct Box {
    int minX, minY, maxX, maxY;
    bool operator==(const Box&) const = default;
};
Box BoxOf(const VectorPath* p) {
    return {p->minX, p->minY, p->maxX, p->maxY};
}

// Sends points without pen, brush, mode or clip, so the answer depends on the style, the points
// and the state of the device.
int16_t Polyline(PDEVICE* pdev, std::vector<POINT> pts, int16_t style = OS_POLYLINE) {
    return OUTPUT(pdev, style, int16_t(pts.size()), pts.data(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

TEST(Capture, RectangleBecomesAClosedOutline) {
    TestDevice dev(200, 200, 100);
    RenderRecorder rec;
    EXPECT_EQ(Polyline(dev.pdev, {{10, 20}, {110, 70}}, OS_RECTANGLE), 1);
    auto paths = TopPaths(dev.pdev);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0]->closed, 1);
    // Two corners become five points: along the top, down the right side, back along the bottom,
    // and then the first corner again to close the outline.
    EXPECT_EQ(StoredPoints(dev.pdev, paths[0]),
              (Points{{10, 20}, {110, 20}, {110, 70}, {10, 70}, {10, 20}}));
    EXPECT_EQ(BoxOf(paths[0]), (Box{10, 20, 110, 70}));
    // Captured, not drawn.
    EXPECT_TRUE(rec.outputs.empty());
    EXPECT_EQ(dev.CountBlack(0, 0, 200, 100), 0);
}

TEST(Capture, PolylineIsCapturedInTheBandWhereItStarts) {
    TestDevice dev(200, 200, 100);
    const std::vector<POINT> line{{5, 50}, {60, 150}, {80, 120}};
    EXPECT_EQ(Polyline(dev.pdev, line), 1);
    dev.SetBand(1);
    // The same line is sent once per band, but it is stored in the band holding its first point,
    // here y 50 in rows 0 to 99. The second call still answers 1 and adds nothing; otherwise the
    // outline would be cut twice.
    EXPECT_EQ(Polyline(dev.pdev, line), 1);  // its first point lies above this band
    auto paths = TopPaths(dev.pdev);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0]->closed, 0);
    // The box reaches y 150, beyond the first band's last row 99: a path is stored whole and not
    // cut at the band edge.
    EXPECT_EQ(BoxOf(paths[0]), (Box{5, 50, 80, 150}));
}

TEST(Capture, RepeatedPointsAreStoredOnce) {
    TestDevice dev(200, 200, 100);
    EXPECT_EQ(Polyline(dev.pdev, {{1, 1}, {1, 1}, {2, 2}, {2, 2}, {2, 2}, {3, 1}}), 1);
    auto paths = TopPaths(dev.pdev);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(StoredPoints(dev.pdev, paths[0]), (Points{{1, 1}, {2, 2}, {3, 1}}));
    EXPECT_EQ(paths[0]->pointCount, 3u);

    // Two equal points: a closed one-point path.
    EXPECT_EQ(Polyline(dev.pdev, {{7, 7}, {7, 7}}), 1);
    // Both points collapse into one, so start and end coincide and the path counts as closed. With
    // no change in x it is listed among the verticals.
    auto verticals = Verticals(dev.pdev);
    ASSERT_EQ(verticals.size(), 1u);
    EXPECT_EQ(verticals[0]->closed, 1);
    EXPECT_EQ(StoredPoints(dev.pdev, verticals[0]), (Points{{7, 7}}));
    // It has no second point, so nothing after it can be taken for its end.
    EXPECT_EQ(Polyline(dev.pdev, {{9, 9}, {9, 12}}), 1);
    // This segment starts on the one-point path's position but must not extend it. A join would
    // leave two verticals here, not three.
    EXPECT_EQ(Polyline(dev.pdev, {{7, 7}, {7, 20}}), 1);
    verticals = Verticals(dev.pdev);
    ASSERT_EQ(verticals.size(), 3u);
    EXPECT_EQ(StoredPoints(dev.pdev, verticals[1]), (Points{{9, 9}, {9, 12}}));
    EXPECT_EQ(StoredPoints(dev.pdev, verticals[2]), (Points{{7, 7}, {7, 20}}));
}

TEST(Capture, VerticalSegmentsJoin) {
    TestDevice dev(200, 200, 100);
    EXPECT_EQ(Polyline(dev.pdev, {{10, 0}, {10, 5}}), 1);
    // Taken after the first segment, so the blocks that segment needed are already counted and any
    // new one would show.
    uint32_t live = GlobalLiveBlocks();
    EXPECT_EQ(Polyline(dev.pdev, {{10, 5}, {10, 9}}), 1);
    EXPECT_EQ(GlobalLiveBlocks(), live);  // an extension allocates nothing
    auto verticals = Verticals(dev.pdev);
    ASSERT_EQ(verticals.size(), 1u);
    // Joining moves the stored end from (10, 5) to (10, 9) instead of appending, so the path keeps
    // two points however often it is extended.
    EXPECT_EQ(StoredPoints(dev.pdev, verticals[0]), (Points{{10, 0}, {10, 9}}));
    EXPECT_EQ(BoxOf(verticals[0]), (Box{10, 0, 10, 9}));
    EXPECT_EQ(verticals[0]->pointCount, 2u);
    EXPECT_TRUE(TopPaths(dev.pdev).empty());

    // Back up the same line: the end moves, the box keeps its extent.
    EXPECT_EQ(Polyline(dev.pdev, {{10, 9}, {10, 5}}), 1);
    verticals = Verticals(dev.pdev);
    ASSERT_EQ(verticals.size(), 1u);
    EXPECT_EQ(StoredPoints(dev.pdev, verticals[0]), (Points{{10, 0}, {10, 5}}));
    EXPECT_EQ(BoxOf(verticals[0]), (Box{10, 0, 10, 9}));

    // Of two segments ending at the same point, the later one is extended.
    EXPECT_EQ(Polyline(dev.pdev, {{10, 40}, {10, 5}}), 1);
    EXPECT_EQ(Polyline(dev.pdev, {{10, 5}, {10, 60}}), 1);
    // The segment from 40 to 5 did not start at the first path's end, so it opened a second entry
    // although both then ended at (10, 5).
    verticals = Verticals(dev.pdev);
    ASSERT_EQ(verticals.size(), 2u);
    EXPECT_EQ(StoredPoints(dev.pdev, verticals[0]), (Points{{10, 0}, {10, 5}}));
    EXPECT_EQ(StoredPoints(dev.pdev, verticals[1]), (Points{{10, 40}, {10, 60}}));
}

// The second point of a segment whose first point is the last entry of a block is in the next one.
TEST(Capture, VerticalEndAcrossPointBlocks) {
    TestDevice dev(4000, 200, 100);
    std::vector<POINT> filler;
    // Fills all but the last slot of the first block. Consecutive points differ, so none is
    // dropped as a repeat, and x changes, so the path is not a vertical.
    for (int i = 0; i < kPointsPerBlock - 1; ++i) filler.push_back({int16_t(i), int16_t(i & 1)});
    ASSERT_EQ(Polyline(dev.pdev, filler), 1);
    ASSERT_EQ(Polyline(dev.pdev, {{3000, 10}, {3000, 20}}), 1);
    auto verticals = Verticals(dev.pdev);
    ASSERT_EQ(verticals.size(), 1u);
    EXPECT_EQ(verticals[0]->firstIndex, kPointsPerBlock - 1);
    // To join, the capture has to find the stored end (3000, 20) in the following block, and it
    // must write the new end there as well.
    EXPECT_EQ(Polyline(dev.pdev, {{3000, 20}, {3000, 30}}), 1);
    EXPECT_EQ(StoredPoints(dev.pdev, verticals[0]), (Points{{3000, 10}, {3000, 30}}));
}

TEST(Capture, RasterOnlyJobLetsTheHostDrawLines) {
    TestDevice dev(200, 200, 100, /*jobType=*/0);
    EXPECT_EQ(Polyline(dev.pdev, {{10, 10}, {50, 60}}), -1);
    // A rectangle is captured as its outline, not as a line between its corners.
    EXPECT_EQ(Polyline(dev.pdev, {{100, 20}, {150, 70}}, OS_RECTANGLE), -1);
    // Both calls answered -1, yet both paths are stored: in this job type -1 leaves the drawing to
    // the host and does not mean that the capture failed.
    auto paths = TopPaths(dev.pdev);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(StoredPoints(dev.pdev, paths[1]),
              (Points{{100, 20}, {150, 20}, {150, 70}, {100, 70}, {100, 20}}));
    // A joined vertical is drawn by the host too.
    EXPECT_EQ(Polyline(dev.pdev, {{5, 0}, {5, 4}}), -1);
    EXPECT_EQ(Polyline(dev.pdev, {{5, 4}, {5, 8}}), -1);
    // Nothing to capture.
    EXPECT_EQ(OUTPUT(dev.pdev, OS_POLYLINE, 0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(Capture, EmptyAndMalformedCalls) {
    TestDevice dev(200, 200, 100);
    uint32_t live = GlobalLiveBlocks();
    // No points is a valid call that does nothing, even with a null pointer; a positive count with
    // a null pointer is refused on the next line.
    EXPECT_EQ(OUTPUT(dev.pdev, OS_POLYLINE, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(OUTPUT(dev.pdev, OS_POLYLINE, 3, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    POINT one{4, 4};
    // A rectangle needs two corners, so one point is not enough.
    EXPECT_EQ(OUTPUT(dev.pdev, OS_RECTANGLE, 1, &one, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(OUTPUT(dev.pdev, OS_POLYLINE, -2, &one, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(OUTPUT(dev.pdev, 99, 1, &one, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(OUTPUT(nullptr, OS_POLYLINE, 1, &one, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(GlobalLiveBlocks(), live);
    EXPECT_TRUE(TopPaths(dev.pdev).empty());
}

// Every allocation of a capture can fail: the call declines and nothing is left behind.
TEST(Capture, AllocationFailuresDecline) {
    // Accepts either answer, provided the store agrees with it: -1 with an empty tree, or success
    // with one path. A new device in each round keeps a point block left by an earlier failure
    // from changing which allocation is the nth.
    for (uint32_t nth = 1; nth <= 3; ++nth) {
        TestDevice dev(200, 200, 100);
        uint32_t live = GlobalLiveBlocks();
        int16_t answer;
        {
            // The inner scope ends the faults before the checks run.
            AllocationFaults faults(nth, true);
            answer = Polyline(dev.pdev, {{1, 1}, {5, 9}, {1, 1}});
        }
        if (answer == -1) {
            EXPECT_TRUE(TopPaths(dev.pdev).empty()) << nth;
            EXPECT_LE(GlobalLiveBlocks(), live + 1) << nth;  // at most the point block remains
        } else {
            EXPECT_EQ(TopPaths(dev.pdev).size(), 1u) << nth;
        }
    }
    // The vertical link fails: declined, the path is not in the tree.
    TestDevice dev(200, 200, 100);
    ASSERT_EQ(Polyline(dev.pdev, {{1, 1}, {5, 9}}), 1);  // the first block exists now
    {
        AllocationFaults faults(2, false);  // 1: the path, 2: its link
        EXPECT_EQ(Polyline(dev.pdev, {{30, 1}, {30, 9}}), -1);
    }
    EXPECT_TRUE(Verticals(dev.pdev).empty());
    // The one path left is the slanted line stored before the fault; the declined vertical reached
    // neither the list nor the tree.
    EXPECT_EQ(TopPaths(dev.pdev).size(), 1u);
}

TEST(Output, ScanlinesAreDrawnInTheirBandRow) {
    TestDevice dev(64, 300, 100);
    dev.SetBand(1);  // rows 100 to 199
    RenderRecorder rec;
    PhysPen pen{};
    LOGPEN lp{PS_SOLID, {1, 0}, 0};
    REALIZEOBJECT(dev.pdev, OBJ_PEN, &lp, &pen, nullptr);
    // The y of the first point is the page row; each later point is a run from x up to, but not
    // including, y. Row 100 is row 0 of this band, {-5, 3} blackens columns 0 to 2, {10, 12}
    // columns 10 and 11, and {50, 90} columns 50 to 63.
    const std::vector<POINT> line{{0, 100}, {-5, 3}, {10, 12}, {50, 90}};
    EXPECT_EQ(OUTPUT(dev.pdev, OS_SCANLINES, 4, line.data(), &pen, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(rec.outputs.size(), 1u);
    EXPECT_EQ(rec.outputs[0].dst, &dev.pdev->band);
    EXPECT_EQ(rec.outputs[0].copied[0].y, 0);
    // A run reaching past the right edge ends at the band's last column.
    EXPECT_EQ(dev.Row(0, 0, 64), "###.......##" + std::string(38, '.') + std::string(14, '#'));
    EXPECT_EQ(line[1].x, -5);  // the host's points are not changed

    // Rows 200 and 99 are the nearest ones outside the band's 100 to 199. They answer 0, nothing
    // to draw, whereas a call without even a row point answers -1.
    std::vector<POINT> below{{0, 200}, {0, 64}}, above{{0, 99}, {0, 64}};
    EXPECT_EQ(OUTPUT(dev.pdev, OS_SCANLINES, 2, below.data(), &pen, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(OUTPUT(dev.pdev, OS_SCANLINES, 2, above.data(), &pen, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(OUTPUT(dev.pdev, OS_SCANLINES, 0, line.data(), &pen, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(rec.outputs.size(), 1u);
    EXPECT_EQ(dev.CountBlack(0, 1, 64, 100), 0);
}

TEST(Output, ScanlinesWithACachedBrushUseTheDriversPattern) {
    TestDevice dev(64, 300, 100);
    dev.SetBand(1);
    RenderRecorder rec;
    PhysBrush brush{};
    LOGBRUSH lb{BS_SOLID, RGB(0, 0, 0), 0};
    REALIZEOBJECT(dev.pdev, OBJ_BRUSH, &lb, &brush, nullptr);
    DRAWMODE mode{};
    mode.Rop2 = R2_COPYPEN;
    const std::vector<POINT> line{{0, 117}, {4, 9}};
    // The answer 0 and the empty log show that the driver filled the run itself. Page row 117 is
    // band row 17, and {4, 9} covers the five columns 4 to 8.
    EXPECT_EQ(OUTPUT(dev.pdev, OS_SCANLINES, 2, line.data(), nullptr, &brush, &mode, nullptr), 0);
    EXPECT_TRUE(rec.outputs.empty());
    EXPECT_EQ(dev.Row(17, 0, 12), "....#####...");
}

TEST(Output, JobTypeOneDrawsNoScans) {
    TestDevice dev(64, 300, 100, /*jobType=*/1);
    RenderRecorder rec;
    const std::vector<POINT> line{{0, 10}, {0, 9}};
    EXPECT_EQ(OUTPUT(dev.pdev, OS_SCANLINES, 2, line.data(), nullptr, nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(OUTPUT(dev.pdev, OS_BEGINNSCAN, 0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(OUTPUT(dev.pdev, OS_ENDNSCAN, 0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(rec.outputs.empty());
    // A capacity of 0 shows that the calls were turned down before any scratch buffer was
    // obtained.
    EXPECT_EQ(dev.pdev->vectors.scratchCapacity, 0);
    // In the other job types they reach the host's service for the band.
    TestDevice dev2(64, 300, 100);
    RECT clip{1, 2, 3, 4};
    EXPECT_EQ(OUTPUT(dev2.pdev, OS_BEGINNSCAN, 0, nullptr, nullptr, nullptr, nullptr, &clip), 1);
    ASSERT_EQ(rec.outputs.size(), 1u);
    EXPECT_EQ(rec.outputs[0].points, nullptr);
    // The clip arrives as the caller's own pointer, not as a shifted copy.
    EXPECT_EQ(rec.outputs[0].clip, &clip);
}

TEST(Output, FilledShapesAreDrawnBandRelative) {
    TestDevice dev(64, 300, 100);
    dev.SetBand(1);
    RenderRecorder rec;
    PhysBrush brush{};
    LOGBRUSH lb{BS_HATCHED, RGB(0, 0, 0), HS_CROSS};  // no cached pattern: the host draws
    REALIZEOBJECT(dev.pdev, OBJ_BRUSH, &lb, &brush, nullptr);
    const std::vector<POINT> tri{{10, 90}, {40, 150}, {10, 150}};
    const RECT clip{0, 50, 64, 130};
    EXPECT_EQ(OUTPUT(dev.pdev, OS_ALTPOLYGON, 3, tri.data(), nullptr, &brush, nullptr, &clip), 1);
    ASSERT_EQ(rec.outputs.size(), 1u);
    const auto& call = rec.outputs[0];
    // Band 1 starts at row 100, so y 90 becomes -10 and y 150 becomes 50. Points above the band
    // keep their negative row, since clamping them would change the slope of the edges. The clip
    // is limited to the band instead: 50 to 130 becomes 0 to 30.
    EXPECT_EQ(call.copied[0].y, -10);
    EXPECT_EQ(call.copied[1].y, 50);
    ASSERT_TRUE(call.clipValue.has_value());
    EXPECT_EQ(call.clipValue->top, 0);
    EXPECT_EQ(call.clipValue->bottom, 30);
    // The host's rectangle and points stay as they were, for the next band.
    EXPECT_EQ(clip.top, 50);
    EXPECT_EQ(clip.bottom, 130);
    EXPECT_EQ(tri[0].y, 90);
    EXPECT_GT(dev.CountBlack(0, 0, 64, 30), 0);
    EXPECT_EQ(dev.CountBlack(0, 30, 64, 100), 0);

    // A clip rectangle that misses the band draws nothing.
    const RECT away{0, 0, 64, 40};
    // Selecting the band again has to clear it: the first triangle left black pixels that would
    // spoil the zero count below.
    dev.SetBand(1);
    OUTPUT(dev.pdev, OS_ALTPOLYGON, 3, tri.data(), nullptr, &brush, nullptr, &away);
    EXPECT_EQ(dev.CountBlack(0, 0, 64, 100), 0);
}

TEST(Output, ArcsTakeAtMostFivePoints) {
    TestDevice dev(64, 300, 100);
    dev.SetBand(1);
    RenderRecorder rec;
    PhysPen pen{};
    LOGPEN lp{PS_SOLID, {1, 0}, 0};
    REALIZEOBJECT(dev.pdev, OBJ_PEN, &lp, &pen, nullptr);
    const std::vector<POINT> arc{{10, 110}, {50, 150}, {50, 130}, {10, 130}};
    EXPECT_EQ(OUTPUT(dev.pdev, OS_ARC, 4, arc.data(), &pen, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(rec.outputs.size(), 1u);
    EXPECT_EQ(rec.outputs[0].count, 4);
    EXPECT_EQ(rec.outputs[0].copied[0].y, 10);
    EXPECT_EQ(rec.outputs[0].copied[3].y, 30);
    // The host gets a shifted copy in another buffer, which leaves the caller's points usable for
    // the next band.
    EXPECT_NE(rec.outputs[0].points, arc.data());
    const std::vector<POINT> six(6, POINT{1, 1});
    EXPECT_EQ(OUTPUT(dev.pdev, OS_PIE, 6, six.data(), &pen, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(rec.outputs.size(), 1u);
}

TEST(Output, MemoryBitmapsGoToTheHostUnchanged) {
    TestDevice dev(64, 64, 64);  // only for the brush's sake
    uint8_t bits[2 * 16];
    BITMAP bm{};
    bm.bmWidth = 16;
    bm.bmHeight = 16;
    bm.bmWidthBytes = 2;
    bm.bmPlanes = bm.bmBitsPixel = 1;
    bm.bmBits = bits;
    RenderRecorder rec;
    const std::vector<POINT> line{{1, 1}, {9, 9}};
    RECT clip{0, 0, 16, 16};
    PhysPen pen{};
    LOGPEN lp{PS_SOLID, {1, 0}, 0};
    DMREALIZEOBJECT(&bm, OBJ_PEN, &lp, &pen, nullptr);
    // With a bitmap as destination, the polyline a device would capture is passed on with the same
    // pointers for points, pen and clip; nothing is shifted or stored.
    EXPECT_EQ(OUTPUT(&bm, OS_POLYLINE, 2, line.data(), &pen, nullptr, nullptr, &clip), 1);
    ASSERT_EQ(rec.outputs.size(), 1u);
    EXPECT_EQ(rec.outputs[0].dst, &bm);
    EXPECT_EQ(rec.outputs[0].points, line.data());
    EXPECT_EQ(rec.outputs[0].clip, &clip);
    EXPECT_EQ(rec.outputs[0].pen, &pen);
    EXPECT_TRUE(TopPaths(dev.pdev).empty());
}

TEST(ScratchPoints, GrowsAndSurvivesFailures) {
    TestDevice dev(64, 300, 100);
    POINT* p = GetScratchPoints(dev.pdev, 3);
    ASSERT_NE(p, nullptr);
    // Small requests are rounded up to 128 points, so 128 fits the same buffer. Larger ones get
    // their exact size: 300 points of 4 bytes are 1200 bytes.
    EXPECT_EQ(dev.pdev->vectors.scratchCapacity, 128);
    EXPECT_EQ(GetScratchPoints(dev.pdev, 128), p);
    p = GetScratchPoints(dev.pdev, 300);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(dev.pdev->vectors.scratchCapacity, 300);
    EXPECT_EQ(GlobalSize(dev.pdev->vectors.scratchHandle), 1200u);
    // A marker in the last slot, read again after the failed growth to show that the contents
    // survived.
    p[299] = {7, 7};
    EXPECT_EQ(GetScratchPoints(dev.pdev, 10), p);  // never shrinks

    // A failed growth keeps the buffer and its capacity.
    {
        AllocationFaults faults(1, false);
        EXPECT_EQ(GetScratchPoints(dev.pdev, 500), nullptr);
    }
    EXPECT_EQ(dev.pdev->vectors.scratchCapacity, 300);
    p = GetScratchPoints(dev.pdev, 300);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[299].x, 7);
    // The byte size is 16 bits.
    EXPECT_NE(GetScratchPoints(dev.pdev, kMaxScratchPoints), nullptr);
    EXPECT_EQ(GetScratchPoints(dev.pdev, kMaxScratchPoints + 1), nullptr);
    // The refused request leaves the capacity at the limit reached by the previous call.
    EXPECT_EQ(dev.pdev->vectors.scratchCapacity, kMaxScratchPoints);

    ReleaseScratchPoints(dev.pdev);
    // Capacity, handle and pointer are reset together; a leftover capacity would make a later
    // request appear to fit a buffer that is gone.
    EXPECT_EQ(dev.pdev->vectors.scratchCapacity, 0);
    EXPECT_EQ(dev.pdev->vectors.scratchHandle, 0);
    EXPECT_EQ(dev.pdev->vectors.scratchPoints, nullptr);
}

TEST(ScratchPoints, OutputDeclinesWithoutThem) {
    TestDevice dev(64, 300, 100);
    RenderRecorder rec;
    std::vector<POINT> poly{{1, 1}, {20, 1}, {20, 20}};
    {
        // Covers both calls below. Each needs the buffer for its shifted points and must answer -1
        // instead of handing the host unshifted ones.
        AllocationFaults faults(1, true);
        EXPECT_EQ(
            OUTPUT(dev.pdev, OS_WINDPOLYGON, 3, poly.data(), nullptr, nullptr, nullptr, nullptr),
            -1);
        std::vector<POINT> scan{{0, 5}, {1, 9}};
        EXPECT_EQ(
            OUTPUT(dev.pdev, OS_SCANLINES, 2, scan.data(), nullptr, nullptr, nullptr, nullptr), -1);
    }
    EXPECT_EQ(dev.pdev->vectors.scratchCapacity, 0);
    EXPECT_TRUE(rec.outputs.empty());
    // Memory is available again here, so this refusal comes from the size limit alone.
    std::vector<POINT> huge(kMaxScratchPoints + 1, POINT{3, 3});
    EXPECT_EQ(OUTPUT(dev.pdev, OS_WINDPOLYGON, int16_t(huge.size()), huge.data(), nullptr, nullptr,
                     nullptr, nullptr),
              -1);
    EXPECT_TRUE(rec.outputs.empty());
}
