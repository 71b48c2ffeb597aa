/*
 * Turns closed polygon outlines into pixel spans row by row, keeps them as a clip region and cuts
 * that region back into rectangles. FromPolygons measures the vertical extent of the points, takes
 * the covered rows from ScanPolygons and stores their spans by distance from the top row; FromRect
 * fills the same structure directly. Rectangles trims each row through IntersectSpans before
 * growing its bands. The steps rely on spans being sorted, disjoint and half-open, which
 * ScanPolygons ensures by sorting crossings and merging spans that touch.
 */
#include "host/region.h"

#include <algorithm>
#include <climits>
#include <cmath>

// Walks the rows with a list of active edges, which join at their upper end and leave at their
// lower one. Rows reach `emit` from top to bottom, and the span vector is reused for the next row,
// so a callback that keeps spans must copy them.
void ScanPolygons(const std::vector<std::vector<POINT>>& subpaths, bool winding, const RECT& area,
                  const std::function<void(int32_t, const RegionSpans&)>& emit) {
    struct Edge {
        double x0, y0, x1, y1;
        int dir;
    };
    std::vector<Edge> edges;
    for (const auto& path : subpaths)
        for (size_t i = 0; i < path.size(); ++i) {
            const POINT a = path[i];
            const POINT b = path[(i + 1) % path.size()];
            // A horizontal edge never crosses a row centre, and dropping it keeps y1 - y0 above
            // zero for the division below.
            if (a.y == b.y) continue;
            if (a.y < b.y)
                edges.push_back({double(a.x), double(a.y), double(b.x), double(b.y), 1});
            else
                edges.push_back({double(b.x), double(b.y), double(a.x), double(a.y), -1});
        }
    if (edges.empty()) return;
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
    const int32_t left = area.left, right = area.right;
    std::vector<std::pair<double, int>> crossings;
    RegionSpans spans;
    size_t next = 0;
    std::vector<const Edge*> active;
    for (int32_t row = area.top; row < area.bottom; ++row) {
        double yc = row + 0.5;
        while (next < edges.size() && edges[next].y0 <= yc) active.push_back(&edges[next++]);
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [&](const Edge* ed) { return ed->y1 <= yc; }),
                     active.end());
        crossings.clear();
        for (const Edge* ed : active)
            if (ed->y0 <= yc && yc < ed->y1)
                crossings.emplace_back(
                    ed->x0 + (yc - ed->y0) * (ed->x1 - ed->x0) / (ed->y1 - ed->y0), ed->dir);
        if (crossings.size() < 2) continue;
        std::sort(crossings.begin(), crossings.end());
        spans.clear();
        int count = 0;
        for (size_t i = 0; i + 1 < crossings.size(); ++i) {
            // For two nested squares drawn in the same direction the winding count runs 1, 2, 1,
            // so the inner one stays filled; the alternate rule leaves it as a hole.
            count += winding ? crossings[i].second : 1;
            bool inside = winding ? count != 0 : (count & 1) != 0;
            if (!inside) continue;
            // A pixel belongs to the span when its centre is at or right of the left crossing and
            // strictly left of the right one: crossings at 1.5 and 4.5 give [1, 4), so shapes
            // sharing an edge do not share pixels.
            int32_t x0 = std::max<int32_t>(left, int32_t(std::ceil(crossings[i].first - 0.5)));
            int32_t x1 = std::min<int32_t>(right, int32_t(std::ceil(crossings[i + 1].first - 0.5)));
            if (x1 <= x0) continue;
            if (!spans.empty() && spans.back().second >= x0)
                spans.back().second = std::max(spans.back().second, x1);
            else
                spans.emplace_back(x0, x1);
        }
        if (!spans.empty()) emit(row, spans);
    }
}

RegionSpans IntersectSpans(const RegionSpans& a, const RegionSpans& b) {
    RegionSpans out;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Of the two spans compared, the one that ends first can meet nothing further, so it is
        // passed: [0, 10) against [2, 4) and [8, 12) gives [2, 4) and [8, 10).
        int32_t lo = std::max(a[i].first, b[j].first), hi = std::min(a[i].second, b[j].second);
        if (lo < hi) out.emplace_back(lo, hi);
        if (a[i].second < b[j].second)
            ++i;
        else
            ++j;
    }
    return out;
}

ClipRegion ClipRegion::FromPolygons(const std::vector<std::vector<POINT>>& subpaths, bool winding) {
    ClipRegion region;
    int32_t top = INT_MAX, bottom = INT_MIN;
    for (const auto& path : subpaths)
        for (const POINT p : path) {
            top = std::min<int32_t>(top, p.y);
            bottom = std::max<int32_t>(bottom, p.y);
        }
    // Still inverted when there were no points at all.
    if (top > bottom) return region;
    RECT all{-32768, int16_t(top), 32767, int16_t(bottom)};
    int32_t first = INT_MAX;
    int32_t minX = INT_MAX, maxX = INT_MIN, last = 0;
    std::vector<std::pair<int32_t, RegionSpans>> rows;
    ScanPolygons(subpaths, winding, all, [&](int32_t y, const RegionSpans& spans) {
        rows.emplace_back(y, spans);
        first = std::min(first, y);
        last = y;
        minX = std::min(minX, spans.front().first);
        maxX = std::max(maxX, spans.back().second);
    });
    if (rows.empty()) return region;
    region.top_ = first;
    // Rows without spans inside the extent stay as empty vectors: covered rows 3, 4 and 7 make
    // five entries, the third and fourth empty.
    region.rows_.resize(size_t(last - first + 1));
    for (auto& [y, spans] : rows) region.rows_[size_t(y - first)] = std::move(spans);
    region.bounds_ = RECT{int16_t(minX), int16_t(first), int16_t(maxX), int16_t(last + 1)};
    return region;
}

ClipRegion ClipRegion::FromRect(const RECT& r) {
    ClipRegion region;
    if (r.right <= r.left || r.bottom <= r.top) return region;
    region.top_ = r.top;
    region.rows_.assign(size_t(r.bottom - r.top), RegionSpans{{r.left, r.right}});
    region.bounds_ = r;
    return region;
}

// The reference points into the region or to a shared empty row, so it must not outlive the
// region.
const RegionSpans& ClipRegion::Row(int32_t y) const {
    static const RegionSpans kNone;
    if (y < top_ || y >= top_ + int32_t(rows_.size())) return kNone;
    return rows_[size_t(y - top_)];
}

std::vector<RECT> ClipRegion::Rectangles(const RECT& within) const {
    std::vector<RECT> out;
    const int32_t left = within.left, right = within.right;
    int32_t y0 = std::max<int32_t>(within.top, top_);
    int32_t y1 = std::min<int32_t>(within.bottom, top_ + int32_t(rows_.size()));
    RegionSpans previous;
    size_t band = 0;  // first rectangle of the band being grown
    for (int32_t y = y0; y < y1; ++y) {
        RegionSpans spans = IntersectSpans(Row(y), RegionSpans{{left, right}});
        // Equal rows only push down the bottoms of the current band: rows 2 and 3 both holding [1,
        // 5) give one rectangle from (1, 2) to (5, 4). An empty row ends the band.
        if (y > y0 && spans == previous && !spans.empty()) {
            for (size_t i = band; i < out.size(); ++i) out[i].bottom = int16_t(y + 1);
            continue;
        }
        band = out.size();
        for (const auto& s : spans)
            out.push_back(RECT{int16_t(s.first), int16_t(y), int16_t(s.second), int16_t(y + 1)});
        previous = std::move(spans);
    }
    return out;
}
