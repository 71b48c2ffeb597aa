// Host fonts and text: outline faces rasterised one bit deep at the size the logical font asks.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/render_internal.h"

namespace render {

namespace {

// The em size in pixels when the logical font gives a height of zero.
constexpr int kDefaultEm = 16;
// The upper bound for both em dimensions, which also keeps them within the int16_t fields of
// PhysFont.
constexpr int kMaxEm = 8192;

// The position in `files` is a style number: bit 0 is bold, bit 1 is italic. RealizeFont and
// EnumDFonts build it that way, so the order must stay.
struct Family {
    const char* name;
    uint8_t pitchAndFamily;
    const char* files[4];  // regular, bold, italic, bold italic
};
// The row order is fixed: FamilyOf answers 0, 1 or 2 as an index into this table, and a stored
// face index divided by 4 gives the row.
constexpr Family kFamilies[3] = {
    {"DejaVu Sans",
     VARIABLE_PITCH | FF_SWISS,
     {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
      "DejaVuSans-BoldOblique.ttf"}},
    {"DejaVu Serif",
     VARIABLE_PITCH | FF_ROMAN,
     {"DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf",
      "DejaVuSerif-BoldItalic.ttf"}},
    {"DejaVu Sans Mono",
     FIXED_PITCH | FF_MODERN,
     {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf",
      "DejaVuSansMono-BoldOblique.ttf"}},
};

std::string FontDir() {
    const char* dir = std::getenv("STAMPQRX_FONTDIR");
    return dir && *dir ? dir : "/usr/share/fonts/truetype/dejavu";
}

FT_Library Library() {
    // Initialised once, on first use. A failure is kept as null, so later calls don't try again
    // and LoadFace then answers null.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return lib;
}

// Faces stay open for the life of the process, keyed by path; a path that failed is not retried.
FT_Face LoadFace(const std::string& path) {
    static std::map<std::string, FT_Face> faces;
    auto it = faces.find(path);
    if (it != faces.end()) return it->second;
    FT_Face face = nullptr;
    // The tests run in this order so that the face is examined only after it opened. A face
    // without outlines has been opened by then and must be closed again.
    if (!Library() || FT_New_Face(Library(), path.c_str(), 0, &face) != 0 ||
        !FT_IS_SCALABLE(face)) {
        if (face) FT_Done_Face(face);
        face = nullptr;
    }
    faces[path] = face;
    return face;
}

// The index packs family and style: 7 is family 7 / 4 = 1 with style 7 % 4 = 3, the bold italic
// serif. Three families of four styles make 12 the first invalid value.
FT_Face FaceOf(uint16_t index) {
    if (index >= 12) return nullptr;
    return LoadFace(FontDir() + "/" + kFamilies[index / 4].files[index % 4]);
}

// The face of a physical font at its size, or null.
FT_Face Use(const PhysFont* font) {
    FT_Face face = FaceOf(font->face);
    // The pixel size is state of the shared cached face, and several physical fonts can use the
    // same face. So each measuring or drawing call must come through here before it loads glyphs.
    if (!face || FT_Set_Pixel_Sizes(face, FT_UInt(font->emWidth), FT_UInt(font->emHeight)) != 0)
        return nullptr;
    return face;
}

// Only the haystack is lowered, so the needle must be given in lower case.
bool Contains(const char* haystack, const char* needle) {
    std::string h(haystack), n(needle);
    for (char& c : h) c = char(std::tolower(uint8_t(c)));
    return h.find(n) != std::string::npos;
}

int FamilyOf(const LOGFONT* lf) {
    // One byte longer than the field and zeroed, so the name is terminated even when it fills
    // lfFaceName completely.
    char name[kLfFaceSize + 1] = {};
    std::memcpy(name, lf->lfFaceName, kLfFaceSize);
    // The order of the tests decides names that match several. "DejaVu Sans Mono" must be caught
    // here before "sans" is tried, and "MS Sans Serif" must reach "sans" before "serif".
    if (Contains(name, "mono") || Contains(name, "courier") || Contains(name, "fixed")) return 2;
    if (Contains(name, "sans") || Contains(name, "helv") || Contains(name, "arial") ||
        Contains(name, "swiss"))
        return 0;
    if (Contains(name, "serif") || Contains(name, "times") || Contains(name, "roman")) return 1;
    // The pitch and family bits count only when the name told nothing; sans is the last resort.
    if ((lf->lfPitchAndFamily & 0x03) == FIXED_PITCH || (lf->lfPitchAndFamily & 0xF0) == FF_MODERN)
        return 2;
    if ((lf->lfPitchAndFamily & 0xF0) == FF_ROMAN) return 1;
    return 0;
}

// Converts font design units to pixels, rounded to nearest: 1901 units at em 16 with 2048 units
// per em give 14.85, so 15. The product is formed in double, where it cannot overflow an int.
int Scale(int32_t units, int32_t em, int32_t upm) {
    return int(std::lround(double(units) * em / upm));
}

// The host's character set, the Latin-1 extension with its own 0x80-0x9F, to Unicode.
uint32_t Unicode(uint8_t c) {
    static constexpr uint16_t k80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    return (c >= 0x80 && c < 0xA0) ? k80[c - 0x80] : c;
}

// Measuring and drawing share these flags, so that both get the same monochrome hinting and the
// same advances.
constexpr FT_Int32 kLoadFlags = FT_LOAD_TARGET_MONO;

int Advance(FT_Face face, uint8_t c) {
    if (FT_Load_Char(face, Unicode(c), kLoadFlags) != 0) return 0;
    // FreeType gives the advance in 1/64 pixel; adding 32 before the shift rounds to nearest. 610
    // (9.53 pixels) becomes 642 >> 6 = 10.
    return int((face->glyph->advance.x + 32) >> 6);
}

// Packs the width into the low word and the height into the high word: 120 by 19 gives 0x00130078.
// A negative width, possible with negative spacing, becomes 0.
uint32_t Extent(int64_t width, int height) {
    return uint32_t(std::clamp<int64_t>(width, 0, 0xFFFF)) |
           (uint32_t(std::clamp(height, 0, 0xFFFF)) << 16);
}

// The bottom row is exclusive, so a box with no height draws nothing. Callers here pass boxes
// already cut to the clip.
void FillBox(BITMAP* dst, const Box& b, int pixel) {
    Ink ink{nullptr, pixel, 1, R2_COPYPEN};
    for (int32_t y = b.top; y < b.bottom; ++y) ApplyRun(dst, y, b.left, b.right, ink);
}

}  // namespace

int16_t RealizeFont(const LOGFONT* in, PhysFont* out) {
    // A null `out` is a size query: the caller learns how many bytes to provide for the physical
    // font.
    if (!out) return int16_t(sizeof(PhysFont));
    if (!in) return 0;
    const int family = FamilyOf(in);
    const bool bold = in->lfWeight >= 600;
    const bool italic = in->lfItalic != 0;
    // A missing style falls back to the family's regular face, then to the first family's.
    uint16_t index = uint16_t(family * 4 + (bold ? 1 : 0) + (italic ? 2 : 0));
    FT_Face face = FaceOf(index);
    // The index is reassigned along with the face, so the name and pitch stored below belong to
    // the family that was really loaded.
    if (!face) face = FaceOf(index = uint16_t(family * 4));
    if (!face) face = FaceOf(index = 0);
    if (!face) return 0;

    const int32_t upm = face->units_per_EM ? face->units_per_EM : 2048;
    // The descender is normally negative, so the difference is the full cell height. The minimum
    // of 1 protects the division by it.
    const int32_t cellUnits = std::max<int32_t>(1, face->ascender - face->descender);
    int32_t em = kDefaultEm;
    // A negative height asks for the em size itself, a positive one for the whole cell. With 2048
    // units per em and a 2384-unit cell, height 19 gives 19 * 2048 / 2384, so em 16.
    if (in->lfHeight < 0) em = -int32_t(in->lfHeight);
    if (in->lfHeight > 0) em = std::max<int32_t>(1, Scale(in->lfHeight, upm, cellUnits));
    em = std::clamp<int32_t>(em, 1, kMaxEm);
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // Without a usable OS/2 table the average character is taken as half an em wide.
    const int32_t avgUnits = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : upm / 2;
    int32_t emWidth = em;
    // A requested width is an average character width, so it is turned into the em width that
    // produces it: 10 pixels with an average of 1024 in 2048 units give 20. Zero keeps the natural
    // proportions.
    if (in->lfWidth != 0)
        emWidth =
            std::clamp<int32_t>(Scale(std::abs(int32_t(in->lfWidth)), upm, avgUnits), 1, kMaxEm);

    PhysFont f{};
    f.signature = kPhysFontSignature;
    f.face = index;
    f.emHeight = int16_t(em);
    f.emWidth = int16_t(emWidth);
    f.ascent = int16_t(Scale(face->ascender, em, upm));
    // For a cell height the descent is what the ascent leaves, so that the two add up to exactly
    // the requested height; rounding each on its own could miss by a pixel.
    f.descent =
        int16_t(in->lfHeight > 0 ? in->lfHeight - f.ascent : Scale(-face->descender, em, upm));
    f.height = int16_t(f.ascent + f.descent);
    f.internalLeading = int16_t(std::max(0, f.height - em));
    f.aveCharWidth = int16_t(std::max(1, Scale(avgUnits, emWidth, upm)));
    f.maxCharWidth = int16_t(std::max(1, Scale(face->max_advance_width, emWidth, upm)));
    f.weight = int16_t(bold ? FW_BOLD : FW_NORMAL);
    f.italic = italic;
    f.underline = in->lfUnderline != 0;
    f.strikeOut = in->lfStrikeOut != 0;
    f.pitchAndFamily = kFamilies[index / 4].pitchAndFamily;
    std::snprintf(f.faceName, sizeof f.faceName, "%s", kFamilies[index / 4].name);
    // `out` is written only here, so a call that answers 0 leaves it untouched.
    std::memcpy(out, &f, sizeof f);
    return 1;
}

// Measures the string, then paints in layers: opaque rectangle, text background, glyphs, lines. A
// negative count only measures. A count of zero can still fill the opaque rectangle.
uint32_t ExtTextOut(BITMAP* dst, int16_t x, int16_t y, const RECT* clip, const char* str,
                    int16_t count, const PhysFont* font, const DRAWMODE* dm, const void* textXform,
                    const int16_t* charWidths, const RECT* opaqueRect, uint16_t options) {
    // The error value cannot be mistaken for an extent: the height is a positive int16_t at most,
    // so the top bit of a real answer is clear.
    if (!ValidFont(font)) return 0x80000000u;
    const bool measureOnly = count < 0;
    // Widened before abs, so that -32768 becomes 32768.
    const int n = std::abs(int(count));
    if (n > 0 && !str) return 0x80000000u;
    if (!measureOnly && !ValidBitmap(dst)) return 0x80000000u;
    FT_Face face = Use(font);
    if (!face) return 0x80000000u;

    // Advances: the caller's widths, else the font's plus the drawing mode's extra spacing.
    std::vector<int32_t> advance(static_cast<size_t>(n));
    int64_t width = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t c = uint8_t(str[i]);
        int32_t a;
        if (charWidths) {
            // The caller's widths replace the whole advance; the drawing mode's extra spacing is
            // not added to them.
            a = charWidths[i];
        } else {
            a = Advance(face, c);
            if (dm) {
                a += dm->CharacterExtra;
                if (c == ' ') a += dm->BreakExtra;
            }
        }
        advance[size_t(i)] = a;
        width += a;
    }
    const uint32_t extent = Extent(width, font->height);
    // Leaves before `dst` is used, since it was not checked for a measuring call.
    if (measureOnly) return extent;

