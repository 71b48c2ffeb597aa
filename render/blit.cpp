// BITBLT, PIXEL and the entry points with fixed answers.
#include "driver/band.h"
#include "driver/entry_points.h"
#include "driver/pdevice.h"
#include "host/render.h"
#include "host/system.h"
#include "render/brush.h"
#include "render/spans.h"
#include "render/target.h"

namespace {

// Saturates instead of wrapping: 32000 + 1000 gives 32767, where a plain cast would give -32536
// and turn the rectangle inside out.
int16_t ClampCoord(int32_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return int16_t(v);
}

}  // namespace

// A memory bitmap goes straight to the host. For the device, the rectangle is clipped to the
// current band, then filled row by row from a recorded brush pattern or passed to the host with
// the band bitmap as target.
STAMPQRX_EXPORT int16_t BITBLT(void* dest, int16_t dstX, int16_t dstY, const BITMAP* src,
                               int16_t srcX, int16_t srcY, int16_t width, int16_t height,
                               uint32_t rop, const PhysBrush* brush, const DRAWMODE* drawMode) {
    if (!dest) return 0;
    if (!IsDevice(dest))
        return DMBITBLT(static_cast<BITMAP*>(dest), dstX, dstY, src, srcX, srcY, width, height, rop,
                        brush, drawMode);
    auto* pdev = static_cast<PDEVICE*>(dest);
    const uint8_t* pattern = LookupBrushPattern(pdev, brush);

    RECT wanted{dstX, dstY, ClampCoord(int32_t(dstX) + width), ClampCoord(int32_t(dstY) + height)};
    RECT visible;
    // Nothing to draw in this band counts as success; 0 is kept for a missing target.
    if (!IntersectRect(&visible, &wanted, &pdev->bandRect)) return 1;
    BITMAP* band = BandTarget(pdev);
    if (!band) return 0;

    // The source origin moves by what clipping cut off: with dstY 90 and a band starting at 100,
    // srcY grows by 10.
    srcX = int16_t(srcX + (visible.left - dstX));
    srcY = int16_t(srcY + (visible.top - dstY));
    int16_t x = visible.left, y = visible.top;
    int16_t w = int16_t(visible.right - visible.left), h = int16_t(visible.bottom - visible.top);
    PointToBand(pdev, &x, &y);

    int16_t rop2 = PatternRop2(rop);
    if (pattern && rop2) {
        // Only Rop2 is set; the caller's drawMode plays no part in a pattern fill.
        DRAWMODE mode{};
        mode.Rop2 = rop2;
        for (int32_t row = y; row < int32_t(y) + h; ++row) {
            // The first point carries the row, the second the start and end columns: x 5 and w 3
            // give 5 and 8.
            const POINT spans[2] = {{0, int16_t(row)}, {x, int16_t(x + w)}};
            FillSpans(pdev, 2, spans, pattern, &mode);
        }
        return 1;
    }
    return DMBITBLT(band, x, y, src, srcX, srcY, w, h, rop, brush, drawMode);
}

STAMPQRX_EXPORT uint32_t PIXEL(void* dest, int16_t x, int16_t y, uint32_t physColor,
                               const DRAWMODE* drawMode) {
    if (!dest) return 0x80000000u;
    uint32_t answer;
    if (!IsDevice(dest)) {
        answer = DMPIXEL(static_cast<BITMAP*>(dest), x, y, physColor, drawMode);
    } else {
        auto* pdev = static_cast<PDEVICE*>(dest);
        // Page row 130 in a band starting at 100 is row 30; rows outside the band are refused
        // before the bitmap is requested.
        int32_t row = int32_t(y) - pdev->bandRect.top;
        if (row < 0 || row >= pdev->bandHeight) return 0x80000000u;
        BITMAP* band = BandTarget(pdev);
        if (!band) return 0x80000000u;
        answer = DMPIXEL(band, x, int16_t(row), physColor, drawMode);
    }
    // Keeps the low word and sign-extends it: 0xFFFF becomes 0xFFFFFFFF.
    return uint32_t(int32_t(int16_t(answer & 0xFFFF)));
}

// The band is never scanned.
STAMPQRX_EXPORT int16_t SCANLR(void* dest, int16_t x, int16_t y, uint32_t color, int16_t style) {
    return -1;
}

// The host draws borders itself.
STAMPQRX_EXPORT int16_t FASTBORDER(const RECT* rect, int16_t hBorder, int16_t vBorder, uint32_t rop,
                                   void* dest, const PhysBrush* brush, const DRAWMODE* drawMode,
                                   const RECT* clip) {
    return 0;
}

STAMPQRX_EXPORT int16_t SETATTRIBUTE(void* dest, int16_t state, int16_t index, int16_t attribute) {
    return 0;
}

// Answers 0 whatever the command, leaving bitmap and bits untouched.
STAMPQRX_EXPORT int16_t DEVICEBITMAP(void* dest, int16_t command, BITMAP* bitmap, void* bits) {
    return 0;
}
