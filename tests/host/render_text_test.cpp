/*
 * Checks font realization, text drawing and measuring, and face enumeration through the DM* entry
 * points. Font turns a LOGFONT into a PhysFont with DMREALIZEOBJECT, and Text hands that PhysFont
 * to DMEXTTEXTOUT, so a font has to be realized before it can draw or measure. Output lands in
 * MonoBitmap objects, where a pixel reads 1 for white and 0 for black; tests compare them with
 * literal art, with each other, or with a rule applied to a plain rendering. The drawing call
 * returns its extent in one 32-bit value, cell height in the high word and text width in the low
 * word.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/render.h"
#include "tests/host/render_fixture.h"
#include "tests/support/test_env.h"

namespace {

using Art = std::vector<std::string>;

// A failed realization is recorded by EXPECT_EQ but doesn't stop the test, so the caller goes on
// with whatever f holds. The defaults give an upright, normal-weight sans face, leaving most
// callers to name only a height.
PhysFont Font(int16_t height, const char* face = "DejaVu Sans", int16_t weight = FW_NORMAL,
              uint8_t italic = 0, uint8_t pitchAndFamily = 0) {
    LOGFONT lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfPitchAndFamily = pitchAndFamily;
    // snprintf cuts a name that is too long for the fixed lfFaceName array and still terminates
    // it.
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face);
    PhysFont f{};
    EXPECT_EQ(DMREALIZEOBJECT(nullptr, OBJ_FONT, &lf, &f, nullptr), 1);
    return f;
}

// Lives at namespace scope because Text uses its address as a default argument. With this mode
// only the glyph pixels are painted, so the paper around them stays white.
const DRAWMODE kTransparent = MakeDrawMode(R2_COPYPEN, TRANSPARENT);

// The count passed on comes from strlen, so it is never negative here; the measuring form with a
// negative count has to call DMEXTTEXTOUT directly. The raw result is returned for the caller to
// split.
uint32_t Text(MonoBitmap& bm, int16_t x, int16_t y, const char* s, const PhysFont& f,
              const DRAWMODE* dm = &kTransparent, const RECT* clip = nullptr,
              const int16_t* widths = nullptr, const RECT* opaque = nullptr, uint16_t options = 0) {
    return DMEXTTEXTOUT(&bm.bm, x, y, clip, s, int16_t(std::strlen(s)), &f, dm, nullptr, widths,
                        opaque, options);
}

TEST(RenderFonts, RealizedAtTheSizeWeightAndStyleAsked) {
    // With no output buffer the call realizes nothing and answers the number of bytes a PhysFont
    // needs.
    EXPECT_EQ(DMREALIZEOBJECT(nullptr, OBJ_FONT, nullptr, nullptr, nullptr),
              int16_t(sizeof(PhysFont)));
    const PhysFont em12 = Font(-12);
    EXPECT_EQ(em12.emHeight, 12);  // a negative height is the character height
    EXPECT_EQ(em12.height, em12.ascent + em12.descent);
    EXPECT_STREQ(em12.faceName, "DejaVu Sans");
    const PhysFont cell16 = Font(16);
    EXPECT_EQ(cell16.height, 16);  // a positive one is the cell height
    EXPECT_LT(cell16.emHeight, 16);
    // A height of zero asks for the default size, an em of 16.
    EXPECT_EQ(Font(0).emHeight, 16);
    // The index expected in face is a family base plus style bits: sans starts at 0, serif at 4
    // and mono at 8, with 1 added for bold and 2 for italic. Bold Courier is therefore 8 + 1 = 9,
    // and sans at weight 600 with italic is 0 + 1 + 2 = 3. An empty name lets the pitch and family
    // bits choose, and an unknown name falls back to sans.
    const struct {
        const char* face;
        int16_t weight;
        uint8_t italic, pitch;
        uint16_t index;
        const char* name;
    } cases[] = {
        {"DejaVu Sans", FW_BOLD, 0, 0, 1, "DejaVu Sans"},
        {"DejaVu Sans", 600, 1, 0, 3, "DejaVu Sans"},
        {"DejaVu Sans", 500, 1, 0, 2, "DejaVu Sans"},
        {"Times New Roman", FW_NORMAL, 0, 0, 4, "DejaVu Serif"},
        {"", FW_NORMAL, 0, FF_ROMAN | VARIABLE_PITCH, 4, "DejaVu Serif"},
        {"Courier", FW_BOLD, 0, 0, 9, "DejaVu Sans Mono"},
        {"", FW_NORMAL, 0, FIXED_PITCH, 8, "DejaVu Sans Mono"},
        {"Unknown Face", FW_NORMAL, 0, 0, 0, "DejaVu Sans"},
    };
    for (const auto& c : cases) {
        const PhysFont f = Font(-20, c.face, c.weight, c.italic, c.pitch);
        EXPECT_EQ(f.face, c.index) << c.face << " " << c.weight;
        EXPECT_STREQ(f.faceName, c.name);
        // Weights snap to two values with the border at 600: a request for 500 reports FW_NORMAL,
        // one for 600 reports FW_BOLD.
        EXPECT_EQ(f.weight, c.weight >= 600 ? FW_BOLD : FW_NORMAL);
    }
    // An asked average width widens the face.
    LOGFONT wide{};
    wide.lfHeight = -20;
    wide.lfWidth = 20;
    PhysFont w{};
    ASSERT_EQ(DMREALIZEOBJECT(nullptr, OBJ_FONT, &wide, &w, nullptr), 1);
    // At an em height of 20 the face's natural average width is well below 20, so reaching it
    // means stretching horizontally only: emWidth grows while emHeight keeps its size.
    EXPECT_GT(w.emWidth, w.emHeight);
    EXPECT_NEAR(w.aveCharWidth, 20, 1);
}

TEST(RenderFonts, MissingFaceFilesFailTheRealization) {
    TempDir empty;
    // Pointing the font folder at an empty directory leaves no face file to load. The realization
    // must then answer 0 and leave the signature unset, which keeps the result from passing as a
    // usable font.
    ScopedEnv dir("STAMPQRX_FONTDIR", empty.path().c_str());
    LOGFONT lf{};
    lf.lfHeight = -12;
    PhysFont f{};
    EXPECT_EQ(DMREALIZEOBJECT(nullptr, OBJ_FONT, &lf, &f, nullptr), 0);
    EXPECT_EQ(f.signature, 0);
}

TEST(RenderText, DrawsGlyphsFromTheTopOfTheCell) {
    const PhysFont f = Font(-12);
    MonoBitmap bm(24, 16);
    const uint32_t extent = Text(bm, 1, 1, "Hig", f);
    EXPECT_EQ(extent >> 16, uint32_t(f.height));
    // The y given is the top of the cell, not the baseline: with y = 1 the 'H' fills rows 3 to 11,
    // and the tail of the 'g' hangs below it to row 14.
    EXPECT_EQ(
        bm.Art(),
        (Art{"........................", "........................", "........................",
             "..#.....#..#............", "..#.....#...............", "..#.....#..#...#####....",
             "..#.....#..#..##..##....", "..#######..#..#....#....", "..#.....#..#..#....#....",
             "..#.....#..#..#....#....", "..#.....#..#..##..##....", "..#.....#..#...#####....",
             "...................#....", "...............#..##....", "................###.....",
             "........................"}));
    // The extent is the sum of the character widths.
    int16_t widths[3];
    // One width is written for each character from first to last, so a range of a single character
    // fills exactly one slot.
    ASSERT_EQ(DMGETCHARWIDTH(nullptr, widths, 'H', 'H', &f, nullptr, nullptr), 1);
    ASSERT_EQ(DMGETCHARWIDTH(nullptr, widths + 1, 'i', 'i', &f, nullptr, nullptr), 1);
    ASSERT_EQ(DMGETCHARWIDTH(nullptr, widths + 2, 'g', 'g', &f, nullptr, nullptr), 1);
    EXPECT_EQ(extent & 0xFFFF, uint32_t(widths[0] + widths[1] + widths[2]));
    EXPECT_TRUE(bm.GuardsIntact());
}

TEST(RenderText, WeightAndItalicChangeTheGlyphs) {
    const PhysFont regular = Font(-30), bold = Font(-30, "DejaVu Sans", FW_BOLD),
                   italic = Font(-30, "DejaVu Sans", FW_NORMAL, 1);
    MonoBitmap r(40, 40), b(40, 40), i(40, 40);
    Text(r, 5, 2, "l", regular);
    Text(b, 5, 2, "l", bold);
    Text(i, 5, 2, "l", italic);
    EXPECT_GT(b.CountBlack(), r.CountBlack() * 3 / 2);
    // The upright stem has the same columns top and bottom; the oblique one leans right.
    auto firstBlack = [](const MonoBitmap& bm, int y) {
        for (int x = 0; x < 40; ++x)
            if (!bm.Get(x, y)) return x;
        return -1;
    };
    // Both rows must cross the stem of the 'l'. The baseline lies ascent rows below the cell top
    // at y = 2, so bottom is the last row above it, and top is the row 30 * 7 / 10 = 21 above the
    // baseline, still under the tip of the letter.
    const int top = 2 + regular.ascent - regular.emHeight * 7 / 10, bottom = 2 + regular.ascent - 1;
    EXPECT_EQ(firstBlack(r, top), firstBlack(r, bottom));
    EXPECT_GT(firstBlack(i, top), firstBlack(i, bottom) + 2);
}

TEST(RenderText, ClipAndOpaqueRectangles) {
    const PhysFont f = Font(-12);
    MonoBitmap full(30, 16);
    Text(full, 1, 1, "Hig", f);
    // The clip rectangle cuts the glyphs.
    const RECT clip{4, 6, 14, 30};
    MonoBitmap clipped(30, 16);
    Text(clipped, 1, 1, "Hig", f, &kTransparent, &clip);
    // The right and bottom edges of the clip are exclusive: column 4 is drawn and column 14 is
    // not. Its bottom of 30 lies below the 16-row bitmap, so the bitmap's own edge is the limit
    // there.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 30; ++x)
            EXPECT_EQ(clipped.Get(x, y), (x >= 4 && x < 14 && y >= 6) ? full.Get(x, y) : 1);
    // ETO_OPAQUE fills its rectangle with the background; ETO_CLIPPED also clips the glyphs to it.
    const DRAWMODE blackBk = MakeDrawMode(R2_COPYPEN, TRANSPARENT, kPhysBlack, kPhysWhite);
    const RECT opaque{0, 0, 10, 16};
    MonoBitmap filled(30, 16);
    Text(filled, 1, 1, "Hig", f, &blackBk, nullptr, nullptr, &opaque, ETO_OPAQUE);
    // Columns 0 to 9 are black with white glyphs, the exact inverse of the plain rendering.
    // Further right the white text falls on white paper and leaves no mark, so 1 is expected.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 30; ++x)
            EXPECT_EQ(filled.Get(x, y), x < 10 ? !full.Get(x, y) : 1)
                << x << "," << y;  // white text
    MonoBitmap cut(30, 16);
    Text(cut, 1, 1, "Hig", f, &blackBk, nullptr, nullptr, &opaque, ETO_OPAQUE | ETO_CLIPPED);
    for (int y = 0; y < 16; ++y)
        for (int x = 10; x < 30; ++x) EXPECT_EQ(cut.Get(x, y), 1);
    // Without ETO_OPAQUE the opaque rectangle paints nothing.
    MonoBitmap ignored(30, 16);
    Text(ignored, 1, 1, "Hig", f, &kTransparent, nullptr, nullptr, &opaque, 0);
    EXPECT_EQ(ignored.Art(), full.Art());
    // In OPAQUE background mode the text's cells are painted with the background first.
    const DRAWMODE opaqueMode = MakeDrawMode(R2_COPYPEN, OPAQUE, kPhysBlack, kPhysWhite);
    MonoBitmap cells(30, 16);
    const uint32_t extent = Text(cells, 1, 1, "Hig", f, &opaqueMode);
    // The cell box to be painted is exactly the returned extent, placed at the text origin (1, 1).
    // Inside it the picture is the inverse of the plain one, outside it the paper is untouched.
    const int w = int(extent & 0xFFFF), h = int(extent >> 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool inCell = x >= 1 && x < 1 + w && y >= 1 && y < 1 + h;
            EXPECT_EQ(cells.Get(x, y), inCell ? !full.Get(x, y) : 1) << x << "," << y;
        }
}

TEST(RenderText, WidthsSpacingAndMeasuring) {
    const PhysFont f = Font(-12);
    MonoBitmap one(40, 16), spaced(40, 16);
    Text(one, 1, 1, "i", f);
    // Caller-supplied widths replace the font's own advances. The second 'i' starts 10 pixels
    // after the first, and the last width still counts toward the extent: 10 + 3 = 13.
    const int16_t widths[2] = {10, 3};
    const uint32_t extent = Text(spaced, 1, 1, "ii", f, &kTransparent, nullptr, widths);
    EXPECT_EQ(extent & 0xFFFF, 13u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 30; ++x) {
            // The second 'i' is the first moved 10 pixels right.
            const bool first = !one.Get(x, y), second = x >= 10 && !one.Get(x - 10, y);
            EXPECT_EQ(spaced.Get(x, y), (first || second) ? 0 : 1);
        }
    // Character and break extra from the drawing mode, and measuring with a negative count.
    DRAWMODE extra = kTransparent;
    extra.CharacterExtra = 2;
    extra.BreakExtra = 5;
    int16_t w[2];
    DMGETCHARWIDTH(nullptr, w, ' ', ' ', &f, nullptr, nullptr);
    DMGETCHARWIDTH(nullptr, w + 1, 'i', 'i', &f, nullptr, nullptr);
    MonoBitmap untouched(40, 16);
    // A count of -3 measures three characters and draws nothing, which the untouched bitmap
    // confirms.
    const uint32_t measured = DMEXTTEXTOUT(&untouched.bm, 0, 0, nullptr, "i i", -3, &f, &extra,
                                           nullptr, nullptr, nullptr, 0);
    // CharacterExtra is added to each of the three characters, the space included, and BreakExtra
    // once for the single space: 3 * 2 + 5 = 11 pixels on top of the plain widths.
    EXPECT_EQ(measured & 0xFFFF, uint32_t(2 * w[1] + w[0] + 3 * 2 + 5));
    EXPECT_EQ(measured >> 16, uint32_t(f.height));
    EXPECT_EQ(untouched.CountBlack(), 0);
    // STRBLT is the call without widths, opaque rectangle or options.
    MonoBitmap ext(40, 16), str(40, 16);
    Text(ext, 3, 2, "Hig", f);
    DMSTRBLT(&str.bm, 3, 2, nullptr, "Hig", 3, &f, &kTransparent, nullptr);
    EXPECT_EQ(str.Art(), ext.Art());
}

TEST(RenderText, SegmentedBitmapsAndBadArguments) {
    const PhysFont f = Font(-40, "DejaVu Serif", FW_BOLD);
    MonoBitmap flat(120, 50), seg(120, 50, 6);
    // Starting at x = -3 cuts into the first glyph at the left edge. The byte 0xE9 is above 127,
    // so it is negative where char is signed and must still find its glyph. A hex escape swallows
    // any hex digit that follows, so keep it last in the literal.
    Text(flat, -3, 2, "Stamp\xe9", f);
    Text(seg, -3, 2, "Stamp\xe9", f);
    EXPECT_EQ(seg.Art(), flat.Art());
    // Rules out two blank bitmaps passing as equal.
    EXPECT_GT(flat.CountBlack(), 200);
    EXPECT_TRUE(seg.GuardsIntact());
    // Text running off every edge stays inside the bitmap.
    MonoBitmap small(10, 10);
    Text(small, -5, -8, "WWWW", f);
    EXPECT_TRUE(small.GuardsIntact());

    // Everything but the signature is a valid font, so the refusal can only come from the
    // signature check.
    PhysFont forged = f;
    forged.signature = 0;
    EXPECT_EQ(Text(small, 0, 0, "x", forged), 0x80000000u);
    // A null string with a positive count gives the same error value, 0x80000000.
    EXPECT_EQ(DMEXTTEXTOUT(&small.bm, 0, 0, nullptr, nullptr, 3, &f, nullptr, nullptr, nullptr,
                           nullptr, 0),
              0x80000000u);
    int16_t w[4];
    // A reversed range, and one reaching past 0xFF, are refused with 0.
    EXPECT_EQ(DMGETCHARWIDTH(nullptr, w, 'b', 'a', &f, nullptr, nullptr), 0);
    EXPECT_EQ(DMGETCHARWIDTH(nullptr, w, 0xFF, 0x100, &f, nullptr, nullptr), 0);
}

TEST(RenderFonts, EnumeratesTheFacesAndTheirStyles) {
    // Collects what the callback receives. The callback asks to stop on call number stopAfter; 100
    // is more than the enumerations here need.
    struct Seen {
        std::vector<std::string> names;
        std::vector<int> weights;
        std::vector<int> italics;
        int stopAfter = 100;
    };
    // Captures nothing, so it converts to the plain function pointer the enumerator takes; its
    // state travels through data instead.
    auto record = [](const LOGFONT* lf, const TEXTMETRIC* tm, uint16_t type,
                     void* data) -> int16_t {
        auto* seen = static_cast<Seen*>(data);
        seen->names.push_back(lf->lfFaceName);
        seen->weights.push_back(lf->lfWeight);
        seen->italics.push_back(lf->lfItalic);
        EXPECT_EQ(tm->tmHeight, tm->tmAscent + tm->tmDescent);
        EXPECT_EQ(type, TRUETYPE_FONTTYPE);
        // The decrement comes first: with stopAfter = 2 the first call leaves 1 and returns 7, the
        // second leaves 0 and returns 0. The 7 is arbitrary but distinctive, showing that the
        // enumerator hands back the last callback result.
        return int16_t(--seen->stopAfter > 0 ? 7 : 0);
    };
    Seen all;
    EXPECT_EQ(DMENUMDFONTS(nullptr, nullptr, record, &all), 7);
    // Without a face name each family is reported once; with one, its four styles are reported.
    EXPECT_EQ(all.names,
              (std::vector<std::string>{"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"}));
    Seen serif;
    // Lower case shows that face names match regardless of case. The styles come in the order
    // regular, bold, italic, bold italic, the same order as the face index.
    EXPECT_EQ(DMENUMDFONTS(nullptr, "dejavu serif", record, &serif), 7);
    EXPECT_EQ(serif.names.size(), 4u);
    EXPECT_EQ(serif.weights, (std::vector<int>{400, 700, 400, 700}));
    EXPECT_EQ(serif.italics, (std::vector<int>{0, 0, 1, 1}));
    Seen stopped;
    stopped.stopAfter = 2;
    EXPECT_EQ(DMENUMDFONTS(nullptr, nullptr, record, &stopped), 0);
    EXPECT_EQ(stopped.names.size(), 2u);
    Seen none;
    // No matching face means no callback, and the result is then 1.
    EXPECT_EQ(DMENUMDFONTS(nullptr, "Wingdings", record, &none), 1);
    EXPECT_TRUE(none.names.empty());
}

}  // namespace
