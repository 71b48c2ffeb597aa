// DMBITBLT: the 256 ternary raster operations over pattern, source and destination.
#include <vector>

#include "host/render_internal.h"

namespace render {

int16_t BitBlt(BITMAP* dst, int16_t dstX, int16_t dstY, const BITMAP* src, int16_t srcX,
               int16_t srcY, int16_t width, int16_t height, uint32_t rop, const PhysBrush* brush,
               const DRAWMODE* drawMode) {
    if (!ValidBitmap(dst)) return 0;
    const int index = RopIndex(rop);
    const bool usesPattern = Rop3UsesPattern(index);
    const bool usesSource = Rop3UsesSource(index);
    if (usesSource && !ValidBitmap(src)) return 0;
    if (usesPattern) {
        if (!ValidBrush(brush)) return 0;
        if (brush->style == BS_HOLLOW) return 1;  // a hollow brush paints nothing
    }
    if (width <= 0 || height <= 0) return 1;

    Box box{dstX, dstY, int32_t(dstX) + width, int32_t(dstY) + height};
    box = Intersect(box, BitmapBox(dst));
    // Destination pixels without a source pixel are left alone.
    const int32_t shiftX = int32_t(srcX) - dstX, shiftY = int32_t(srcY) - dstY;
    if (usesSource)
        box = Intersect(box, Box{-shiftX, -shiftY, src->bmWidth - shiftX, src->bmHeight - shiftY});
    if (box.empty()) return 1;

    const int32_t w = box.right - box.left, h = box.bottom - box.top;
    // The source is read whole before anything is written, so that it may overlap the destination.
    std::vector<uint8_t> source;
    if (usesSource) {
        source.resize(size_t(w) * size_t(h));
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = BitmapRow(src, box.top + y + shiftY);
            for (int32_t x = 0; x < w; ++x)
                source[size_t(y) * w + x] = uint8_t(GetPixel(row, box.left + x + shiftX));
        }
    }
    // BITBLT always paints a brush's gaps with the background colour.
    const int background = BackgroundPixel(drawMode);
    for (int32_t y = 0; y < h; ++y) {
        const int32_t dy = box.top + y;
        uint8_t* row = BitmapRow(dst, dy);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t dx = box.left + x;
            const int p = usesPattern ? BrushPixel(brush, dx, dy, background) : 0;
            const int s = usesSource ? source[size_t(y) * w + x] : 0;
            PutPixel(row, dx, Rop3(index, p, s, GetPixel(row, dx)));
        }
    }
    return 1;
}

}  // namespace render
