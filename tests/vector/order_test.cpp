/*
 * Checks how vector paths are compared, sorted and nested by bounding box, and how the first
 * closed one becomes the fence. The comparators come first, then SortElements running on two of
 * them, then the tree that InsertPath and FlushVerticals build, and last BuildFence, which takes a
 * path out of that tree and leaves an edge table in the device record. The tree tests start from a
 * new TestDevice each, so the root, the queue of verticals and the fenceBuilt flag carry nothing
 * over from one test to the next. Inside a test the order of captures matters, because each path
 * is placed among those already there. Counts of live blocks taken before and after a step show
 * what it allocated and freed.
 */
#include "vector/order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "host/memory.h"
#include "tests/vector/vector_fixture.h"
#include "vector/store.h"

namespace {

// Only the four box fields are set and the rest stays zero. That is enough for the three box
// comparators, but such a path has no stored points and must not go into a tree.
VectorPath Box(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    VectorPath p{};
    p.minX = x1, p.minY = y1, p.maxX = x2, p.maxY = y2;
    return p;
}

// Copies the edges out, so a test can index and compare them without the table's own layout.
std::vector<FenceEdge> EdgesOf(const FenceTable* t) {
    return std::vector<FenceEdge>(FenceEdges(t), FenceEdges(t) + t->edgeCount);
}

}  // namespace

// Found by argument lookup, so at the edge type's own (global) scope.
static bool operator==(const FenceEdge& a, const FenceEdge& b) {
    // Direction counts: an edge with its two ends swapped is a different edge. Tests that use this
    // therefore also check which end was stored as the first.
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// BoxContainment has three answers: -1 when a lies within b, 1 when b lies within a, 0 when
// neither does. BoxWithin only tells whether a lies within b, so the overlapping pair gives 0 from
// the first and 1 from the second. Equal boxes give -1 from both, and that decides where a
// duplicate outline lands in the tree. BoxOrder compares min y, min x, max y and max x in turn,
// and is 0 only when all four agree.
TEST(VectorOrder, Comparisons) {
    struct Case {
        VectorPath a, b;
        int containment, within, order;
    } cases[] = {
        {Box(0, 0, 10, 10), Box(0, 0, 10, 10), -1, -1, 0},  // equal boxes lie within each other
        {Box(2, 2, 8, 8), Box(0, 0, 10, 10), -1, -1, 1},    // a within b; a lower down
        {Box(0, 0, 10, 10), Box(2, 2, 8, 8), 1, 1, -1},     // b within a
        {Box(0, 0, 10, 10), Box(5, 5, 15, 15), 0, 1, -1},   // overlapping
        {Box(5, 0, 6, 1), Box(4, 0, 6, 1), -1, -1, 1},      // same top: by min x
        {Box(4, 0, 6, 2), Box(4, 0, 6, 1), 1, 1, 1},        // then max y
        {Box(4, 0, 5, 1), Box(4, 0, 6, 1), -1, -1, -1},     // then max x
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BoxContainment(&c.a, &c.b), c.containment);
        EXPECT_EQ(BoxWithin(&c.a, &c.b), c.within);
        EXPECT_EQ(BoxOrder(&c.a, &c.b), c.order);
    }
    // e1 and e2 share y1 = 5, and the answer is -1 whichever of the two comes first would be
    // called smaller. Only y1 counts here; e3 starts at 6 and so sorts after e1.
    FenceEdge e1{0, 5, 0, 9}, e2{3, 5, 3, 7}, e3{0, 6, 0, 9};
    EXPECT_EQ(EdgeOrder(&e1, &e2), -1);  // equal y1 is never 0
    EXPECT_EQ(EdgeOrder(&e3, &e1), 1);
    int32_t a = -3, b = 7;
    EXPECT_EQ(CrossingOrder(&a, &b), -1);
    EXPECT_EQ(CrossingOrder(&b, &a), 1);
    // Even a value compared with itself is "less". SortElements must therefore end and stay in
    // bounds without ever being told that two elements are equal.
    EXPECT_EQ(CrossingOrder(&a, &a), -1);
}

