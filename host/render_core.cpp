// The rendering service table, physical colours and objects, pixels and object enumeration.
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/memory.h"
#include "host/render.h"
#include "host/render_internal.h"

namespace render {

namespace {

// Weighs red, green and blue 5, 9 and 2 sixteenths, red being the low byte. The weights add up to
// 16, so white stays exactly 255; pure green gives 143 and pure red 79.
int GreyOf(uint32_t rgb) {
    return int((5 * (rgb & 0xFF) + 9 * ((rgb >> 8) & 0xFF) + 2 * ((rgb >> 16) & 0xFF)) >> 4);
}

// Nearest pixel of a logical colour: pens, text and single pixels are never dithered.
int NearestPixel(uint32_t rgb) {
    return GreyOf(rgb & 0xFFFFFF) >= 128 ? 1 : 0;
}

// Ordered dither thresholds of solid brushes: a cell turns white when grey >= 4 * value + 2, so
// grey 0 is all black, 255 all white and 128 half of each.
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Hatch lines, 1 where the line is: rows 0 to 7, most significant bit leftmost.
constexpr uint8_t kHatch[6][8] = {
    {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // HS_HORIZONTAL
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},  // HS_VERTICAL
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // HS_FDIAGONAL
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // HS_BDIAGONAL
    {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},  // HS_CROSS
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // HS_DIAGCROSS
};

// A null `out` is answered with the size before `in` is looked at, so a size query needs no
// logical pen. The record is built in a local and copied at the end, which leaves the caller's
// area untouched when the pen is refused.
int16_t RealizePen(const LOGPEN* in, PhysPen* out) {
    if (!out) return int16_t(sizeof(PhysPen));
    if (!in || in->lopnStyle > PS_INSIDEFRAME) return 0;
    PhysPen p{};
    p.signature = kPhysPenSignature;
    p.style = in->lopnStyle == PS_INSIDEFRAME ? PS_SOLID : in->lopnStyle;
    // Widening before abs matters for -32768, whose magnitude does not fit 16 bits: it becomes
    // 32768 and is then capped at 32767.
    p.width = int16_t(std::min(std::abs(int32_t(in->lopnWidth.x)), 0x7FFF));
    p.pixel = uint8_t(NearestPixel(in->lopnColor));
    p.color = in->lopnColor;
    std::memcpy(out, &p, sizeof p);
    return 1;
}

// The 8 x 8 top-left pixels of a pattern bitmap held in a global block, tiled when smaller.
bool ReadPatternBitmap(uint16_t handle, uint8_t pattern[8]) {
    // The block must hold at least a whole header before any field of it is read.
    if (GlobalSize(handle) < sizeof(BITMAP)) return false;
    auto* bm = static_cast<const BITMAP*>(GlobalLock(handle));
    if (!bm) return false;
    // ValidBitmap accepts bitmaps of zero width or height, which would make the remainders below
    // divide by zero. The result is kept in `ok` instead of returning here, so that the lock is
    // released on both outcomes.
    bool ok = ValidBitmap(bm) && bm->bmWidth > 0 && bm->bmHeight > 0;
    if (ok) {
        for (int y = 0; y < 8; ++y) {
            const uint8_t* row = BitmapRow(bm, y % bm->bmHeight);
            uint8_t bits = 0;
            // The first pixel ends up in bit 7, the leftmost. A bitmap four pixels wide holding
            // 1010 repeats to 10101010.
            for (int x = 0; x < 8; ++x) bits = uint8_t(bits << 1 | GetPixel(row, x % bm->bmWidth));
            pattern[y] = bits;
        }
    }
    GlobalUnlock(handle);
    return ok;
}

// Fills a local record by style and copies it out only on success. Solid brushes put the dither
// into `pattern` under a full mask, while hatched ones keep a flat `pattern` and put the lines
// into `mask`, so the gaps can be told from the brush's own pixels.
int16_t RealizeBrush(const LOGBRUSH* in, PhysBrush* out) {
    if (!out) return int16_t(sizeof(PhysBrush));
    if (!in) return 0;
    PhysBrush b{};
    b.signature = kPhysBrushSignature;
    b.style = in->lbStyle;
    b.color = in->lbColor;
    switch (in->lbStyle) {
        case BS_SOLID: {
            int grey = GreyOf(in->lbColor & 0xFFFFFF);
            for (int y = 0; y < 8; ++y) {
                uint8_t bits = 0;
                for (int x = 0; x < 8; ++x)
                    bits = uint8_t(bits << 1 | (grey >= 4 * kBayer[y][x] + 2));
                b.pattern[y] = bits;
                b.mask[y] = 0xFF;
            }
            break;
        }
        // Pattern and mask stay zero; the drawing code must go by the style, since a zero mask
        // alone would mean background everywhere.
        case BS_HOLLOW:
            break;
        case BS_HATCHED: {
            // This check must come before the hatch value indexes kHatch, which has six rows.
            if (in->lbHatch < HS_HORIZONTAL || in->lbHatch > HS_DIAGCROSS) return 0;
            b.hatch = in->lbHatch;
            // Hatch lines take the nearest pure pixel and are not dithered, as a dither would
            // break up lines one pixel wide.
            uint8_t fill = NearestPixel(in->lbColor) ? 0xFF : 0x00;
            for (int y = 0; y < 8; ++y) {
                b.pattern[y] = fill;
                b.mask[y] = kHatch[in->lbHatch][y];
            }
            break;
        }
        case BS_PATTERN:
            if (!ReadPatternBitmap(uint16_t(in->lbHatch), b.pattern)) return 0;
            // A pattern bitmap has no gaps: its black and white pixels both belong to the brush,
            // so the background colour never shows through.
            std::memset(b.mask, 0xFF, sizeof b.mask);
            break;
        default:
            return 0;
    }
    std::memcpy(out, &b, sizeof b);
    return 1;
}

// Dispatches on the object type; neither `dst` nor `textXform` is read. The caller must supply
// `in` and `out` of the types that `style` implies, because the casts cannot check them.
int16_t RealizeObject(BITMAP* dst, int16_t style, const void* in, void* out,
                      const void* textXform) {
    switch (style) {
        case OBJ_PEN:
            return RealizePen(static_cast<const LOGPEN*>(in), static_cast<PhysPen*>(out));
        case OBJ_BRUSH:
            return RealizeBrush(static_cast<const LOGBRUSH*>(in), static_cast<PhysBrush*>(out));
        case OBJ_FONT:
            return RealizeFont(static_cast<const LOGFONT*>(in), static_cast<PhysFont*>(out));
        case OBJ_PBITMAP:
            if (!out) return int16_t(sizeof(BITMAP));
            if (!ValidBitmap(static_cast<const BITMAP*>(in))) return 0;
            // Copies the header alone. The copy's bmBits still points at the original pixels,
            // which must therefore outlive it.
            std::memcpy(out, in, sizeof(BITMAP));
            return 1;
        // Physical objects own nothing, so deleting one has nothing to free.
        case -OBJ_PEN:
        case -OBJ_BRUSH:
        case -OBJ_FONT:
        case -OBJ_PBITMAP:
            return 1;
        default:
            return 0;
    }
}

// Reads or combines one pixel. The position is checked before the row address is computed, and the
// ROP2 before anything is written, so a refused call leaves the bitmap as it was.
uint32_t Pixel(BITMAP* dst, int16_t x, int16_t y, uint32_t physColor, const DRAWMODE* dm) {
    if (!ValidBitmap(dst) || x < 0 || y < 0 || x >= dst->bmWidth || y >= dst->bmHeight)
        return 0x80000000u;
    uint8_t* row = BitmapRow(dst, y);
    // Without a drawing mode this is a pure read, and `physColor` is ignored.
    if (!dm) return GetPixel(row, x) ? kPhysWhite : kPhysBlack;
    if (!ValidRop2(dm->Rop2)) return 0;
    PutPixel(row, x, Rop2(dm->Rop2, PhysicalPixel(physColor), GetPixel(row, x)));
    return 1;
}

// Converts in either direction, depending on whether there is a place for the physical colour.
// Pure red, with grey 79, stores kPhysBlack and answers 0. `dst` is not read.
uint32_t ColorInfo(BITMAP* dst, uint32_t color, uint32_t* physColor) {
    if (physColor) {
        int pixel = NearestPixel(color);
        *physColor = pixel ? kPhysWhite : kPhysBlack;
        return pixel ? 0x00FFFFFFu : 0;
    }
    // Here `color` is physical, so PhysicalPixel must decide: an indexed colour is judged by its
    // pixel bit, whatever RGB value lies in the low bytes.
    return PhysicalPixel(color) ? 0x00FFFFFFu : 0;
}

// Hands out objects that live on this function's stack, so a callback must copy what it wants to
// keep. A null callback answers 0 for every style.
int16_t EnumObj(BITMAP* dst, int16_t style, EnumObjCallback callback, void* clientData) {
    if (!callback) return 0;
    const uint32_t colours[2] = {RGB(0, 0, 0), RGB(255, 255, 255)};
    int16_t answer = 1;
    if (style == OBJ_PEN) {
        for (uint16_t s = PS_SOLID; s <= PS_DASHDOTDOT; ++s)
            for (uint32_t c : colours) {
                // Built afresh for each call, so a callback that writes to its pen does not affect
                // the next one offered.
                LOGPEN pen{s, {0, 0}, c};
                if ((answer = callback(&pen, clientData)) == 0) return 0;
            }
        return answer;
    }
    if (style == OBJ_BRUSH) {
        // Two solid, six hatched and one hollow brush fill the nine entries; the loop below offers
        // them in that order.
        LOGBRUSH brushes[9] = {{BS_SOLID, colours[0], 0}, {BS_SOLID, colours[1], 0}};
        for (int h = 0; h < 6; ++h) brushes[2 + h] = LOGBRUSH{BS_HATCHED, colours[0], int16_t(h)};
        brushes[8] = LOGBRUSH{BS_HOLLOW, colours[1], 0};
        for (LOGBRUSH& b : brushes)
            if ((answer = callback(&b, clientData)) == 0) return 0;
        return answer;
    }
    return 1;
}

// The entries are positional and must follow the member order of RenderServices. No two members
// have the same signature, so swapped entries do not compile.
const RenderServices kDefault{BitBlt,  Output,     Pixel,      RealizeObject, ColorInfo,
                              EnumObj, EnumDFonts, ExtTextOut, GetCharWidth};

}  // namespace

// Callers rely on this before BitmapRow and pixel access. An empty bitmap passes even with null
// bits, so a caller that needs pixels must also check the size or clip to it.
bool ValidBitmap(const BITMAP* bm) {
    if (!bm || bm->bmType != 0 || bm->bmPlanes != 1 || bm->bmBitsPixel != 1) return false;
    if (bm->bmWidth < 0 || bm->bmHeight < 0 || bm->bmWidthBytes < 0) return false;
    if (bm->bmWidth == 0 || bm->bmHeight == 0) return true;
    // A row must hold all its pixels: 17 pixels need at least 3 bytes. The product is taken in 32
    // bits, as eight times a large bmWidthBytes overflows 16.
    if (!bm->bmBits || int32_t(bm->bmWidthBytes) * 8 < bm->bmWidth) return false;
    // Rows of a segmented bitmap must fit their 64-KB piece.
    if (bm->bmScanSegment != 0 &&
        uint32_t(bm->bmScanSegment) * uint32_t(bm->bmWidthBytes) > kBitmapPieceBytes)
        return false;
    return true;
}

// Starting from the bitmap's own box keeps a clip rectangle that reaches outside from widening the
// drawable area.
Box ClipBox(const BITMAP* bm, const RECT* clip) {
    Box box = BitmapBox(bm);
    return clip ? Intersect(box, BoxOf(*clip)) : box;
}

// Brings spans into sorted, disjoint form in place; [5, 8), [0, 3), [3, 5) and [9, 9) become [0,
// 8). Overlaps have to go because ApplySpans would combine a shared pixel twice, and an XOR
// operation would then cancel itself.
void NormalizeSpans(Spans& s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](auto& p) { return p.second <= p.first; }),
            s.end());
    std::sort(s.begin(), s.end());
    size_t out = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // `out` counts the finished spans and never passes `i`, so writing them does not overwrite
        // unread ones. Touching spans are joined too.
        if (out > 0 && s[i].first <= s[out - 1].second)
            s[out - 1].second = std::max(s[out - 1].second, s[i].second);
        else
            s[out++] = s[i];
    }
    s.resize(out);
}

