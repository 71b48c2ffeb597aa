#include "vector/capture.h"

#include <cstring>

#include "driver/band.h"
#include "driver/entry_points.h"
#include "driver/pdevice.h"
#include "host/memory.h"
#include "host/render.h"
#include "render/brush.h"
#include "render/spans.h"
#include "render/target.h"
#include "vector/order.h"
#include "vector/store.h"

namespace {

constexpr uint16_t kFirstScratchPoints = 128;
constexpr uint16_t kArcPoints = 5;  // corners, then start and end, and one spare

// The point after a path's first stored point; null when the path stored fewer
// than two.
StoredPoint* SecondPoint(PDEVICE* pdev, VectorPath* path) {
    if (path->pointCount < 2) return nullptr;
    PointCursor c = PathPoints(pdev, path);
    if (!NextStoredPoint(&c)) return nullptr;
    return NextStoredPoint(&c);
}

// The band call: the primitive drawn into the band bitmap by the host's
// service.
int16_t DrawInBand(PDEVICE* pdev, int16_t style, int16_t count, const POINT* points,
                   const PhysPen* pen, const PhysBrush* brush, const DRAWMODE* mode,
                   const RECT* clip) {
    BITMAP* band = BandTarget(pdev);
    if (!band) return 0;  // no band memory: nothing can be drawn
    return DMOUTPUT(band, style, count, points, pen, brush, mode, clip);
}

// The clip rectangle in band coordinates, as a copy: the host's rectangle is
// left as it is, since the host hands the same rectangle to every band. Null
// stays null.
const RECT* BandClip(PDEVICE* pdev, const RECT* clip, RECT* copy) {
    if (!clip) return nullptr;
    *copy = *clip;
    ClipRectToBand(pdev, copy);
    return copy;
}

int16_t CapturePolyline(PDEVICE* pdev, const POINT* points, uint16_t count) {
    // In the raster-only job the host is told to draw the line as well.
    const int16_t done = pdev->jobType == 0 ? -1 : 1;
    if (count == 0) return done;
    // Drawn again in every later band: only the band where it starts captures it.
    for (uint16_t i = 0; i < count; ++i)
        if (points[i].y < pdev->bandRect.top) return done;

    bool vertical = count == 2 && points[0].x == points[1].x;
    if (vertical) {
        StoredPoint* second = nullptr;
        if (VerticalLink* link = FindVerticalEnd(pdev, points[0], &second)) {
            ExtendVertical(link->path, second, points[1]);
            return done;
        }
    }

    VectorPath* path = NewVectorPath(pdev, points, count);
    if (!path) return -1;
    if (StorePathPoints(pdev, path, points, count) == 0) {  // no PointBlock could be had
        FreeUnplacedPath(path);
        return -1;
    }

    if (vertical) {
        if (!QueueVertical(pdev, path)) {  // its points stay in the blocks, unused
            FreeUnplacedPath(path);
            return -1;
        }
    } else {
        InsertPath(&pdev->vectors.store.root, path);
    }
    return done;
}

int16_t OutputScanlines(PDEVICE* pdev, uint16_t count, const POINT* points, const PhysPen* pen,
                        const PhysBrush* brush, const uint8_t* pattern, const DRAWMODE* mode,
                        const RECT* clip) {
    if (pdev->jobType == 1 || count == 0) return -1;
    POINT* copy = GetScratchPoints(pdev, count);
    if (!copy) return -1;
    int32_t row = int32_t(points[0].y) - pdev->bandRect.top;
    if (row < 0 || row >= pdev->bandHeight) return 0;
    copy[0] = points[0];
    copy[0].y = int16_t(row);
    const int16_t left = pdev->bandRect.left, right = pdev->bandRect.right;
    for (uint16_t i = 1; i < count; ++i) {
        int16_t x0 = points[i].x, x1 = points[i].y;
        // The run's start stays on a column of the band; its end is exclusive, so a
        // run that reaches past the right edge still covers the band's last column.
        if (x0 < left) x0 = left;
        if (x0 > right - 1) x0 = int16_t(right - 1);
        if (x1 < left) x1 = left;
        if (x1 > right) x1 = right;
        copy[i].x = x0;
        copy[i].y = x1;
    }
    RECT clipCopy;
    const RECT* bandClip = BandClip(pdev, clip, &clipCopy);
    if (pattern) {
        FillSpans(pdev, count, copy, pattern, mode);
        return 0;
    }
    return DrawInBand(pdev, OS_SCANLINES, int16_t(count), copy, pen, brush, mode, bandClip);
}

}  // namespace

