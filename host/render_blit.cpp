// DMBITBLT: the 256 ternary raster operations over pattern, source and destination.
#include <array>
#include <cstring>
#include <utility>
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

// The ternary operation `I` over eight pixels of each: the minterms of its truth table, resolved
// at compile time, so that each operation is a few bit operations.
template <int I>
uint8_t Combine(uint8_t p, uint8_t s, uint8_t d) {
    uint8_t out = 0;
    [&]<int... K>(std::integer_sequence<int, K...>) {
        ((out |= (I >> K) & 1 ? uint8_t((K & 4 ? p : ~p) & (K & 2 ? s : ~s) & (K & 1 ? d : ~d))
                              : uint8_t(0)),
         ...);
    }
    (std::make_integer_sequence<int, 8>{});
    return out;
}

using CombineFn = uint8_t (*)(uint8_t, uint8_t, uint8_t);
template <int... I>
constexpr std::array<CombineFn, 256> MakeCombines(std::integer_sequence<int, I...>) {
    return {&Combine<I>...};
}
constexpr std::array<CombineFn, 256> kCombine =
    MakeCombines(std::make_integer_sequence<int, 256>{});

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
    // Eight pixels at a time: the operation's truth table applied to whole bytes of pattern,
    // source and destination, the same as pixel by pixel.
    const CombineFn combine = kCombine[index];
    const int32_t j0 = box.left >> 3, j1 = (box.right - 1) >> 3;
    uint8_t table[256];
    uint8_t tablePattern = 0;
    bool haveTable = false, constant = false;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t dy = box.top + y;
        uint8_t* row = BitmapRow(dst, dy);
        const uint8_t* srow = nullptr;
        int32_t offset = 0;              // source pixel of destination pixel x: x + offset of srow
        int32_t sFirst = 0, sLast = -1;  // the source bytes that may be read
        if (usesSource) {
            if (copy.empty()) {
                srow = BitmapRow(src, dy + shiftY);
                offset = shiftX;
            } else {
                srow = copy.data() + copyRow * size_t(y);
                offset = -box.left;
            }
            sFirst = (box.left + offset) >> 3;
            sLast = (box.right - 1 + offset) >> 3;
        }
        auto sourceByte = [&](int32_t x) {  // the 8 source pixels of destination x .. x + 7
            const int32_t q = x + offset;
            const int32_t b = q >> 3, shift = q & 7;
            auto at = [&](int32_t i) { return i >= sFirst && i <= sLast ? srow[i] : uint8_t(0); };
            return uint8_t((at(b) << shift) | (shift ? at(b + 1) >> (8 - shift) : 0));
        };
        uint8_t pattern = 0;
        if (usesPattern) {
            const int r = dy & 7;
            const uint8_t m = uint8_t(brush->mask[r]);
            pattern = uint8_t((brush->pattern[r] & m) | (background ? ~m : 0));
        }
        if (!usesSource) {
            // Only the destination varies along the row: one table for the row's pattern.
            if (!haveTable || pattern != tablePattern) {
                constant = true;
                for (int d = 0; d < 256; ++d) {
                    table[d] = combine(pattern, 0, uint8_t(d));
                    constant = constant && table[d] == table[0];
                }
                tablePattern = pattern;
                haveTable = true;
            }
            if (constant && j1 - j0 > 1) {  // WHITENESS, BLACKNESS, PATCOPY: whole bytes at once
                const uint8_t head = uint8_t(0xFF >> (box.left & 7));
                const uint8_t tail = uint8_t(0xFF << (7 - ((box.right - 1) & 7)));
                row[j0] = uint8_t((row[j0] & ~head) | (table[0] & head));
                std::memset(row + j0 + 1, table[0], size_t(j1 - j0 - 1));
                row[j1] = uint8_t((row[j1] & ~tail) | (table[0] & tail));
                continue;
            }
            for (int32_t j = j0; j <= j1; ++j) {
                uint8_t mask = 0xFF;
                if (j == j0) mask &= uint8_t(0xFF >> (box.left & 7));
                if (j == j1) mask &= uint8_t(0xFF << (7 - ((box.right - 1) & 7)));
                const uint8_t d = row[j];
                row[j] = uint8_t((d & ~mask) | (table[d] & mask));
            }
            continue;
        }
        for (int32_t j = j0; j <= j1; ++j) {
            uint8_t mask = 0xFF;
            if (j == j0) mask &= uint8_t(0xFF >> (box.left & 7));
            if (j == j1) mask &= uint8_t(0xFF << (7 - ((box.right - 1) & 7)));
            const uint8_t s = usesSource ? sourceByte(j * 8) : 0;
            const uint8_t d = row[j];
            row[j] = uint8_t((d & ~mask) | (combine(pattern, s, d) & mask));
        }
    }
    return 1;
}

}  // namespace render
