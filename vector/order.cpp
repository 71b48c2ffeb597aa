/*
 * Nests captured outlines by their bounding boxes and turns one closed outline into an edge table.
 * InsertPath puts a path below outlines whose boxes hold it, so a children-first walk such as the
 * one in WriteCuts reaches inner shapes before outer ones. Vertical segments wait in a queue and
 * join the tree through FlushVerticals, which therefore has to run before that walk. BuildFence
 * removes its path from the same tree, so it is not cut with the rest, and leaves the sorted table
 * in the device record.
 */
#include "vector/order.h"

#include <cstring>

#include "driver/pdevice.h"
#include "host/memory.h"
#include "vector/store.h"

// ---- Comparisons -------------------------------------------------------------------------------

namespace {

const VectorPath& Path(const void* p) {
    return *static_cast<const VectorPath*>(p);
}

// Borders count as inside, so two equal boxes are each within the other.
bool Within(const VectorPath& a, const VectorPath& b) {
    return b.minX <= a.minX && b.minY <= a.minY && b.maxX >= a.maxX && b.maxY >= a.maxY;
}

// Compares instead of subtracting, since a difference of two int32_t values can overflow.
int Compare(int32_t a, int32_t b) {
    return a > b ? 1 : (a < b ? -1 : 0);
}

}  // namespace

// For equal boxes the first test wins and the answer is -1 whichever way round they are given.
// InsertPath thus puts a new closed path inside an existing one of the same size, not around it.
int BoxContainment(const void* a, const void* b) {
    if (Within(Path(a), Path(b))) return -1;
    if (Within(Path(b), Path(a))) return 1;
    return 0;
}

int BoxWithin(const void* a, const void* b) {
    return Within(Path(a), Path(b)) ? -1 : 1;
}

int BoxOrder(const void* a, const void* b) {
    const VectorPath& p = Path(a);
    const VectorPath& q = Path(b);
    if (int c = Compare(p.minY, q.minY)) return c;
    if (int c = Compare(p.minX, q.minX)) return c;
    if (int c = Compare(p.maxY, q.maxY)) return c;
    return Compare(p.maxX, q.maxX);
}

int EdgeOrder(const void* a, const void* b) {
    return static_cast<const FenceEdge*>(a)->y1 > static_cast<const FenceEdge*>(b)->y1 ? 1 : -1;
}

int CrossingOrder(const void* a, const void* b) {
    return *static_cast<const int32_t*>(a) > *static_cast<const int32_t*>(b) ? 1 : -1;
}

// ---- Sorting -----------------------------------------------------------------------------------

namespace {

constexpr uint32_t kMaxElementSize = 64;
constexpr int64_t kInsertionRun = 12;

// A quicksort that leaves short runs to insertion sort. It moves elements as raw bytes, so they
// must be trivially copyable, and equal elements may change their relative order.
struct Sorter {
    uint8_t* base;
    uint32_t size;
    ElementOrder order;

    uint8_t* At(int64_t i) const { return base + i * size; }
    // Only "a goes after b" is trusted: EdgeOrder and CrossingOrder answer -1 for equal elements
    // both ways, so "before" is read as the other one going after.
    bool Less(const void* a, const void* b) const { return order(b, a) > 0; }
    void Swap(int64_t i, int64_t j) const {
        uint8_t* p = At(i);
        uint8_t* q = At(j);
        for (uint32_t k = 0; k < size; ++k) {
            uint8_t t = p[k];
            p[k] = q[k];
            q[k] = t;
        }
    }

    void Insertion(int64_t lo, int64_t hi) const {
        for (int64_t i = lo + 1; i <= hi; ++i)
            for (int64_t j = i; j > lo && Less(At(j), At(j - 1)); --j) Swap(j, j - 1);
    }

