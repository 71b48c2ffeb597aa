// OUTPUT: polylines and rectangles become captured outlines; filled shapes and scanlines are drawn
// into the band.
#pragma once
#include <cstdint>

#include "host/types.h"
#include "vector/store_types.h"

struct PDEVICE;

// Most points the scratch buffer holds: its byte size is a 16-bit quantity.
constexpr uint16_t kMaxScratchPoints = 16383;

// The scratch buffer with room for at least `count` points, or null (no memory, or more than
// kMaxScratchPoints). A failed growth keeps the old buffer and capacity.
POINT* GetScratchPoints(PDEVICE* pdev, uint16_t count);
// ENDDOC: frees the scratch buffer; capacity, handle and address become 0.
void ReleaseScratchPoints(PDEVICE* pdev);

// The queued vertical segment (last in queue order) whose second stored point is `end`; null when
// none. `*second` receives that stored point.
VerticalLink* FindVerticalEnd(PDEVICE* pdev, POINT end, StoredPoint** second);
// Moves a queued segment's second point to `to` and widens its box; the point count stays 2.
void ExtendVertical(VectorPath* path, StoredPoint* second, POINT to);
