/*
 * Builds, reads and tears down the vector store kept in the device record. InitVectorStore must
 * run first, since appending a block or queueing a segment follows the list heads it sets. A path
 * is made by NewVectorPath, which notes where its points will begin, and StorePathPoints must then
 * fill it before another path adds points to the shared block list. The path afterwards hangs in
 * the tree or waits behind a vertical link, and PathPoints with NextStoredPoint reads its points
 * back. ReleaseVectorStore frees the records and leaves the store ready for use again.
 */
#include "vector/store.h"

#include "driver/pdevice.h"
#include "host/memory.h"
#include "vector/order.h"

// ---- Lists -------------------------------------------------------------------------------------

ListNode* ListInit(ListNode* node) {
    node->next = node;
    node->prev = node;
    return node;
}

bool ListIsEmpty(const ListNode* head) {
    return head->next == head && head->prev == head;
}

// Passing the head's prev as `after` appends at the tail, which is how blocks, children and queued
// links keep their order.
ListNode* ListInsertAfter(ListNode* node, ListNode* after) {
    node->prev = after;
    node->next = after->next;
    // The old successor is reached through after->next, so it must be patched before that link is
    // overwritten.
    after->next->prev = node;
    after->next = node;
    return node;
}

ListNode* ListRemove(ListNode* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    return ListInit(node);
}

// ---- Trees -------------------------------------------------------------------------------------

void TreeAddFirstChild(TreeNode* parent, TreeNode* node) {
    node->parent = parent;
    ListInsertAfter(&node->link, &parent->children);
}

void TreeAppendChild(TreeNode* parent, TreeNode* node) {
    node->parent = parent;
    ListInsertAfter(&node->link, parent->children.prev);
}

void TreeInsertAfter(TreeNode* parent, TreeNode* after, TreeNode* node) {
    if (!after) {
        TreeAddFirstChild(parent, node);
        return;
    }
    node->parent = parent;
    ListInsertAfter(&node->link, &after->link);
}

TreeNode* TreePrevSibling(TreeNode* node) {
    if (!node || !node->parent) return nullptr;
    ListNode* prev = node->link.prev;
    // The list is circular and its head lies inside the parent, so reaching the head means the
    // end; it must not be cast to a node.
    return prev == &node->parent->children ? nullptr : NodeOf(prev);
}

TreeNode* TreeFirstChild(TreeNode* node) {
    return ListIsEmpty(&node->children) ? nullptr : NodeOf(node->children.next);
}

TreeNode* TreeNextSibling(TreeNode* node) {
    if (!node->parent) return nullptr;
    ListNode* next = node->link.next;
    return next == &node->parent->children ? nullptr : NodeOf(next);
}

// Both walks climb back through the parent links instead of recursing, so a document of deeply
// nested outlines cannot exhaust the stack.
int32_t TreeFind(TreeNode* start, TreeCallback callback, int32_t depth, void* context) {
    // With start holding A and B, and A holding A1, the calls are start at depth 0, A at 1, A1 at
    // 2, B at 1.
    TreeNode* node = start;
    for (;;) {
        if (int32_t answer = callback(node, depth, context)) return answer;
        if (TreeNode* child = TreeFirstChild(node)) {
            node = child;
            ++depth;
            continue;
        }
        for (;;) {
            // Tested before looking for a sibling, so the walk never leaves the subtree of start.
            if (node == start) return 0;
            if (TreeNode* next = TreeNextSibling(node)) {
                node = next;
                break;
            }
            node = node->parent;
            --depth;
        }
    }
}

int32_t TreeWalkPostOrder(TreeNode* start, TreeCallback callback, int32_t depth, void* context) {
    TreeNode* node = start;
    for (;;) {
        // Goes down to the first leaf. For start holding A and B, and A holding A1, the order is
        // A1, A, B, start.
        while (TreeNode* child = TreeFirstChild(node)) {
            node = child;
            ++depth;
        }
        for (;;) {
            if (node == start) return callback(node, depth, context);
            // Everything needed to go on is read before the callback may free the node.
            TreeNode* parent = node->parent;
            ListNode* next = node->link.next;
            if (int32_t answer = callback(node, depth, context)) return answer;
            // Only the address is compared, so the freed node is not read. When no sibling is
            // left, the parent is handled next without descending again, as its children are done.
            if (next != &parent->children) {
                node = NodeOf(next);
                break;
            }
            node = parent;
            --depth;
        }
    }
}

// ---- Records -----------------------------------------------------------------------------------

