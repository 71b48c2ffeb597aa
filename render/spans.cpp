/*
 * Fills horizontal spans of one band row with a 16 x 16 pattern, 16 pixels at a time. The raster
 * operation is worked out bitwise on whole words, and masks protect the pixels beside a span in
 * its first and last word. Before touching the row, the filler tries the operation on all-zero and
 * all-one destinations to see whether it can skip the row or store words without reading them. A
 * separate lookup turns pattern-only ternary operations into the binary codes the filler takes.
 */
#include "render/spans.h"

#include "driver/pdevice.h"
#include "host/bitmap.h"

namespace {

constexpr int16_t kRopNop = 11;

// The 16 binary raster operations over pattern P and destination D: bit (2P + D) of code - 1 is the
// result.
inline uint16_t Combine(int16_t rop2, uint16_t p, uint16_t d) {
    // Code 13 gives t = 12, so the last two terms join to p itself, a plain copy; code 7 gives t =
    // 6, which is p XOR d.
    unsigned t = unsigned(rop2 - 1);
    uint16_t r = 0;
    if (t & 1) r |= uint16_t(~p & ~d);
    if (t & 2) r |= uint16_t(~p & d);
    if (t & 4) r |= uint16_t(p & ~d);
    if (t & 8) r |= uint16_t(p & d);
    return r;
}

// The first byte is the high one, so the leftmost pixel is bit 15 and the masks work on pixels in
// reading order, whatever the processor's byte order.
inline uint16_t LoadWord(const uint8_t* w) {
    return uint16_t(w[0] << 8 | w[1]);
}
inline void StoreWord(uint8_t* w, uint16_t v) {
    w[0] = uint8_t(v >> 8);
    w[1] = uint8_t(v);
}

}  // namespace

// Index 0x5A is pattern XOR destination and becomes 7. The indexes 0x00, 0x55, 0xAA and 0xFF use
// no pattern and answer 0 too.
int16_t PatternRop2(uint32_t rop3) {
    switch (rop3 >> 16) {
        case 0x05:
            return 2;
        case 0x0A:
            return 3;
        case 0x0F:
            return 4;
        case 0x50:
            return 5;
        case 0x5A:
            return 7;
        case 0x5F:
            return 8;
        case 0xA0:
            return 9;
        case 0xA5:
            return 10;
        case 0xAF:
            return 12;
        case 0xF0:
            return 13;
        case 0xF5:
            return 14;
        case 0xFA:
            return 15;
        default:
            return 0;
    }
}

void FillSpans(PDEVICE* pdev, uint16_t count, const POINT* spans, const uint8_t* pattern,
               const DRAWMODE* mode) {
    if (!pdev || count < 2 || !spans || !pattern || !mode) return;
    int16_t rop2 = mode->Rop2;
    if (rop2 == kRopNop || rop2 < 1 || rop2 > 16) return;
    const BITMAP& bm = pdev->band;
    int32_t y = spans[0].y;
    if (!bm.bmBits || y < 0 || y >= bm.bmHeight || y >= pdev->bandHeight) return;
    // Only whole 16-bit words of the row are addressed.
    int32_t width = bm.bmWidth;
    // A row of 10 bytes holds 5 words, so the width is cut to at most 80 pixels.
    if (width > (uint16_t(bm.bmWidthBytes) >> 1) * 16)
        width = (uint16_t(bm.bmWidthBytes) >> 1) * 16;
    uint8_t* row = BitmapRow(&bm, y);
    // The pattern has two bytes per row and repeats every 16 rows: y = 18 uses row 2, bytes 4 and
    // 5. Words start at multiples of 16 pixels, so no horizontal shift is needed.
    uint16_t p = LoadWord(pattern + 2 * (y & 15));

    // The result over an all-white and an all-black destination tells whether the row changes at
    // all, and whether whole words can simply be stored.
    uint16_t onZero = Combine(rop2, p, 0), onOne = Combine(rop2, p, 0xFFFF);
    if (onZero == 0 && onOne == 0xFFFF) return;
    bool needsDest = onZero != onOne;

    for (uint16_t i = 1; i < count; ++i) {
        int32_t x0 = spans[i].x, x1 = spans[i].y;
        if (x0 < 0) x0 = 0;
        if (x1 > width) x1 = width;
        if (x1 <= x0) continue;
        // The end is exclusive, hence x1 - 1. A span from 5 to 20 covers words 0 and 1 with masks
        // 0x07FF and 0xF000; a span within one word gets both cuts on the same mask.
        int32_t firstWord = x0 >> 4, lastWord = (x1 - 1) >> 4;
        for (int32_t k = firstWord; k <= lastWord; ++k) {
            uint16_t mask = 0xFFFF;
            if (k == firstWord) mask &= uint16_t(0xFFFF >> (x0 & 15));
            if (k == lastWord) mask &= uint16_t(0xFFFF << (15 - ((x1 - 1) & 15)));
            uint8_t* w = row + 2 * k;
            if (mask == 0xFFFF && !needsDest) {
                StoreWord(w, onZero);
                continue;
            }
            uint16_t d = LoadWord(w);
            uint16_t r = Combine(rop2, p, d);
            StoreWord(w, uint16_t((d & ~mask) | (r & mask)));
        }
    }
}
