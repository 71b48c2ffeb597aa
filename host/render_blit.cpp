// DMBITBLT: the 256 ternary raster operations over pattern, source and destination.
#include <vector>

#include "host/render_internal.h"

namespace render {

namespace {

// The bytes a bitmap's rows occupy.
std::pair<const uint8_t*, const uint8_t*> StorageOf(const BITMAP* bm) {
    if (bm->bmHeight == 0 || bm->bmWidth == 0) return {bm->bmBits, bm->bmBits};
    const uint8_t* last = BitmapRow(bm, bm->bmHeight - 1) + uint16_t(bm->bmWidthBytes);
    return {bm->bmBits, last};
}

bool SharesStorage(const BITMAP* a, const BITMAP* b) {
    const auto [a0, a1] = StorageOf(a);
    const auto [b0, b1] = StorageOf(b);
    auto at = [](const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); };
    return at(a0) < at(b1) && at(b0) < at(a1);
}

}  // namespace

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
    // A source sharing storage with the destination is copied first, so that they may overlap.
    std::vector<uint8_t> copy;
    const size_t copyRow = (size_t(w) + 7) / 8;
    if (usesSource && SharesStorage(src, dst)) {
        copy.assign(copyRow * size_t(h), 0);
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = BitmapRow(src, box.top + y + shiftY);
            uint8_t* out = copy.data() + copyRow * size_t(y);
            for (int32_t x = 0; x < w; ++x)
                if (GetPixel(row, box.left + x + shiftX)) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    // BITBLT always paints a brush's gaps with the background colour.
    const int background = BackgroundPixel(drawMode);
    for (int32_t y = 0; y < h; ++y) {
        const int32_t dy = box.top + y;
        uint8_t* row = BitmapRow(dst, dy);
        const uint8_t* srow = nullptr;
        int32_t sx0 = 0;
        if (usesSource) {
            if (copy.empty()) {
                srow = BitmapRow(src, dy + shiftY);
                sx0 = box.left + shiftX;
            } else {
                srow = copy.data() + copyRow * size_t(y);
            }
        }
        for (int32_t x = 0; x < w; ++x) {
            const int32_t dx = box.left + x;
            const int p = usesPattern ? BrushPixel(brush, dx, dy, background) : 0;
            const int s = srow ? GetPixel(srow, sx0 + x) : 0;
            PutPixel(row, dx, Rop3(index, p, s, GetPixel(row, dx)));
        }
    }
    return 1;
}

}  // namespace render