namespace {

// A zero-filled record locked for its life; null (and nothing left allocated) when no memory.
template <typename Record>
Record* NewRecord() {
    uint16_t handle = GlobalAlloc(GHND, sizeof(Record));
    if (!handle) return nullptr;
    auto* record = static_cast<Record*>(GlobalLock(handle));
    if (!record) {
        GlobalFree(handle);
        return nullptr;
    }
    record->handle = handle;
    return record;
}

template <typename Record>
void FreeRecord(Record* record) {
    // The handle lives inside the record, so it is copied out before the memory is unlocked and
    // freed.
    uint16_t handle = record->handle;
    GlobalUnlock(handle);
    GlobalFree(handle);
}

// The cast relies on link being the first member of PointBlock. The block returned may be full, so
// callers check its count.
PointBlock* LastBlock(VectorStore& store) {
    return ListIsEmpty(&store.blocks) ? nullptr : reinterpret_cast<PointBlock*>(store.blocks.prev);
}

}  // namespace

// Overwrites the links without freeing anything, so records still held must be released first. The
// root's null parent is what later keeps FreePath from freeing it.
void InitVectorStore(PDEVICE* pdev) {
    VectorStore& store = pdev->vectors.store;
    ListInit(&store.blocks);
    ListInit(&store.root.link);
    store.root.parent = nullptr;
    ListInit(&store.root.children);
    store.lastX = -1;
    store.lastY = -1;
    ListInit(&store.verticals);
    store.markPending = 0;
}

void ReleaseVectorStore(PDEVICE* pdev) {
    VectorStore& store = pdev->vectors.store;
    if (store.blocks.next) {  // a record never set up has null links
        // Blocks are freed without being unlinked; the head stays stale until InitVectorStore
        // resets it at the end.
        for (ListNode* node = store.blocks.next; node != &store.blocks;) {
            ListNode* next = node->next;
            FreeRecord(reinterpret_cast<PointBlock*>(node));
            node = next;
        }
    }
    if (store.root.children.next && !ListIsEmpty(&store.root.children))
        TreeWalkPostOrder(&store.root, FreePathNode, 0, nullptr);
    // Segments queued by a document that never reached ENDDOC: their paths are in no tree.
    if (store.verticals.next) {
        for (ListNode* node = store.verticals.next; node != &store.verticals;) {
            ListNode* next = node->next;
            auto* link = reinterpret_cast<VerticalLink*>(node);
            if (link->path && !link->path->node.parent) FreeUnplacedPath(link->path);
            FreeVerticalLink(link);
            node = next;
        }
    }
    if (pdev->vectors.fenceHandle) {
        GlobalUnlock(pdev->vectors.fenceHandle);
        GlobalFree(pdev->vectors.fenceHandle);
    }
    // InitVectorStore does not clear these two fields; zeroing them here keeps a second release
    // from freeing the table twice.
    pdev->vectors.fenceHandle = 0;
    pdev->vectors.fenceTable = nullptr;
    InitVectorStore(pdev);
}

int NewPointBlock(PDEVICE* pdev) {
    auto* block = NewRecord<PointBlock>();
    if (!block) return 0;
    block->count = 0;
    ListInsertAfter(&block->link, pdev->vectors.store.blocks.prev);
    return 1;
}

VectorPath* NewVectorPath(PDEVICE* pdev, const POINT* points, uint16_t count) {
    VectorStore& store = pdev->vectors.store;
    // The last block is full only after a block could not be added; the path must start in a block
    // with room, so try again now.
    PointBlock* last = LastBlock(store);
    if (last && last->count >= kPointsPerBlock) {
        if (!NewPointBlock(pdev)) return nullptr;
        last = LastBlock(store);
    }
    auto* path = NewRecord<VectorPath>();
    if (!path) return nullptr;
    ListInit(&path->node.link);
    path->node.parent = nullptr;
    ListInit(&path->node.children);
    path->firstBlock = last;
    // With 2040 points in the last block, the path starts at index 2040; 20 points then fill 2040
    // to 2047 and 0 to 11 of the next block.
    path->firstIndex = last ? last->count : 0;
    // The box starts inside out, so a first point such as (100, 200) becomes both its minimum and
    // its maximum.
    path->minX = 32767;
    path->minY = 32767;
    path->maxX = -32767;
    path->maxY = -32767;
    path->pointCount = 0;
    // Compares the host's coordinates before x is clamped: ends at x -5 and -9 do not close an
    // outline, though both are stored as 0. A single point counts as closed.
    path->closed = (points && count > 0 && points[0].x == points[count - 1].x &&
                    points[0].y == points[count - 1].y)
                       ? 1
                       : 0;
    return path;
}

void WidenPathBox(VectorPath* path, int16_t x, int16_t y) {
    if (x < path->minX) path->minX = x;
    if (y < path->minY) path->minY = y;
    if (x > path->maxX) path->maxX = x;
    if (y > path->maxY) path->maxY = y;
}