// Each round sorts plain integers, whose result can be compared in full, and then edges, where
// ties may come out in either order and only the sort key and the set of elements can be checked.
TEST(VectorOrder, SortAgreesWithAStableSortOnRandomRuns) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 199, so empty and one-element runs come up as well.
        uint32_t n = rng() % 200;
        int spread = 1 + int(rng() % 50);  // many equal values in small spreads
        std::vector<int32_t> values(n);
        // Centres the values on zero to bring in negative ones: a spread of 50 gives -25 to 24, a
        // spread of 1 gives nothing but 0.
        for (auto& v : values) v = int32_t(rng() % uint32_t(spread)) - spread / 2;
        std::vector<int32_t> expected = values;
        std::sort(expected.begin(), expected.end());
        SortElements(values.data(), n, sizeof(int32_t), CrossingOrder);
        ASSERT_EQ(values, expected) << "round " << round;

        // x1 carries the edge's index as an identity, since EdgeOrder looks at y1 alone and many
        // edges share the same y1.
        std::vector<FenceEdge> edges(n);
        for (uint32_t i = 0; i < n; ++i)
            edges[i] = FenceEdge{int32_t(i), int32_t(rng() % uint32_t(spread)), 0, 1000};
        std::vector<FenceEdge> sorted = edges;
        SortElements(sorted.data(), n, sizeof(FenceEdge), EdgeOrder);
        for (uint32_t i = 1; i < n; ++i) ASSERT_LE(sorted[i - 1].y1, sorted[i].y1);
        // A permutation: every edge (told apart by x1) once.
        std::vector<int32_t> ids;
        for (const auto& e : sorted) ids.push_back(e.x1);
        std::sort(ids.begin(), ids.end());
        // With the identities sorted, position i must hold i. An edge lost or copied twice during
        // a swap would shift the series.
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(ids[i], int32_t(i));
    }
    // Already sorted, reversed and all equal: the inputs that break a naive pivot.
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<int32_t> v(5000);
        // Kind 0 rises from 0 to 4999, kind 1 falls from 5000 to 1, and kind 2 holds 42
        // throughout, where CrossingOrder answers -1 for every pair.
        for (int i = 0; i < 5000; ++i) v[i] = kind == 0 ? i : kind == 1 ? 5000 - i : 42;
        SortElements(v.data(), uint32_t(v.size()), sizeof(int32_t), CrossingOrder);
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    }
}

// Closed and Open capture paths with a known box straight into the device's tree. Open draws two
// sides of the box, so its end differs from its start while the box is still the full x1, y1 to
// x2, y2.
class VectorTreeOrder : public ::testing::Test {
  protected:
    TestDevice dev;
    TreeNode* root() { return &dev->vectors.store.root; }
    VectorPath* Closed(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
        return CapturePolyline(dev.get(), Rectangle(x1, y1, x2, y2));
    }
    VectorPath* Open(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
        return CapturePolyline(dev.get(), {{x1, y1}, {x2, y1}, {x2, y2}});
    }
};

