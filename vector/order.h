// Ordering of captured outlines: the path tree nested by box containment, and the fence taken out
// of it as an edge table for the raster rows.
#pragma once
#include <cstdint>

#include "vector/store_types.h"

struct PDEVICE;

// One non-horizontal edge of the fence, its end with the smaller y first (y1 < y2).
struct FenceEdge {
    int32_t x1, y1, x2, y2;
};

// One global block: this header, then edgeCount FenceEdges (see FenceEdges), sorted by y1.
struct FenceTable {
    int32_t minX, minY, maxX, maxY;  // the fence's box
    int32_t edgeCount;
};
static_assert(sizeof(FenceTable) == 20);
static_assert(sizeof(FenceEdge) == 16);

inline FenceEdge* FenceEdges(FenceTable* table) {
    return reinterpret_cast<FenceEdge*>(table + 1);
}
inline const FenceEdge* FenceEdges(const FenceTable* table) {
    return reinterpret_cast<const FenceEdge*>(table + 1);
}

// Comparisons with two element references; a positive answer places the first after the second.
using ElementOrder = int (*)(const void* a, const void* b);
int BoxContainment(const void* a,
                   const void* b);                // VectorPath: -1 a within b, 1 b within a, else 0
int BoxWithin(const void* a, const void* b);      // VectorPath: -1 a within b, else 1
int BoxOrder(const void* a, const void* b);       // VectorPath: min y, min x, max y, max x
int EdgeOrder(const void* a, const void* b);      // FenceEdge: by y1 (never 0)
int CrossingOrder(const void* a, const void* b);  // int32_t: ascending (never 0)

// In-place sort of `count` elements of `size` bytes. Safe with orders that never answer 0 (such as
// EdgeOrder and CrossingOrder), which std::sort is not.
void SortElements(void* base, uint32_t count, uint32_t size, ElementOrder order);

// Places a path into the subtree of `parent` (the store's root for new paths); answers 1.
int InsertPath(TreeNode* parent, VectorPath* path);

// ENDDOC: inserts every queued vertical segment into the tree, in queue order, and frees the links.
void FlushVerticals(PDEVICE* pdev);

// NEXTBAND while the fence-built flag is 0: takes the first closed path (pre-order) out of the tree
// and turns it into the FenceTable. 1 when built, 0 when there is no closed path or no memory.
int BuildFence(PDEVICE* pdev);