uint32_t StorePathPoints(PDEVICE* pdev, VectorPath* path, const POINT* points, uint16_t count) {
    bool firstIsMinusOne = count > 0 && points[0].x == -1 && points[0].y == -1;
    // Forgets the previous path's last point: if that path ended at (100, 50) and this one starts
    // there, the point is still stored.
    pdev->vectors.store.lastX = firstIsMinusOne ? -2 : -1;
    pdev->vectors.store.lastY = firstIsMinusOne ? -2 : -1;
    uint32_t stored = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (!AddPathPoint(pdev, points[i], i == 0)) continue;
        ++stored;
        ++path->pointCount;
        // Uses the point as stored, so the box matches the clamped x rather than the host's value.
        WidenPathBox(path, pdev->vectors.store.lastX, pdev->vectors.store.lastY);
    }
    // Such a path already has firstIndex 0, which is right because its points begin the first
    // block.
    if (!path->firstBlock && !ListIsEmpty(&pdev->vectors.store.blocks))
        path->firstBlock = reinterpret_cast<PointBlock*>(pdev->vectors.store.blocks.next);
    return stored;
}

int AddPathPoint(PDEVICE* pdev, POINT point, int first) {
    VectorStore& store = pdev->vectors.store;
    // The x field has 15 bits; an outline running off the page to the left keeps to its edge.
    int16_t x = point.x < 0 ? 0 : point.x;
    int16_t y = point.y;
    // Compared after clamping, so (-5, 7) followed by (-3, 7) is stored once, as (0, 7).
    if (x == store.lastX && y == store.lastY) {
        if (first) store.markPending = 1;
        return 0;
    }
    PointBlock* block = LastBlock(store);
    if (!block || block->count >= kPointsPerBlock) {
        // No room and no memory: drop the point rather than write past the block.
        if (!NewPointBlock(pdev)) {
            if (first) store.markPending = 1;
            return 0;
        }
        block = LastBlock(store);
    }
    // Set only once there is room, so a dropped point does not make the next one look like a
    // repeat.
    store.lastX = x;
    store.lastY = y;
    StoredPoint& slot = block->points[block->count];
    slot.x = uint16_t(x);
    // Clamping leaves bit 15 free for the mark: x 100 is 0x0064 and becomes 0x8064 at the start of
    // a path.
    if (first || store.markPending) slot.x |= kPenUpMark;
    slot.y = y;
    store.markPending = 0;
    // Adding the next block as soon as this one fills lets a following path begin at index 0 of a
    // block with room.
    if (++block->count == kPointsPerBlock) NewPointBlock(pdev);  // a failure is retried above
    return 1;
}

VerticalLink* QueueVertical(PDEVICE* pdev, VectorPath* path) {
    auto* link = NewRecord<VerticalLink>();
    if (!link) return nullptr;
    link->path = path;
    ListInsertAfter(&link->link, pdev->vectors.store.verticals.prev);
    return link;
}

// Children are neither freed nor moved, so they must be gone first; otherwise their parent
// pointers would refer to freed memory. The post-order walk ensures this.
void FreePath(VectorPath* path) {
    if (!path->node.parent) return;
    ListRemove(&path->node.link);
    FreeRecord(path);
}

void FreeUnplacedPath(VectorPath* path) {
    if (path->node.parent) {
        FreePath(path);
        return;
    }
    FreeRecord(path);
}

// The root is a bare TreeNode, not a VectorPath; the cast works for it because FreePath reads only
// the parent before returning.
int32_t FreePathNode(TreeNode* node, int32_t, void*) {
    FreePath(PathOf(node));
    return 0;
}

void FreeVerticalLink(VerticalLink* link) {
    ListRemove(&link->link);
    FreeRecord(link);
}

// ---- Reading points ----------------------------------------------------------------------------

PointCursor PathPoints(PDEVICE* pdev, const VectorPath* path) {
    return PointCursor{&pdev->vectors.store.blocks, path->firstBlock, path->firstIndex};
}

StoredPoint* NextStoredPoint(PointCursor* cursor) {
    for (;;) {
        PointBlock* block = cursor->block;
        // The last block's next link is the list head, which has no count or points, so it is
        // recognised before either is read.
        if (!block || reinterpret_cast<const ListNode*>(block) == cursor->head) return nullptr;
        if (cursor->index < block->count) return &block->points[cursor->index++];
        // Index 2048 in a full block moves on to index 0 of the next, and an empty block is passed
        // over. Once on the head the cursor stays there, even if points are added later.
        cursor->block = reinterpret_cast<PointBlock*>(block->link.next);
        cursor->index = 0;
    }
}