TEST_F(VectorTreeOrder, SiblingsSortTopToBottomAndAClosedPathTakesInWhatItContains) {
    VectorPath* a = Closed(0, 50, 10, 60);
    VectorPath* b = Closed(0, 10, 10, 20);
    VectorPath* d = Closed(0, 30, 10, 40);
    EXPECT_EQ(ChildrenOf(root()), (std::vector<VectorPath*>{b, d, a}));
    // r holds all three boxes, so they move from the root to r. Their parent pointers must change
    // along with the lists, because later steps such as FreePath rely on the parent.
    VectorPath* r = Closed(0, 0, 100, 100);
    EXPECT_EQ(ChildrenOf(root()), (std::vector<VectorPath*>{r}));
    EXPECT_EQ(ChildrenOf(&r->node), (std::vector<VectorPath*>{b, d, a}));
    for (VectorPath* p : {a, b, d}) EXPECT_EQ(p->node.parent, &r->node);
    EXPECT_EQ(r->node.parent, root());

    // It takes in only what lies within it, and the rest keeps its order around it.
    VectorPath* e = Closed(200, 5, 210, 15);
    VectorPath* f = Closed(200, 200, 210, 210);
    // big starts at the same min y as r, so min x (0 against 150) puts it second. Of the root's
    // children it holds e and f but not r, which stays where it is.
    VectorPath* big = Closed(150, 0, 300, 300);
    EXPECT_EQ(ChildrenOf(root()), (std::vector<VectorPath*>{r, big}));
    EXPECT_EQ(ChildrenOf(&big->node), (std::vector<VectorPath*>{e, f}));
    // A later path sinks through the levels into the innermost box that holds it.
    VectorPath* g = Closed(2, 52, 8, 58);
    // g lies within r and, inside r, within a (0, 50 to 10, 60), so it ends up two levels below
    // the root's list.
    EXPECT_EQ(ChildrenOf(&a->node), (std::vector<VectorPath*>{g}));
}

// Nesting depends on whether each of the two paths is closed as well as on their boxes. The cases
// run through closed in closed, open in open, open in closed and closed in open.
TEST_F(VectorTreeOrder, EqualBoxesAndOpenPaths) {
    VectorPath* a = Closed(0, 0, 50, 50);
    VectorPath* same = Closed(0, 0, 50, 50);
    EXPECT_EQ(ChildrenOf(root()), (std::vector<VectorPath*>{a}));
    // Equal boxes count as lying within each other, so the later path goes under the earlier one
    // instead of beside it or around it.
    EXPECT_EQ(ChildrenOf(&a->node), (std::vector<VectorPath*>{same}));

    VectorPath* open = Open(100, 0, 200, 100);
    VectorPath* openInside = Open(110, 10, 120, 20);
    EXPECT_EQ(ChildrenOf(root()), (std::vector<VectorPath*>{a, open, openInside}))
        << "an open path does not go under an open one";
    VectorPath* openInClosed = Open(10, 10, 20, 20);
    // The open path sinks past a into same, the innermost closed path that holds it.
    EXPECT_EQ(openInClosed->node.parent, &same->node);
    // A closed path goes under an open one whose box holds it, and an open path never takes others
    // in.
    VectorPath* closedInOpen = Closed(150, 50, 160, 60);
    EXPECT_EQ(closedInOpen->node.parent, &open->node);
    VectorPath* wideOpen = Open(-1, -1, 1000, 1000);
    EXPECT_EQ(wideOpen->node.parent, root());
    // wideOpen's box covers the others, yet they stay its siblings: a, open, openInside and
    // wideOpen make four.
    EXPECT_EQ(ChildrenOf(root()).size(), 4u);
}

// Verticals are stored at once but placed later. Until FlushVerticals runs, the queue is what
// refers to them, and they are in no child list.
TEST_F(VectorTreeOrder, FlushVerticalsPlacesQueuedSegmentsInQueueOrder) {
    VectorPath* frame = Closed(0, 0, 100, 100);
    VectorPath* v1 = StorePolyline(dev.get(), {{50, 40}, {50, 60}});
    VectorPath* v2 = StorePolyline(dev.get(), {{200, 10}, {200, 20}});
    VectorPath* v3 = StorePolyline(dev.get(), {{150, 10}, {150, 20}});
    uint32_t live = GlobalLiveBlocks();
    for (VectorPath* v : {v1, v2, v3}) ASSERT_NE(QueueVertical(dev.get(), v), nullptr);
    // Queueing costs one link block per segment. The flush gives back these three links and keeps
    // the paths, so the count returns to live.
    EXPECT_EQ(GlobalLiveBlocks(), live + 3);
    FlushVerticals(dev.get());
    EXPECT_EQ(GlobalLiveBlocks(), live);
    EXPECT_TRUE(ListIsEmpty(&dev->vectors.store.verticals));
    EXPECT_EQ(ChildrenOf(&frame->node), (std::vector<VectorPath*>{v1}));
    // v2 was queued before v3, but both start at y = 10 and v3 has the smaller x (150 against
    // 200). The final order comes from the boxes, not from the queue.
    EXPECT_EQ(ChildrenOf(root()), (std::vector<VectorPath*>{frame, v3, v2}));
}