    void Sort(int64_t lo, int64_t hi) const {
        uint8_t pivot[kMaxElementSize];
        while (hi - lo + 1 > kInsertionRun) {
            // Median of three, left in order at lo, mid, hi.
            int64_t mid = lo + (hi - lo) / 2;
            if (Less(At(mid), At(lo))) Swap(mid, lo);
            if (Less(At(hi), At(mid))) Swap(hi, mid);
            if (Less(At(mid), At(lo))) Swap(mid, lo);
            // The pivot is copied because the swaps below can move the element at mid.
            std::memcpy(pivot, At(mid), size);
            int64_t i = lo - 1;
            int64_t j = hi + 1;
            for (;;) {
                // Neither scan needs a bounds check: on the first pass both stop at mid at the
                // latest, and after a swap each side holds an element that stops the other scan.
                // Elements equal to the pivot stop both.
                do ++i;
                while (Less(At(i), pivot));
                do --j;
                while (Less(pivot, At(j)));
                if (i >= j) break;
                Swap(i, j);
            }
            // [lo, j] and [j + 1, hi], both non-empty; recurse into the smaller one.
            if (j - lo < hi - j) {
                // The nested call gets at most half of the range while the loop keeps the larger
                // part, so stack depth grows only with the logarithm of the count.
                Sort(lo, j);
                lo = j + 1;
            } else {
                Sort(j + 1, hi);
                hi = j;
            }
        }
        Insertion(lo, hi);
    }
};

}  // namespace

void SortElements(void* base, uint32_t count, uint32_t size, ElementOrder order) {
    // Elements larger than the pivot buffer are left unsorted without any report; a FenceEdge
    // takes 16 of the 64 bytes.
    if (!base || count < 2 || size == 0 || size > kMaxElementSize || !order) return;
    Sorter{static_cast<uint8_t*>(base), size, order}.Sort(0, int64_t(count) - 1);
}

// ---- The path tree -----------------------------------------------------------------------------

int InsertPath(TreeNode* parent, VectorPath* path) {
    TreeNode* node = &path->node;
    // Sinking into a child is a descent: loop instead of recursing.
    for (;;) {
        if (ListIsEmpty(&parent->children)) {
            TreeAddFirstChild(parent, node);
            return 1;
        }
        bool placed = false;        // a place was noted
        TreeNode* after = nullptr;  // the noted place: null means first
        TreeNode* sinkInto = nullptr;
        ListNode* head = &parent->children;
        // Say the root holds A (0,0 to 100,100) and A holds K (10,10 to 20,20). A new closed path
        // from 5,5 to 50,50 sinks into A, finds K within itself and takes it over, giving A, path,
        // K.
        for (ListNode* link = head->next; link != head;) {
            ListNode* nextLink = link->next;  // K may move
            TreeNode* child = NodeOf(link);
            VectorPath* kin = PathOf(child);
            // A closed path can take siblings beneath itself; an open one can only sink into a
            // closed sibling or stand beside the others.
            if (path->closed) {
                int c = BoxContainment(path, kin);
                if (c < 0) {
                    sinkInto = child;
                    break;
                }
                if (c > 0) {
                    ListRemove(link);
                    // The new path is not linked to the parent yet, but its own child list can
                    // already be filled. The moved path brings its subtree along.
                    InsertPath(node, kin);
                    link = nextLink;
                    continue;
                }
            } else if (kin->closed && BoxWithin(path, kin) < 0) {
                sinkInto = child;
                break;
            }
            if (!placed && BoxOrder(path, kin) <= 0) {
                placed = true;
                // This sibling was already passed and kept, so later removals in this loop cannot
                // make the noted place stale.
                after = TreePrevSibling(child);
            }
            link = nextLink;
        }
        if (sinkInto) {
            parent = sinkInto;
            continue;
        }
        if (placed)
            TreeInsertAfter(parent, after, node);
        else
            TreeAppendChild(parent, node);
        return 1;
    }
}

// A queued segment can still grow through ExtendVertical, which widens its box. Its place in the
// tree depends on that box, so it must go in only after capture has ended.
void FlushVerticals(PDEVICE* pdev) {
    VectorStore& store = pdev->vectors.store;
    for (ListNode* node = store.verticals.next; node != &store.verticals;) {
        // Read first, because the link is freed before the loop moves on.
        ListNode* next = node->next;
        auto* link = reinterpret_cast<VerticalLink*>(node);
        if (link->path) InsertPath(&store.root, link->path);
        FreeVerticalLink(link);
        node = next;
    }
}