// Both lists must be sorted and disjoint, as NormalizeSpans leaves them. `cur` marks the start of
// what is not yet removed: [0, 10) minus [2, 4) and [6, 12) gives [0, 2) and [4, 6).
Spans SubtractSpans(const Spans& a, const Spans& b) {
    Spans out;
    size_t j = 0;
    for (auto [lo, hi] : a) {
        while (j < b.size() && b[j].second <= lo) ++j;
        // A separate index, because one span of `b` can reach into the next span of `a`: after [0,
        // 10), the span [6, 12) must still be there to cut [11, 15) down to [12, 15).
        size_t k = j;
        int32_t cur = lo;
        while (k < b.size() && b[k].first < hi) {
            if (b[k].first > cur) out.emplace_back(cur, b[k].first);
            cur = std::max(cur, b[k].second);
            ++k;
        }
        if (cur < hi) out.emplace_back(cur, hi);
    }
    return out;
}

// Does no clipping, so the row and the run must already lie inside the bitmap, for instance by way
// of ClipBox. An empty or reversed run draws nothing.
void ApplyRun(BITMAP* bm, int32_t y, int32_t x0, int32_t x1, const Ink& ink) {
    if (ink.rop2 == R2_NOP) return;
    uint8_t* row = BitmapRow(bm, y);
    for (int32_t x = x0; x < x1; ++x) {
        int p = ink.At(x, y);
        // A negative answer from the ink means that this pixel is left as it is, whatever the
        // ROP2.
        if (p < 0) continue;
        PutPixel(row, x, Rop2(ink.rop2, p, GetPixel(row, x)));
    }
}