// A search that finds no closed path returns 0 and leaves fenceBuilt clear, so BuildFence can be
// called again after more paths have arrived.
TEST_F(VectorTreeOrder, FenceIsTheFirstClosedPathInPreOrder) {
    EXPECT_EQ(BuildFence(dev.get()), 0) << "an empty tree";
    VectorPath* open = Open(0, 0, 500, 500);
    EXPECT_EQ(BuildFence(dev.get()), 0) << "only an open path";
    EXPECT_EQ(dev->vectors.fenceBuilt, 0);
    VectorPath* inner = Closed(10, 20, 110, 70);
    VectorPath* later = Closed(600, 0, 700, 100);  // a closed top-level sibling after the open one
    ASSERT_EQ(inner->node.parent, &open->node);
    ASSERT_EQ(ChildrenOf(root()), (std::vector<VectorPath*>{open, later}));
    ASSERT_EQ(BuildFence(dev.get()), 1);
    // Pre-order goes down into open before moving on to later, so inner with min x 10 is chosen
    // over the top-level outline that starts at 600.
    EXPECT_EQ(dev->vectors.fenceTable->minX, 10) << "the open path's closed child comes first";
    EXPECT_TRUE(ListIsEmpty(&open->node.children));
    // later is closed and would qualify, but a fence already exists. The call returns 0 and later
    // stays in the tree to be cut.
    EXPECT_EQ(BuildFence(dev.get()), 0) << "one fence per device record";
    EXPECT_EQ(ChildrenOf(root()), (std::vector<VectorPath*>{open, later}));
}

// The fence leaves the tree, so its children must be moved up to its parent. Otherwise their cuts
// would be lost with it.
TEST_F(VectorTreeOrder, FenceTableOfARectangleAndItsChildrenTakeItsPlace) {
    VectorPath* open = Open(0, 0, 500, 500);
    Closed(10, 20, 110, 70);
    VectorPath* c1 = Closed(20, 30, 30, 40);
    VectorPath* c2 = Closed(50, 25, 60, 35);
    VectorPath* c1child = Closed(21, 31, 22, 32);
    VectorPath* sibling = Closed(200, 200, 210, 210);
    uint32_t live = GlobalLiveBlocks();
    ASSERT_EQ(BuildFence(dev.get()), 1);
    EXPECT_EQ(GlobalLiveBlocks(), live) << "one path freed, one table allocated";
    EXPECT_EQ(dev->vectors.fenceBuilt, 1);
    ASSERT_NE(dev->vectors.fenceHandle, 0);
    const FenceTable* t = dev->vectors.fenceTable;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(GlobalSize(dev->vectors.fenceHandle), 5u * 16 + 4);
    EXPECT_EQ(t->minX, 10);
    EXPECT_EQ(t->minY, 20);
    EXPECT_EQ(t->maxX, 110);
    EXPECT_EQ(t->maxY, 70);
    // The horizontal sides are dropped; the order of the two edges with y1 = 20 is open.
    std::vector<FenceEdge> edges = EdgesOf(t);
    ASSERT_EQ(edges.size(), 2u);
    // The left side is drawn from (10, 70) to (10, 20), and is expected here turned round so that
    // y1 is the smaller y.
    FenceEdge right{110, 20, 110, 70}, left{10, 20, 10, 70};
    EXPECT_TRUE((edges[0] == right && edges[1] == left) || (edges[0] == left && edges[1] == right));
    // Its children, in their own order, where it was, with their subtrees.
    EXPECT_EQ(ChildrenOf(&open->node), (std::vector<VectorPath*>{c2, c1, sibling}));
    EXPECT_EQ(c1->node.parent, &open->node);
    EXPECT_EQ(ChildrenOf(&c1->node), (std::vector<VectorPath*>{c1child}));
}