    const Box area = ClipBox(dst, clip);
    const int background = BackgroundPixel(dm);
    if (opaqueRect && (options & ETO_OPAQUE))
        FillBox(dst, Intersect(area, BoxOf(*opaqueRect)), background);
    Box glyphClip = area;
    if (opaqueRect && (options & ETO_CLIPPED)) glyphClip = Intersect(glyphClip, BoxOf(*opaqueRect));
    // This comes after the opaque fill, which is therefore painted even when no glyph can show.
    if (glyphClip.empty()) return extent;
    if (dm && dm->bkMode == OPAQUE)
        FillBox(dst, Intersect(glyphClip, Box{x, y, int32_t(x + width), y + font->height}),
                background);

    const int textPixel = dm ? PhysicalPixel(dm->TextColor) : 0;
    // `y` is the top of the text cell. With y 10 and ascent 15 the baseline is 25, and a glyph
    // whose bitmap_top is 12 starts at row 13.
    const int32_t baseline = int32_t(y) + font->ascent;
    int64_t penX = x;
    for (int i = 0; i < n; ++i) {
        // Each load overwrites the face's single glyph slot, so the bitmap must be used before the
        // next one. A glyph that fails to load is left out, but the pen still moves on.
        if (FT_Load_Char(face, Unicode(uint8_t(str[i])), kLoadFlags | FT_LOAD_RENDER) == 0) {
            const FT_GlyphSlot g = face->glyph;
            const FT_Bitmap& bm = g->bitmap;
            if (g->format == FT_GLYPH_FORMAT_BITMAP && bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                const int64_t left = penX + g->bitmap_left;
                const int64_t top = int64_t(baseline) - g->bitmap_top;
                for (unsigned r = 0; r < bm.rows; ++r) {
                    const int64_t py = top + r;
                    if (py < glyphClip.top || py >= glyphClip.bottom) continue;
                    const uint8_t* src = bm.buffer + int64_t(r) * bm.pitch;
                    uint8_t* row = BitmapRow(dst, int32_t(py));
                    for (unsigned c = 0; c < bm.width; ++c) {
                        const int64_t px = left + c;
                        if (px < glyphClip.left || px >= glyphClip.right) continue;
                        // Pixels are packed with the leftmost in the high bit: column 10 is byte
                        // 1, shifted right by 5. Clear bits are skipped, so the background shows
                        // through.
                        if ((src[c >> 3] >> (7 - (c & 7))) & 1)
                            PutPixel(row, int32_t(px), textPixel);
                    }
                }
            }
        }
        penX += advance[size_t(i)];
    }

