/*
 * Exercises the store behind the vector paths: the ring lists, the tree built on them, and the
 * chain of point blocks that the paths share. The list and tree tests use small Item nodes with
 * ids, so a walk can be checked as a series of numbers. The store tests use a TestDevice and
 * follow points from StorePolyline or AddPathPoint into blocks of 2048 entries, where a path is
 * known by its first block, first index and point count. Where a path starts depends on the points
 * stored before it, so many tests first fill a block to just below its end. Live block counts then
 * show what was freed.
 */
#include "vector/store.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/memory.h"
#include "tests/vector/vector_fixture.h"
#include "vector/order.h"

namespace {

// The node must stay the first member, and the link the first member of the node, because the
// helpers cast list and tree pointers straight back to Item.
struct Item {
    TreeNode node;
    int id;
};

// Stops on reaching the head again, since the ring has no null end. The head itself is no Item and
// must not be cast.
std::vector<int> ListIds(ListNode* head) {
    std::vector<int> ids;
    for (ListNode* n = head->next; n != head; n = n->next)
        ids.push_back(reinterpret_cast<Item*>(n)->id);
    return ids;
}

// Returns null once the index runs past the last block, which BlockCount relies on to end its
// loop.
PointBlock* BlockAt(PDEVICE* pdev, int index) {
    ListNode* n = pdev->vectors.store.blocks.next;
    for (int i = 0; i < index && n != &pdev->vectors.store.blocks; ++i) n = n->next;
    return n == &pdev->vectors.store.blocks ? nullptr : reinterpret_cast<PointBlock*>(n);
}

int BlockCount(PDEVICE* pdev) {
    int n = 0;
    while (BlockAt(pdev, n)) ++n;
    return n;
}

// Fills the store with `count` distinct points, as one open path.
void FillPoints(PDEVICE* pdev, int count) {
    // Neighbouring points differ, so none is skipped as a repeat and the store grows by exactly
    // `count`. The path record is freed at the end while the points stay, which sets the index
    // where the next path starts.
    std::vector<POINT> points;
    for (int i = 0; i < count; ++i) points.push_back({int16_t(i % 1000), int16_t(i / 1000)});
    FreeUnplacedPath(StorePolyline(pdev, points));
}

}  // namespace