POINT* GetScratchPoints(PDEVICE* pdev, uint16_t count) {
    if (count > kMaxScratchPoints) return nullptr;
    if (pdev->vectors.scratchCapacity == 0) {
        uint16_t h = GlobalAlloc(GPTR, kFirstScratchPoints * sizeof(POINT));
        if (!h) return nullptr;
        auto* p = static_cast<POINT*>(GlobalLock(h));
        if (!p) {
            GlobalFree(h);
            return nullptr;
        }
        pdev->vectors.scratchHandle = h;
        pdev->vectors.scratchPoints = p;
        pdev->vectors.scratchCapacity = kFirstScratchPoints;
    }
    if (count > pdev->vectors.scratchCapacity) {
        GlobalUnlock(pdev->vectors.scratchHandle);
        uint16_t h =
            GlobalReAlloc(pdev->vectors.scratchHandle, uint32_t(count) * sizeof(POINT), GHND);
        if (h) pdev->vectors.scratchHandle = h;
        auto* p = static_cast<POINT*>(GlobalLock(pdev->vectors.scratchHandle));
        pdev->vectors.scratchPoints = p;
        if (!p) {  // the block is gone from reach: start again next time
            GlobalFree(pdev->vectors.scratchHandle);
            pdev->vectors.scratchHandle = 0;
            pdev->vectors.scratchCapacity = 0;
            return nullptr;
        }
        if (!h) return nullptr;  // the old buffer and capacity stay
        pdev->vectors.scratchCapacity = count;
    }
    return pdev->vectors.scratchPoints;
}

void ReleaseScratchPoints(PDEVICE* pdev) {
    if (pdev->vectors.scratchHandle) {
        GlobalUnlock(pdev->vectors.scratchHandle);
        GlobalFree(pdev->vectors.scratchHandle);
    }
    pdev->vectors.scratchHandle = 0;
    pdev->vectors.scratchPoints = nullptr;
    pdev->vectors.scratchCapacity = 0;
}

VerticalLink* FindVerticalEnd(PDEVICE* pdev, POINT end, StoredPoint** second) {
    VerticalLink* found = nullptr;
    ListNode* head = &pdev->vectors.store.verticals;
    for (ListNode* n = head->next; n != head; n = n->next) {
        auto* link = reinterpret_cast<VerticalLink*>(n);
        StoredPoint* p = SecondPoint(pdev, link->path);
        if (p && PointX(*p) == end.x && p->y == end.y) {
            found = link;
            *second = p;
        }
    }
    return found;
}

void ExtendVertical(VectorPath* path, StoredPoint* second, POINT to) {
    // Stored as the store stores it: x in 15 bits, never negative, no pen-up
    // mark.
    second->x = uint16_t(to.x < 0 ? 0 : to.x) & uint16_t(~kPenUpMark);
    second->y = to.y;
    WidenPathBox(path, PointX(*second), second->y);
}

STAMPQRX_EXPORT int16_t OUTPUT(void* dest, int16_t style, int16_t count, const POINT* points,
                               const PhysPen* pen, const PhysBrush* brush, const DRAWMODE* mode,
                               const RECT* clip) {
    if (!dest) return -1;
    if (!IsDevice(dest))
        return DMOUTPUT(static_cast<BITMAP*>(dest), style, count, points, pen, brush, mode, clip);
    auto* pdev = static_cast<PDEVICE*>(dest);
    const uint8_t* pattern = LookupBrushPattern(pdev, brush);
    uint16_t n = uint16_t(count);
    if (count < 0 || (n > 0 && !points)) return -1;

    switch (style) {
        case OS_ARC:
        case OS_PIE:
        case OS_CHORD: {
            if (n > kArcPoints) return -1;
            POINT own[kArcPoints] = {};
            if (n) std::memcpy(own, points, n * sizeof(POINT));
            for (int i = 0; i < 4; ++i) PointToBand(pdev, &own[i].x, &own[i].y);
            RECT clipCopy;
            const RECT* bandClip = BandClip(pdev, clip, &clipCopy);
            return DrawInBand(pdev, style, count, own, pen, brush, mode, bandClip);
        }
        case OS_ELLIPSE:
        case OS_WINDPOLYGON:
        case OS_ALTPOLYGON:
        case OS_CIRCLE: {
            POINT* copy = GetScratchPoints(pdev, n);
            if (!copy) return -1;  // declined: the host draws it by other means
            for (uint16_t i = 0; i < n; ++i) {
                copy[i] = points[i];
                PointToBand(pdev, &copy[i].x, &copy[i].y);
            }
            RECT clipCopy;
            const RECT* bandClip = BandClip(pdev, clip, &clipCopy);
            return DrawInBand(pdev, style, count, copy, pen, brush, mode, bandClip);
        }
        case OS_BEGINNSCAN:
        case OS_ENDNSCAN:
            if (pdev->jobType == 1) return -1;
            return DrawInBand(pdev, style, count, nullptr, pen, brush, mode, clip);
        case OS_SCANLINES:
            return OutputScanlines(pdev, n, points, pen, brush, pattern, mode, clip);
        case OS_RECTANGLE: {
            if (n < 2) return -1;
            const POINT& a = points[0];
            const POINT& b = points[1];
            const POINT outline[5] = {{a.x, a.y}, {b.x, a.y}, {b.x, b.y}, {a.x, b.y}, {a.x, a.y}};
            return CapturePolyline(pdev, outline, 5);
        }
        case OS_POLYLINE:
            return CapturePolyline(pdev, points, n);
        default:
            return -1;
    }
}