// Builds the edge table from points that lie in two blocks, which a walk over a single block's
// array would not read correctly.
TEST_F(VectorTreeOrder, FenceEdgesAreSortedAndPointUpward) {
    // A closed zig-zag drawn bottom-up, crossing a block boundary.
    std::vector<POINT> filler;
    for (int i = 0; i < 2046; ++i) filler.push_back({int16_t(i % 500), int16_t(1000 + i / 500)});
    // Frees only the path record. The 2046 points stay in the store, so the next path starts at
    // index 2046 and has two entries left in this block.
    FreeUnplacedPath(StorePolyline(dev.get(), filler));
    // (0, 90) and (40, 60) fill the first block and (10, 30) opens the next, so the side between
    // the last two spans the boundary. The sides at y = 0 and y = 90 are horizontal. The other
    // four have upper ends at 0, 0, 30 and 60, which fixes the last two places and leaves the
    // first two open.
    std::vector<POINT> pts{{0, 90}, {40, 60}, {10, 30}, {50, 0}, {60, 0}, {100, 90}, {0, 90}};
    VectorPath* p = CapturePolyline(dev.get(), pts);
    ASSERT_EQ(p->firstIndex, 2046);
    ASSERT_EQ(BuildFence(dev.get()), 1);
    std::vector<FenceEdge> edges = EdgesOf(dev->vectors.fenceTable);
    ASSERT_EQ(edges.size(), 4u);  // two horizontal sides dropped
    for (const auto& e : edges) EXPECT_LT(e.y1, e.y2);
    for (size_t i = 1; i < edges.size(); ++i) EXPECT_LE(edges[i - 1].y1, edges[i].y1);
    EXPECT_EQ(edges[2], (FenceEdge{10, 30, 40, 60}));
    EXPECT_EQ(edges[3], (FenceEdge{40, 60, 0, 90}));
    EXPECT_EQ(edges[0].y1, 0);
}

// BuildFence must have its table before it takes the path out of the tree. In the other order, a
// failed allocation would lose the outline and its children.
TEST_F(VectorTreeOrder, AFenceTableThatCannotBeAllocatedLeavesThePathInTheTree) {
    VectorPath* fence = Closed(10, 10, 90, 90);
    VectorPath* child = Closed(20, 20, 30, 30);
    uint32_t live = GlobalLiveBlocks();
    {
        // Fails just the first allocation, which is the table; the call after this scope gets its
        // memory.
        AllocationFaults fail(1, false);
        EXPECT_EQ(BuildFence(dev.get()), 0);
    }
    EXPECT_EQ(GlobalLiveBlocks(), live);
    EXPECT_EQ(dev->vectors.fenceBuilt, 0);
    EXPECT_EQ(dev->vectors.fenceHandle, 0);
    EXPECT_EQ(ChildrenOf(root()), (std::vector<VectorPath*>{fence}));
    // The next band tries again with the same outline.
    EXPECT_EQ(BuildFence(dev.get()), 1);
    EXPECT_EQ(dev->vectors.fenceTable->minX, 10);
    EXPECT_EQ(ChildrenOf(root()), (std::vector<VectorPath*>{child}));
}

TEST_F(VectorTreeOrder, AFenceWithoutStoredPointsGivesAnEmptyTable) {
    // A closed path whose every point was lost for want of memory.
    POINT pt{5, 5};
    VectorPath* p;
    {
        // From the second allocation on, everything fails. The path counts as closed because its
        // two points are equal, even though neither was stored.
        AllocationFaults fail(2, true);  // the path record, then no block
        p = StorePolyline(dev.get(), {pt, pt});
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pointCount, 0u);
    InsertPath(root(), p);
    ASSERT_EQ(BuildFence(dev.get()), 1);
    EXPECT_EQ(dev->vectors.fenceTable->edgeCount, 0);
    // The box and edgeCount are still read from a table without edges, so the block must hold the
    // whole structure.
    EXPECT_GE(GlobalSize(dev->vectors.fenceHandle), sizeof(FenceTable));
}