// Inserting after the head puts an item first, and inserting after head.prev puts it last, so one
// function serves both ends.
TEST(VectorList, InsertAndRemoveKeepTheRingConsistent) {
    ListNode head;
    ListInit(&head);
    EXPECT_TRUE(ListIsEmpty(&head));
    Item a{}, b{}, c{};
    a.id = 1, b.id = 2, c.id = 3;
    ListInsertAfter(&a.node.link, &head);      // first
    ListInsertAfter(&b.node.link, head.prev);  // last
    ListInsertAfter(&c.node.link, &head);      // first again
    EXPECT_EQ(ListIds(&head), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(head.prev, &b.node.link);
    ListRemove(&a.node.link);
    // A removed link points at itself, like an empty head, and keeps no pointer into the ring it
    // left.
    EXPECT_EQ(a.node.link.next, &a.node.link);
    EXPECT_EQ(a.node.link.prev, &a.node.link);
    EXPECT_EQ(ListIds(&head), (std::vector<int>{3, 2}));
    ListRemove(&c.node.link);
    ListRemove(&b.node.link);
    EXPECT_TRUE(ListIsEmpty(&head));
}

namespace {

// root -> [1 -> [11, 12], 2, 3 -> [31]]
struct SmallTree {
    // The nodes are members and point at one another, so a copy of this struct would still refer
    // to the original's nodes.
    Item root{}, n1{}, n11{}, n12{}, n2{}, n3{}, n31{};
    SmallTree() {
        for (Item* i : {&root, &n1, &n11, &n12, &n2, &n3, &n31}) {
            ListInit(&i->node.link);
            ListInit(&i->node.children);
            i->node.parent = nullptr;
        }
        root.id = 0, n1.id = 1, n11.id = 11, n12.id = 12, n2.id = 2, n3.id = 3, n31.id = 31;
        // Starts with the middle child and adds one before and one after it, so that all three
        // insert functions are used and each must set the parent.
        TreeAppendChild(&root.node, &n2.node);
        TreeAddFirstChild(&root.node, &n1.node);
        TreeInsertAfter(&root.node, &n2.node, &n3.node);
        TreeAppendChild(&n1.node, &n12.node);
        TreeAddFirstChild(&n1.node, &n11.node);
        TreeAppendChild(&n3.node, &n31.node);
    }
};

struct Visit {
    std::vector<int> ids;
    std::vector<int32_t> depths;
    // No node has the id -1, so by default a walk runs to its end.
    int stopAt = -1;
};

int32_t Record(TreeNode* node, int32_t depth, void* context) {
    auto* v = static_cast<Visit*>(context);
    int id = reinterpret_cast<Item*>(node)->id;
    v->ids.push_back(id);
    v->depths.push_back(depth);
    // Adding 100 makes the answer nonzero even for the root, whose id is 0, and lets a test see
    // that the walk hands back this very value.
    return id == v->stopAt ? 100 + id : 0;
}

}  // namespace

TEST(VectorTree, WalksVisitInPreAndPostOrderWithDepths) {
    SmallTree t;
    EXPECT_EQ(t.n11.node.parent, &t.n1.node);
    // The first child's ring neighbour is the list head in the parent. That is no node, so the
    // answer has to be null.
    EXPECT_EQ(TreePrevSibling(&t.n1.node), nullptr);
    EXPECT_EQ(TreePrevSibling(&t.n3.node), &t.n2.node);
    EXPECT_EQ(TreePrevSibling(nullptr), nullptr);
    // A root has no parent and therefore no siblings.
    EXPECT_EQ(TreePrevSibling(&t.root.node), nullptr);

    Visit pre;
    EXPECT_EQ(TreeFind(&t.root.node, Record, 0, &pre), 0);
    EXPECT_EQ(pre.ids, (std::vector<int>{0, 1, 11, 12, 2, 3, 31}));
    EXPECT_EQ(pre.depths, (std::vector<int32_t>{0, 1, 2, 2, 1, 1, 2}));

    Visit post;
    // The starting depth is only an offset: with 5 the root reports 5, its children 6 and its
    // grandchildren 7.
    EXPECT_EQ(TreeWalkPostOrder(&t.root.node, Record, 5, &post), 0);
    EXPECT_EQ(post.ids, (std::vector<int>{11, 12, 1, 2, 31, 3, 0}));
    EXPECT_EQ(post.depths, (std::vector<int32_t>{7, 7, 6, 6, 7, 6, 5}));

    // A walk started inside the tree stays in that subtree.
    Visit sub;
    TreeFind(&t.n1.node, Record, 0, &sub);
    EXPECT_EQ(sub.ids, (std::vector<int>{1, 11, 12}));
    Visit subPost;
    TreeWalkPostOrder(&t.n3.node, Record, 0, &subPost);
    EXPECT_EQ(subPost.ids, (std::vector<int>{31, 3}));
}

// The callback's answer must get out through every level of the walk: 12 sits two levels down and
// its 112 still reaches the caller unchanged.
TEST(VectorTree, ANonzeroAnswerEndsTheWalk) {
    SmallTree t;
    Visit find;
    find.stopAt = 1;
    EXPECT_EQ(TreeFind(&t.root.node, Record, 0, &find), 101);
    EXPECT_EQ(find.ids, (std::vector<int>{0, 1}))
        << "neither the child's children nor its siblings";
    Visit deep;
    deep.stopAt = 12;
    EXPECT_EQ(TreeFind(&t.root.node, Record, 0, &deep), 112);
    EXPECT_EQ(deep.ids, (std::vector<int>{0, 1, 11, 12}));
    Visit post;
    post.stopAt = 2;
    EXPECT_EQ(TreeWalkPostOrder(&t.root.node, Record, 0, &post), 102);
    // 2 answers after the subtree of 1 is done, so 3, 31 and the root are not visited.
    EXPECT_EQ(post.ids, (std::vector<int>{11, 12, 1, 2}));
}

// FreePathNode frees the node it is given, so the walk must have read the next sibling before the
// call and must visit children before their parent.
TEST(VectorTree, PostOrderWalkFreesAWholeTreeOfPaths) {
    TestDevice dev;
    // Nested and side-by-side closed outlines, so that the tree has several levels.
    for (int i = 0; i < 5; ++i) {
        // Groups lie 300 apart and are 200 wide, so they do not touch. Each holds three nested
        // outlines, which gives five top-level paths and 15 in all.
        int16_t o = int16_t(i * 300);
        CapturePolyline(dev.get(), Rectangle(o, 0, int16_t(o + 200), 200));
        CapturePolyline(dev.get(), Rectangle(int16_t(o + 10), 10, int16_t(o + 100), 100));
        CapturePolyline(dev.get(), Rectangle(int16_t(o + 20), 20, int16_t(o + 30), 30));
    }
    ASSERT_EQ(ChildrenOf(&dev->vectors.store.root).size(), 5u);
    ASSERT_EQ(ChildrenOf(&ChildrenOf(&dev->vectors.store.root)[0]->node).size(), 1u);
    uint32_t before = GlobalLiveBlocks();
    EXPECT_EQ(TreeWalkPostOrder(&dev->vectors.store.root, FreePathNode, 0, nullptr), 0);
    EXPECT_TRUE(ListIsEmpty(&dev->vectors.store.root.children));
    // Exactly 15 blocks go. The root, which the walk visits as well, is part of the device record,
    // and the point blocks stay until the device is released.
    EXPECT_EQ(GlobalLiveBlocks(), before - 15);  // ASan catches any touch of a freed node
}

// A block holds 2048 points. The cases place paths at its last entry and just after it, where a
// wrong index would leave a gap or lose a point.
TEST(VectorStore, PointsRunOnAcrossBlocksWithoutAGap) {
    TestDevice dev;
    PDEVICE* p = dev.get();
    EXPECT_TRUE(ListIsEmpty(&p->vectors.store.blocks));

    // Created while the store has no block: the first block is filled in after the points.
    std::vector<POINT> first{{1, 1}, {2, 2}};
    VectorPath* a = NewVectorPath(p, first.data(), 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->firstBlock, nullptr);
    EXPECT_EQ(a->firstIndex, 0);
    EXPECT_EQ(a->closed, 0);
    // The box starts inside out, with the minimum at the top of the range and the maximum at the
    // bottom, so the first point sets both.
    EXPECT_EQ(a->minX, 32767);
    EXPECT_EQ(a->maxY, -32767);
    uint32_t live = GlobalLiveBlocks();
    FreePath(a);  // no parent: left alone
    EXPECT_EQ(GlobalLiveBlocks(), live);
    InsertPath(&p->vectors.store.root, a);
    FreePath(a);  // now it has one: freed
    EXPECT_EQ(GlobalLiveBlocks(), live - 1);
    EXPECT_TRUE(ListIsEmpty(&p->vectors.store.root.children));

    // Leaves exactly one free entry in the first block.
    FillPoints(p, 2047);
    ASSERT_EQ(BlockCount(p), 1);
    EXPECT_EQ(BlockAt(p, 0)->count, 2047);
    // This path starts at index 2047; storing it fills the block and adds the next one at once.
    std::vector<POINT> pts{{500, 500}, {501, 501}, {502, 502}, {500, 500}};
    VectorPath* b = StorePolyline(p, {pts[0]});
    EXPECT_EQ(b->firstIndex, 2047);
    EXPECT_EQ(b->firstBlock, BlockAt(p, 0));
    EXPECT_EQ(BlockCount(p), 2);
    EXPECT_EQ(BlockAt(p, 0)->count, 2048);
    // The next block exists before any point needs it, so a path created now can record its real
    // block and index 0 instead of a position past the end of the full one.
    EXPECT_EQ(BlockAt(p, 1)->count, 0);

    // b ended on (500, 500), where c starts. All four points are still counted, so the last point
    // of one stored polyline does not hide the first of the next.
    VectorPath* c = StorePolyline(p, pts);
    EXPECT_EQ(c->closed, 1);
    EXPECT_EQ(c->firstBlock, BlockAt(p, 1));
    EXPECT_EQ(c->firstIndex, 0);
    EXPECT_EQ(c->pointCount, 4u);
    // The start of a path is marked by a flag combined with x, so raw x values need it masked off
    // before use.
    EXPECT_EQ(BlockAt(p, 1)->points[0].x, 500 | kPenUpMark);
    EXPECT_EQ(BlockAt(p, 1)->points[1].x, 501);

    FreeUnplacedPath(b);
    FreeUnplacedPath(c);

    // A path that starts in the last entry continues at index 0 of the next block.
    TestDevice dev2;
    FillPoints(dev2.get(), 2047);
    // Takes the last entry of block 0 and the first two of block 1, while the record names only
    // the start. A reader has to follow the chain by pointCount.
    VectorPath* d = StorePolyline(dev2.get(), {{7, 8}, {9, 10}, {11, 12}});
    EXPECT_EQ(d->firstIndex, 2047);
    EXPECT_EQ(BlockAt(dev2.get(), 1)->points[0].x, 9);
    EXPECT_EQ(BlockAt(dev2.get(), 1)->points[0].y, 10);
    std::vector<POINT> got = StoredPointsOf(dev2.get(), d);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].x, 7);
    EXPECT_EQ(got[2].y, 12);
    FreeUnplacedPath(d);
}

