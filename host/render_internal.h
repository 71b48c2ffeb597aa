// Shared pieces of the rendering services: bitmap access, raster operations, brushes and spans.
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/render.h"

namespace render {

// An integer box, right and bottom exclusive.
struct Box {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

inline Box Intersect(const Box& a, const Box& b) {
    Box r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
    if (r.empty()) return Box{};
    return r;
}
inline Box BoxOf(const RECT& r) {
    return Box{r.left, r.top, r.right, r.bottom};
}

// A monochrome memory bitmap whose rows all lie within its storage as the header describes it.
bool ValidBitmap(const BITMAP* bm);
inline Box BitmapBox(const BITMAP* bm) {
    return Box{0, 0, bm->bmWidth, bm->bmHeight};
}
// The bitmap's box, cut by the clip rectangle when there is one.
Box ClipBox(const BITMAP* bm, const RECT* clip);

inline int GetPixel(const uint8_t* row, int32_t x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
inline void PutPixel(uint8_t* row, int32_t x, int v) {
    uint8_t bit = uint8_t(0x80 >> (x & 7));
    if (v)
        row[x >> 3] |= bit;
    else
        row[x >> 3] &= uint8_t(~bit);
}

// Binary raster operation `code` (1 to 16) over pen pixel p and destination pixel d.
inline int Rop2(int code, int p, int d) {
    return ((code - 1) >> ((p << 1) | d)) & 1;
}
// Ternary raster operation index over pattern, source and destination pixels.
inline int Rop3(int index, int p, int s, int d) {
    return (index >> ((p << 2) | (s << 1) | d)) & 1;
}
inline bool Rop3UsesPattern(int index) {
    return ((index >> 4) ^ index) & 0x0F;
}
inline bool Rop3UsesSource(int index) {
    return ((index >> 2) ^ index) & 0x33;
}

inline bool ValidPen(const PhysPen* p) {
    return p && p->signature == kPhysPenSignature;
}
inline bool ValidBrush(const PhysBrush* b) {
    return b && b->signature == kPhysBrushSignature;
}
inline bool ValidFont(const PhysFont* f) {
    return f && f->signature == kPhysFontSignature;
}

// Drawing-mode fields with the defaults of a null drawing mode.
inline int Rop2Of(const DRAWMODE* dm) {
    return dm ? dm->Rop2 : R2_COPYPEN;
}
inline bool ValidRop2(int code) {
    return code >= R2_BLACK && code <= R2_WHITE;
}
inline int BackgroundPixel(const DRAWMODE* dm) {
    return dm ? PhysicalPixel(dm->bkColor) : 1;
}
inline bool Opaque(const DRAWMODE* dm) {
    return !dm || dm->bkMode != TRANSPARENT;
}

// What a brush puts at (x, y): the pixel, or -1 for "leave the destination" (a transparent gap).
inline int BrushPixel(const PhysBrush* b, int32_t x, int32_t y, int background) {
    int bit = 7 - (x & 7);
    int row = y & 7;
    if ((b->mask[row] >> bit) & 1) return (b->pattern[row] >> bit) & 1;
    return background;
}

// Sorted, merged pixel intervals [first, second) of one row.
using Spans = std::vector<std::pair<int32_t, int32_t>>;
void NormalizeSpans(Spans& s);
Spans SubtractSpans(const Spans& a, const Spans& b);  // both normalized

// The pixel source of a drawing operation: a pen's flat pixel, or a brush.
struct Ink {
    const PhysBrush* brush = nullptr;  // null: the flat pixel
    int pixel = 0;
    int background = 1;  // for the brush's gaps; -1 leaves them alone
    int rop2 = R2_COPYPEN;
    int At(int32_t x, int32_t y) const {
        return brush ? BrushPixel(brush, x, y, background) : pixel;
    }
};

// Combines `ink` into pixels [x0, x1) of `row` (already clipped).
void ApplyRun(BITMAP* bm, int32_t y, int32_t x0, int32_t x1, const Ink& ink);
void ApplySpans(BITMAP* bm, int32_t y, const Spans& spans, const Ink& ink);

// Implemented by the text services.
int16_t RealizeFont(const LOGFONT* in, PhysFont* out);
uint32_t ExtTextOut(BITMAP* dst, int16_t x, int16_t y, const RECT* clip, const char* str,
                    int16_t count, const PhysFont* font, const DRAWMODE* drawMode,
                    const void* textXform, const int16_t* charWidths, const RECT* opaqueRect,
                    uint16_t options);
int16_t GetCharWidth(BITMAP* dst, int16_t* widths, uint16_t first, uint16_t last,
                     const PhysFont* font, const DRAWMODE* drawMode, const void* fontXform);
int16_t EnumDFonts(void* dst, const char* faceName, EnumFontsCallback callback, void* clientData);

// Implemented by the blit and output services.
int16_t BitBlt(BITMAP* dst, int16_t dstX, int16_t dstY, const BITMAP* src, int16_t srcX,
               int16_t srcY, int16_t width, int16_t height, uint32_t rop, const PhysBrush* brush,
               const DRAWMODE* drawMode);
int16_t Output(BITMAP* dst, int16_t style, int16_t count, const POINT* points, const PhysPen* pen,
               const PhysBrush* brush, const DRAWMODE* drawMode, const RECT* clip);
// Output with `fast` false takes the plain per-pixel paths only: the reference for the fast ones.
int16_t DrawOutput(BITMAP* dst, int16_t style, int16_t count, const POINT* points,
                   const PhysPen* pen, const PhysBrush* brush, const DRAWMODE* drawMode,
                   const RECT* clip, bool fast);

}  // namespace render