    // Underline and strike-out lines run under the whole string.
    if (font->underline || font->strikeOut) {
        const int32_t upm = face->units_per_EM ? face->units_per_EM : 2048;
        const int32_t thick = std::max(1, Scale(face->underline_thickness, font->emHeight, upm));
        const int32_t x1 = int32_t(std::clamp<int64_t>(int64_t(x) + width, INT16_MIN, INT16_MAX));
        if (font->underline) {
            // FreeType gives the centre of the underline, negative below the baseline, hence the
            // sign change and the half thickness taken off. At least one pixel separates that
            // centre from the baseline.
            const int32_t top = baseline +
                                std::max(1, Scale(-face->underline_position, font->emHeight, upm)) -
                                thick / 2;
            FillBox(dst, Intersect(glyphClip, Box{x, top, x1, top + thick}), textPixel);
        }
        if (font->strikeOut) {
            // The strike-out sits three tenths of the em above the baseline, in whole pixels: em
            // 16 gives 4.
            const int32_t top = baseline - std::max(1, font->emHeight * 3 / 10) - thick / 2;
            FillBox(dst, Intersect(glyphClip, Box{x, top, x1, top + thick}), textPixel);
        }
    }
    return extent;
}

int16_t GetCharWidth(BITMAP* dst, int16_t* widths, uint16_t first, uint16_t last,
                     const PhysFont* font, const DRAWMODE* drawMode, const void* fontXform) {
    if (!widths || !ValidFont(font) || last < first || last > 0xFF) return 0;
    FT_Face face = Use(font);
    if (!face) return 0;
    // The 32-bit counter lets the loop end when `last` is 0xFF. `widths` must have room for last -
    // first + 1 entries.
    for (uint32_t c = first; c <= last; ++c) widths[c - first] = int16_t(Advance(face, uint8_t(c)));
    return 1;
}