TEST(VectorStore, RepeatsOfTheLastStoredPointAreSkipped) {
    TestDevice dev;
    PDEVICE* p = dev.get();
    // The last argument says that the point starts a path. The result is 1 if the point was stored
    // and 0 if it was skipped.
    EXPECT_EQ(AddPathPoint(p, {5, 5}, 1), 1);
    EXPECT_EQ(AddPathPoint(p, {5, 5}, 0), 0);
    EXPECT_EQ(AddPathPoint(p, {6, 5}, 0), 1);
    // Across paths too, while nobody resets the last stored point.
    EXPECT_EQ(AddPathPoint(p, {6, 5}, 1), 0);
    EXPECT_EQ(AddPathPoint(p, {7, 5}, 0), 1);
    PointBlock* block = BlockAt(p, 0);
    ASSERT_EQ(block->count, 3);
    EXPECT_EQ(block->points[0].x, 5 | kPenUpMark);
    EXPECT_EQ(block->points[1].x, 6);
    // The first point of the second path was a repeat; its next point starts the path instead.
    EXPECT_EQ(block->points[2].x, 7 | kPenUpMark);

    // A polyline of two equal points is a closed one-point path.
    VectorPath* dot = StorePolyline(p, {{40, 40}, {40, 40}});
    // The second point is a repeat and is skipped. Closed comes from comparing the given first and
    // last points, so it holds with one point stored.
    EXPECT_EQ(dot->closed, 1);
    EXPECT_EQ(dot->pointCount, 1u);
    FreeUnplacedPath(dot);
}

