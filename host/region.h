// Clip regions as the host keeps them: for each row, the sorted, disjoint spans of pixels inside
// the region. Drawing calls take one rectangle, so a region reaches a device as the rectangles of
// its bands (rows with the same spans merged), one call per rectangle; fills made of spans are cut
// row by row.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "host/types.h"

using RegionSpans = std::vector<std::pair<int32_t, int32_t>>;  // [first, second) pixels

// Scan-converts closed subpaths (pixel centres inside, by the winding or alternate rule) over the
// rows and columns of `area`, calling `row` for every row with spans.
void ScanPolygons(const std::vector<std::vector<POINT>>& subpaths, bool winding, const RECT& area,
                  const std::function<void(int32_t y, const RegionSpans& spans)>& row);

// Keeps the parts of `spans` that lie in `limit` (both sorted and disjoint).
RegionSpans IntersectSpans(const RegionSpans& spans, const RegionSpans& limit);

class ClipRegion {
  public:
    ClipRegion() = default;
    static ClipRegion FromPolygons(const std::vector<std::vector<POINT>>& subpaths, bool winding);
    static ClipRegion FromRect(const RECT& rect);

    bool empty() const { return rows_.empty(); }
    // Right and bottom exclusive; all zero for an empty region.
    RECT bounds() const { return bounds_; }
    // The spans of row y (none outside the region).
    const RegionSpans& Row(int32_t y) const;
    // The region within `within` as rectangles, top to bottom.
    std::vector<RECT> Rectangles(const RECT& within) const;

  private:
    int32_t top_ = 0;
    std::vector<RegionSpans> rows_;
    RECT bounds_{0, 0, 0, 0};
};