void ApplySpans(BITMAP* bm, int32_t y, const Spans& spans, const Ink& ink) {
    for (auto [x0, x1] : spans) ApplyRun(bm, y, x0, x1, ink);
}

}  // namespace render

// The index flag takes precedence over the RGB value: 0x80FFFFFF draws black although its low
// bytes are white, while plain 0x00FFFFFF is judged by grey and draws white.
int PhysicalPixel(uint32_t physColor) {
    if (physColor & kPhysIndexed) return (physColor & kPhysWhiteBit) ? 1 : 0;
    return render::NearestPixel(physColor);
}

// Answers the built-in table even while Host().render points to another one.
const RenderServices& DefaultRender() {
    return render::kDefault;
}
// Looked up anew on each call, so a change of Host().render takes effect with the next service
// call. A table set there must stay alive and fill the members in use, because the wrappers call
// through them without a null check.
const RenderServices& Render() {
    return Host().render ? *Host().render : render::kDefault;
}

// Like the wrappers below, passes its arguments on unchanged and leaves checking them to the
// service.
int16_t DMBITBLT(BITMAP* dst, int16_t dstX, int16_t dstY, const BITMAP* src, int16_t srcX,
                 int16_t srcY, int16_t width, int16_t height, uint32_t rop, const PhysBrush* brush,
                 const DRAWMODE* drawMode) {
    return Render().bitblt(dst, dstX, dstY, src, srcX, srcY, width, height, rop, brush, drawMode);
}
int16_t DMOUTPUT(BITMAP* dst, int16_t style, int16_t count, const POINT* points, const PhysPen* pen,
                 const PhysBrush* brush, const DRAWMODE* drawMode, const RECT* clip) {
    return Render().output(dst, style, count, points, pen, brush, drawMode, clip);
}
uint32_t DMPIXEL(BITMAP* dst, int16_t x, int16_t y, uint32_t physColor, const DRAWMODE* drawMode) {
    return Render().pixel(dst, x, y, physColor, drawMode);
}
int16_t DMREALIZEOBJECT(BITMAP* dst, int16_t style, const void* in, void* out,
                        const void* textXform) {
    return Render().realize_object(dst, style, in, out, textXform);
}
uint32_t DMCOLORINFO(BITMAP* dst, uint32_t color, uint32_t* physColor) {
    return Render().color_info(dst, color, physColor);
}
int16_t DMENUMOBJ(BITMAP* dst, int16_t style, EnumObjCallback callback, void* clientData) {
    return Render().enum_obj(dst, style, callback, clientData);
}
int16_t DMENUMDFONTS(void* dst, const char* faceName, EnumFontsCallback callback,
                     void* clientData) {
    return Render().enum_dfonts(dst, faceName, callback, clientData);
}
uint32_t DMEXTTEXTOUT(BITMAP* dst, int16_t x, int16_t y, const RECT* clip, const char* str,
                      int16_t count, const PhysFont* font, const DRAWMODE* drawMode,
                      const void* textXform, const int16_t* charWidths, const RECT* opaqueRect,
                      uint16_t options) {
    return Render().ext_text_out(dst, x, y, clip, str, count, font, drawMode, textXform, charWidths,
                                 opaqueRect, options);
}
// Has no table entry of its own; going through DMEXTTEXTOUT means that a replaced ext_text_out
// serves this call as well.
uint32_t DMSTRBLT(BITMAP* dst, int16_t x, int16_t y, const RECT* clip, const char* str,
                  int16_t count, const PhysFont* font, const DRAWMODE* drawMode,
                  const void* textXform) {
    return DMEXTTEXTOUT(dst, x, y, clip, str, count, font, drawMode, textXform, nullptr, nullptr,
                        0);
}
int16_t DMGETCHARWIDTH(BITMAP* dst, int16_t* widths, uint16_t first, uint16_t last,
                       const PhysFont* font, const DRAWMODE* drawMode, const void* fontXform) {
    return Render().get_char_width(dst, widths, first, last, font, drawMode, fontXform);
}