// ---- The fence ---------------------------------------------------------------------------------

namespace {

int32_t IsClosedPath(TreeNode* node, int32_t, void*) {
    // The root is a bare TreeNode with no VectorPath around it, so the parent test must come
    // before PathOf.
    return node->parent && PathOf(node)->closed == 1 ? 1 : 0;
}

// TreeFind answers only the callback's value, so the match is noted on the side.
struct FenceSearch {
    TreeNode* found;
};

int32_t FindClosedPath(TreeNode* node, int32_t depth, void* context) {
    if (!IsClosedPath(node, depth, context)) return 0;
    static_cast<FenceSearch*>(context)->found = node;
    return 1;
}

}  // namespace

int BuildFence(PDEVICE* pdev) {
    VectorStore& store = pdev->vectors.store;
    if (pdev->vectors.fenceHandle) return 0;  // one fence per device record; never leak the first
    FenceSearch search{nullptr};
    if (!TreeFind(&store.root, FindClosedPath, 0, &search) || !search.found) return 0;
    VectorPath* path = PathOf(search.found);

    // The table first: should it fail, the path stays in the tree and the next band tries again.
    uint32_t edgeRoom = path->pointCount > 0 ? path->pointCount - 1 : 0;
    // n points give at most n - 1 edges. A captured rectangle has 5 points: room for 4 edges, 20 +
    // 4 * 16 = 84 bytes, of which its two vertical sides get used.
    uint32_t bytes = sizeof(FenceTable) + edgeRoom * sizeof(FenceEdge);
    uint16_t handle = GlobalAlloc(GHND, bytes);
    if (!handle) return 0;
    auto* table = static_cast<FenceTable*>(GlobalLock(handle));
    if (!table) {
        GlobalFree(handle);
        return 0;
    }

    // Out of the tree; its children take its place among its siblings, in their order.
    TreeNode* node = &path->node;
    TreeNode* parent = node->parent;
    // Taken before the unlinking, while the node still has neighbours. With siblings A, F, B and F
    // holding c and d, the result is A, c, d, B.
    TreeNode* after = TreePrevSibling(node);
    ListRemove(&node->link);
    for (ListNode* link = node->children.next; link != &node->children;) {
        ListNode* next = link->next;
        ListRemove(link);
        TreeInsertAfter(parent, after, NodeOf(link));
        after = NodeOf(link);
        link = next;
    }

    table->minX = path->minX;
    table->minY = path->minY;
    table->maxX = path->maxX;
    table->maxY = path->maxY;
    table->edgeCount = int32_t(edgeRoom);

    FenceEdge* edges = FenceEdges(table);
    uint32_t stored = 0;
    PointCursor cursor = PathPoints(pdev, path);
    const StoredPoint* point = path->pointCount ? NextStoredPoint(&cursor) : nullptr;
    if (point) {
        int32_t px = PointX(*point);
        int32_t py = point->y;
        for (uint32_t i = 1; i < path->pointCount && stored < edgeRoom; ++i) {
            point = NextStoredPoint(&cursor);
            if (!point) break;
            int32_t x = PointX(*point);
            int32_t y = point->y;
            if (y != py) {
                // An edge drawn upwards is turned round: from (10,50) to (10,20) becomes {10, 20,
                // 10, 50}. Horizontal edges are skipped, as they have no single crossing with a
                // row.
                edges[stored++] = py < y ? FenceEdge{px, py, x, y} : FenceEdge{x, y, px, py};
            }
            px = x;
            py = y;
        }
    }

    // Only now, since the box and the points were read through the path.
    FreePath(path);
    // Replaces the room reserved with the number of edges really stored.
    table->edgeCount = int32_t(stored);
    SortElements(edges, stored, sizeof(FenceEdge), EdgeOrder);

    // The block stays locked, which keeps the stored table address valid. These fields are set
    // last, so an earlier failure leaves the record without a fence.
    pdev->vectors.fenceHandle = handle;
    pdev->vectors.fenceTable = table;
    pdev->vectors.fenceBuilt = 1;
    return 1;
}