// Without a name it reports each family once, in its regular style; with a name, that family's
// four styles. The answer is the callback's last one, or 1 if it was not called.
int16_t EnumDFonts(void* dst, const char* faceName, EnumFontsCallback callback, void* clientData) {
    if (!callback) return 1;
    int16_t answer = 1;
    for (int fam = 0; fam < 3; ++fam) {
        const bool named = faceName && *faceName;
        if (named && strcasecmp(faceName, kFamilies[fam].name) != 0) continue;
        for (int style = 0; style < (named ? 4 : 1); ++style) {
            LOGFONT lf{};
            lf.lfWeight = (style & 1) ? FW_BOLD : FW_NORMAL;
            lf.lfItalic = (style & 2) ? 1 : 0;
            lf.lfPitchAndFamily = kFamilies[fam].pitchAndFamily;
            std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", kFamilies[fam].name);
            PhysFont f;
            // RealizeFont may fall back to another family when files are missing; such a result is
            // skipped so it isn't listed under the wrong name.
            if (RealizeFont(&lf, &f) != 1 || f.face / 4 != fam) continue;
            lf.lfHeight = f.height;
            lf.lfWidth = f.aveCharWidth;
            lf.lfWeight = f.weight;
            lf.lfItalic = f.italic;
            TEXTMETRIC tm{};
            tm.tmHeight = f.height;
            tm.tmAscent = f.ascent;
            tm.tmDescent = f.descent;
            tm.tmInternalLeading = f.internalLeading;
            tm.tmAveCharWidth = f.aveCharWidth;
            tm.tmMaxCharWidth = f.maxCharWidth;
            tm.tmWeight = f.weight;
            tm.tmItalic = f.italic;
            tm.tmFirstChar = 0x20;
            tm.tmLastChar = 0xFF;
            tm.tmDefaultChar = '?';
            tm.tmBreakChar = ' ';
            tm.tmPitchAndFamily = f.pitchAndFamily;
            tm.tmCharSet = ANSI_CHARSET;
            tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 100;
            // A zero from the callback ends the whole enumeration, not just this family.
            if ((answer = callback(&lf, &tm, TRUETYPE_FONTTYPE, clientData)) == 0) return 0;
        }
    }
    return answer;
}

}  // namespace render