// x is raised to 0 before the check for repeats and before the box is updated, so both see the
// stored value and not the given one.
TEST(VectorStore, NegativeXIsStoredAtThePageEdge) {
    TestDevice dev;
    PDEVICE* p = dev.get();
    VectorPath* path = StorePolyline(p, {{-5, 10}, {-20, 10}, {30, 10}, {-32768, 12}});
    // (-5, 10) and (-20, 10) both land on (0, 10): stored once.
    std::vector<POINT> got = StoredPointsOf(p, path);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].x, 0);
    EXPECT_EQ(got[1].x, 30);
    EXPECT_EQ(got[2].x, 0);
    EXPECT_EQ(got[2].y, 12);
    EXPECT_EQ(path->minX, 0);
    // The first point has x = 0, so the field holds just the mark.
    EXPECT_EQ(BlockAt(p, 0)->points[0].x, kPenUpMark);
    EXPECT_EQ(BlockAt(p, 0)->points[2].x, 0);
    FreeUnplacedPath(path);
}

// Covers a missing first block and a missing follow-on block. In both, AddPathPoint answers 0 and
// later calls try the allocation again.
TEST(VectorStore, APointWithoutABlockIsDroppedNotWrittenPastTheEnd) {
    TestDevice dev;
    PDEVICE* p = dev.get();
    uint32_t before = GlobalLiveBlocks();
    {
        // No first block: the point is dropped, and the mark waits for the next stored point.
        AllocationFaults fail(1, false);
        EXPECT_EQ(AddPathPoint(p, {1, 2}, 1), 0);
        // The dropped point must not become the last stored one, or an equal point sent next would
        // be skipped as a repeat. -1 cannot match a stored x, as negative values are raised to 0.
        EXPECT_EQ(p->vectors.store.lastX, -1);
        EXPECT_EQ(AddPathPoint(p, {3, 4}, 0), 1);
    }
    ASSERT_EQ(BlockCount(p), 1);
    EXPECT_EQ(BlockAt(p, 0)->points[0].x, 3 | kPenUpMark);

    // One point is in already, so 2046 more leave a single free entry.
    FillPoints(p, 2046);
    ASSERT_EQ(BlockAt(p, 0)->count, 2047);
    {
        // The 2048th point is stored; the block after it cannot be had.
        AllocationFaults fail(1, true);
        // The point itself still fits and the call reports success. Only the allocation of the
        // following block fails, which shows up at the next point.
        EXPECT_EQ(AddPathPoint(p, {900, 900}, 0), 1);
        EXPECT_EQ(BlockCount(p), 1);
        EXPECT_EQ(BlockAt(p, 0)->count, 2048);
        EXPECT_EQ(AddPathPoint(p, {901, 901}, 0), 0);
        // This point was to start a path. It is dropped, but its mark stays pending.
        EXPECT_EQ(AddPathPoint(p, {902, 902}, 1), 0);
        EXPECT_EQ(BlockAt(p, 0)->count, 2048);
        // A path cannot start in a full block.
        POINT pt{1, 1};
        EXPECT_EQ(NewVectorPath(p, &pt, 1), nullptr);
        EXPECT_EQ(QueueVertical(p, nullptr), nullptr);
    }
    // What remains is the one point block; neither the refused path nor the refused link left
    // anything behind.
    EXPECT_EQ(GlobalLiveBlocks(), before + 1);
    // Memory is back: the next path gets a fresh block, and its first point its mark.
    POINT pt{1, 1};
    VectorPath* path = NewVectorPath(p, &pt, 1);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(BlockCount(p), 2);
    EXPECT_EQ(path->firstBlock, BlockAt(p, 1));
    EXPECT_EQ(path->firstIndex, 0);
    // Passes no start flag, yet the point is stored with the mark still owed from (902, 902).
    EXPECT_EQ(AddPathPoint(p, {903, 903}, 0), 1);
    EXPECT_EQ(BlockAt(p, 1)->points[0].x, 903 | kPenUpMark);
    FreeUnplacedPath(path);
}

// Brings every kind of block the device owns into being, then lets the end of the inner scope
// release them all.
TEST(VectorStore, ReleaseFreesBlocksTreeFenceAndQueuedVerticals) {
    uint32_t before = GlobalLiveBlocks();
    {
        TestDevice dev;
        PDEVICE* p = dev.get();
        // 5000 points are 2048 + 2048 + 904.
        FillPoints(p, 5000);  // three blocks
        CapturePolyline(p, Rectangle(0, 0, 100, 100));
        CapturePolyline(p, Rectangle(10, 10, 20, 20));
        CapturePolyline(p, {{0, 0}, {50, 50}});
        // The outer rectangle becomes the fence, so from here on there is a table to free, and the
        // two paths it held hang from the root.
        ASSERT_EQ(BuildFence(p), 1);
        // Queued and not flushed, so this path is in no tree. Release has to reach it through its
        // link and free both.
        VectorPath* vertical = StorePolyline(p, {{5, 0}, {5, 9}});
        VerticalLink* link = QueueVertical(p, vertical);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->path, vertical);
        EXPECT_EQ(p->vectors.store.verticals.next, &link->link);
    }
    EXPECT_EQ(GlobalLiveBlocks(), before);
}
