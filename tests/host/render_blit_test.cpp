/*
 * Checks the monochrome blit and the brushes it paints with, comparing what DMBITBLT leaves in a
 * bitmap with truth tables, drawn pictures and per-pixel calculations. The bitmaps come from
 * MonoBitmap, where a set bit is white and a clear bit black, so the logical operations work on
 * whiteness. Brushes are realized first, then passed to the blit with a raster operation code
 * whose bits 16 to 23 are the truth table index. Tests that cross bitmap edges or memory pieces
 * also check the guard bytes, to catch writes that the pixels alone would not show.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "host/memory.h"
#include "host/render.h"
#include "tests/host/render_fixture.h"

namespace {

// A pattern brush from an 8 x 8 picture, through a global block holding its bitmap header.
PhysBrush PatternBrush(const std::vector<std::string>& art) {
    static std::vector<MonoBitmap> keep;  // the header points at these bits
    // Growing the vector moves the older bitmaps, and a moved std::vector hands over its buffer,
    // so the bits of earlier pictures keep their addresses.
    keep.emplace_back(art);
    uint16_t h = GlobalAlloc(GHND, sizeof(BITMAP));
    *static_cast<BITMAP*>(GlobalLock(h)) = keep.back().bm;
    GlobalUnlock(h);
    // A pattern brush carries its global handle in the 16-bit hatch field; the cast may turn it
    // negative but keeps all its bits.
    LOGBRUSH lb{BS_PATTERN, 0, int16_t(h)};
    PhysBrush brush{};
    EXPECT_EQ(DMREALIZEOBJECT(nullptr, OBJ_BRUSH, &lb, &brush, nullptr), 1);
    // The block goes away before the brush is first used, so the brush must not need the block
    // once it is realized.
    GlobalFree(h);
    return brush;
}

// Pixel i of an 8-pixel row sees pattern (i >> 2) & 1, source (i >> 1) & 1, destination i & 1.
const std::vector<std::string> kPatternRow(8, "####....");
const std::vector<std::string> kSourceRow = {"##..##.."};
const std::vector<std::string> kDestRow = {"#.#.#.#."};

// Returns the blit's result as a byte with pixel i in bit i. Since pixel i presents the pattern,
// source and destination bits of the number i, that byte equals the operation's index. With
// SRCCOPY the source is white at pixels 2, 3, 6 and 7, which gives 0xCC.
uint8_t BlitTruthRow(uint32_t rop) {
    static const PhysBrush brush = PatternBrush(kPatternRow);
    MonoBitmap src(kSourceRow), dst(kDestRow);
    EXPECT_EQ(DMBITBLT(&dst.bm, 0, 0, &src.bm, 0, 0, 8, 1, rop, &brush, nullptr), 1);
    uint8_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint8_t(dst.Get(i, 0) << i);
    return bits;
}

TEST(RenderBitBlt, EveryTernaryOperationFollowsItsTruthTable) {
    // The low word of the code stays zero here, so the result has to follow from the index byte
    // alone.
    for (uint32_t index = 0; index < 256; ++index)
        EXPECT_EQ(BlitTruthRow(index << 16), index) << "raster operation index " << index;
}

TEST(RenderBitBlt, NamedOperationsCombineAsDocumented) {
    using F = std::function<int(int, int, int)>;
    // The functions take single bits, 1 for white, and use ! instead of ~ because ~ would set the
    // higher bits and spoil the byte put together below.
    const struct {
        uint32_t rop;
        F f;
    } cases[] = {
        {SRCCOPY, [](int p, int s, int d) { return s; }},
        {SRCPAINT, [](int p, int s, int d) { return s | d; }},
        {SRCAND, [](int p, int s, int d) { return s & d; }},
        {SRCINVERT, [](int p, int s, int d) { return s ^ d; }},
        {SRCERASE, [](int p, int s, int d) { return s & !d; }},
        {NOTSRCCOPY, [](int p, int s, int d) { return !s; }},
        {NOTSRCERASE, [](int p, int s, int d) { return !(s | d); }},
        {MERGECOPY, [](int p, int s, int d) { return p & s; }},
        {MERGEPAINT, [](int p, int s, int d) { return (!s) | d; }},
        {PATCOPY, [](int p, int s, int d) { return p; }},
        {PATPAINT, [](int p, int s, int d) { return p | (!s) | d; }},
        {PATINVERT, [](int p, int s, int d) { return p ^ d; }},
        {DSTINVERT, [](int p, int s, int d) { return !d; }},
        {BLACKNESS, [](int p, int s, int d) { return 0; }},
        {WHITENESS, [](int p, int s, int d) { return 1; }},
    };
    for (const auto& c : cases) {
        uint8_t want = 0;
        // Builds the byte in BlitTruthRow's pixel order: SRCERASE is 1 only for source 1 and
        // destination 0, at pixels 2 and 6, so want is 0x44.
        for (int i = 0; i < 8; ++i) want |= uint8_t(c.f((i >> 2) & 1, (i >> 1) & 1, i & 1) << i);
        EXPECT_EQ(BlitTruthRow(c.rop), want) << std::hex << c.rop;
    }
}

TEST(RenderBitBlt, MissingSourceOrBrushIsRefusedUnlessUnused) {
    MonoBitmap dst(16, 4);
    PhysBrush hollow = MakeBrush(BS_HOLLOW);
    PhysBrush bad = MakeBrush(BS_SOLID);
    bad.signature = 0;
    EXPECT_EQ(DMBITBLT(&dst.bm, 0, 0, nullptr, 0, 0, 16, 4, SRCCOPY, nullptr, nullptr), 0);
    EXPECT_EQ(DMBITBLT(&dst.bm, 0, 0, nullptr, 0, 0, 16, 4, PATCOPY, nullptr, nullptr), 0);
    EXPECT_EQ(DMBITBLT(&dst.bm, 0, 0, nullptr, 0, 0, 16, 4, PATCOPY, &bad, nullptr), 0);
    // A hollow brush is a valid brush that paints nothing, so the call succeeds. The count of 0
    // after it also shows that the three refused calls left the bitmap white.
    EXPECT_EQ(DMBITBLT(&dst.bm, 0, 0, nullptr, 0, 0, 16, 4, PATCOPY, &hollow, nullptr), 1);
    EXPECT_EQ(dst.CountBlack(), 0);
    EXPECT_EQ(DMBITBLT(&dst.bm, 0, 0, nullptr, 0, 0, 16, 4, BLACKNESS, nullptr, nullptr), 1);
    EXPECT_EQ(dst.CountBlack(), 64);
    EXPECT_EQ(DMBITBLT(&dst.bm, 2, 1, nullptr, 0, 0, 3, 2, WHITENESS, nullptr, nullptr), 1);
    EXPECT_EQ(dst.CountBlack(), 58);
    // A destination that is not a monochrome memory bitmap is refused.
    MonoBitmap colour(8, 8);
    // Only the header changes; the storage still has one bit per pixel, so CountBlack can read it
    // afterwards.
    colour.bm.bmBitsPixel = 4;
    EXPECT_EQ(DMBITBLT(&colour.bm, 0, 0, nullptr, 0, 0, 8, 8, BLACKNESS, nullptr, nullptr), 0);
    EXPECT_EQ(colour.CountBlack(), 0);
}

TEST(RenderBitBlt, ClipsToBothBitmapsAndLeavesGuardsAlone) {
    MonoBitmap src({"#..#", ".##.", "#..#"});
    MonoBitmap dst(6, 4);
    // Destination starts above and left of the bitmap; the source also runs out on the right.
    EXPECT_EQ(DMBITBLT(&dst.bm, -1, -1, &src.bm, 0, 0, 10, 10, SRCCOPY, nullptr, nullptr), 1);
    // Pixel (x, y) takes source (x + 1, y + 1), so row 0 gets the last three pixels of ".##." and
    // the source's first row and column fall outside. Columns from 3 on have no source and stay
    // white.
    EXPECT_EQ(dst.Art(), (std::vector<std::string>{"##....", "..#...", "......", "......"}));
    // Source origin outside the source: only the overlapping part is copied.
    EXPECT_EQ(DMBITBLT(&dst.bm, 3, 2, &src.bm, -1, 1, 4, 2, NOTSRCCOPY, nullptr, nullptr), 1);
    // Column 4 maps to source column 0, so only columns 4 and 5 change. Row 2 reads ".#" from
    // source row 1, and the inversion makes it "#.".
    EXPECT_EQ(dst.Art(0, 2, 6, 4), (std::vector<std::string>{"....#.", ".....#"}));
    EXPECT_TRUE(dst.GuardsIntact());
    EXPECT_TRUE(src.GuardsIntact());
}

TEST(RenderBitBlt, OverlappingSourceIsReadBeforeWriting) {
    MonoBitmap bm({"##..#...........", ".#..............", "................"});
    // Source row 1 is also the first destination row. A plain copy from the top down would read
    // the new row 1 and start row 2 with "...###" instead of "...#..".
    EXPECT_EQ(DMBITBLT(&bm.bm, 2, 1, &bm.bm, 0, 0, 6, 2, SRCCOPY, nullptr, nullptr), 1);
    EXPECT_EQ(bm.Art(), (std::vector<std::string>{"##..#...........", ".###..#.........",
                                                  "...#............"}));
}

// Random blits at every alignment of source and destination against the operation's truth table
// applied pixel by pixel: the blit works on whole bytes and must give the same pixels.
TEST(RenderBitBlt, RandomBlitsMatchThePixelByPixelDefinition) {
    std::mt19937 rng(12);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> art(8, std::string(8, '.'));
        for (auto& line : art)
            for (char& c : line) c = (rng() & 1) ? '#' : '.';
        const PhysBrush brush = PatternBrush(art);
        // The expected value below lets the pattern decide every pixel, which holds only while no
        // mask row leaves pixels out.
        for (int r = 0; r < 8; ++r) ASSERT_EQ(brush.mask[r], 0xFF);
        const int W = 1 + int(rng() % 70), H = 1 + int(rng() % 6);
        const int SW = 1 + int(rng() % 70), SH = 1 + int(rng() % 6);
        MonoBitmap src(SW, SH), dst(W, H);
        for (int y = 0; y < SH; ++y)
            for (int x = 0; x < SW; ++x) src.Set(x, y, int(rng() & 1));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) dst.Set(x, y, int(rng() & 1));
        // The operation may depend on the old destination, which the blit overwrites, so it is
        // saved first.
        std::vector<std::vector<int>> before(H, std::vector<int>(W));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) before[y][x] = dst.Get(x, y);
        const int index = int(rng() & 0xFF);
        const int dx = int(rng() % 80) - 10, dy = int(rng() % 8) - 2;
        const int sx = int(rng() % 80) - 10, sy = int(rng() % 8) - 2;
        const int w = int(rng() % 80), h = int(rng() % 8);
        ASSERT_EQ(DMBITBLT(&dst.bm, int16_t(dx), int16_t(dy), &src.bm, int16_t(sx), int16_t(sy),
                           int16_t(w), int16_t(h), uint32_t(index) << 16, &brush, nullptr),
                  1);
        // The source matters when two table entries that differ only in the source bit, i and i +
        // 2, are unequal; 0x33 keeps i = 0, 1, 4 and 5, where that bit is 0. For 0xCC the result
        // is 0x33; for 0xF0 it is (0x3C ^ 0xF0) & 0x33 = 0. A source that is not used must not
        // clip the blit.
        const bool usesSource = ((index >> 2) ^ index) & 0x33;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int qx = x - dx + sx, qy = y - dy + sy;
                const bool inside = x >= dx && x < dx + w && y >= dy && y < dy + h &&
                                    (!usesSource || (qx >= 0 && qx < SW && qy >= 0 && qy < SH));
                int want = before[y][x];
                if (inside) {
                    // The pattern is anchored at the bitmap's origin, not at the blit's corner,
                    // hence x & 7 and not (x - dx) & 7.
                    const int p = art[y & 7][x & 7] == '.';  // '.' is white, 1
                    const int sp = usesSource ? src.Get(qx, qy) : 0;
                    // Pattern, source and destination form the bit number: 1, 0 and 1 choose bit 5
                    // of the index.
                    want = (index >> ((p << 2) | (sp << 1) | before[y][x])) & 1;
                }
                ASSERT_EQ(dst.Get(x, y), want)
                    << "round " << round << " index " << index << " at " << x << "," << y;
            }
        EXPECT_TRUE(dst.GuardsIntact());
    }
}

// A band of a page held in 64-KB pieces of three rows: blits cross the pieces and give the same
// pixels as in one contiguous block.
TEST(RenderBitBlt, SegmentedBitmapsMatchContiguousOnes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        // Source pieces hold three rows and destination pieces four, so their boundaries fall on
        // different rows. The flat pair gets the same calls and supplies the expected pixels.
        MonoBitmap srcFlat(40, 11), srcSeg(40, 11, 3), dstFlat(37, 10), dstSeg(37, 10, 4);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 40; ++x) {
                int v = int(rng() & 1);
                srcFlat.Set(x, y, v);
                srcSeg.Set(x, y, v);
            }
        const uint32_t rop = uint32_t(rng() & 0xFF) << 16;
        const PhysBrush brush = MakeBrush(BS_HATCHED, 0, int16_t(rng() % 6));
        const int16_t dx = int16_t(int(rng() % 20) - 5), dy = int16_t(int(rng() % 8) - 2);
        const int16_t sx = int16_t(rng() % 10), sy = int16_t(rng() % 5);
        const int16_t w = int16_t(rng() % 40), h = int16_t(rng() % 12);
        EXPECT_EQ(DMBITBLT(&dstFlat.bm, dx, dy, &srcFlat.bm, sx, sy, w, h, rop, &brush, nullptr),
                  1);
        EXPECT_EQ(DMBITBLT(&dstSeg.bm, dx, dy, &srcSeg.bm, sx, sy, w, h, rop, &brush, nullptr), 1);
        EXPECT_EQ(dstSeg.Art(), dstFlat.Art()) << "round " << round;
        EXPECT_TRUE(dstSeg.GuardsIntact());
        EXPECT_TRUE(srcSeg.GuardsIntact());
    }
    // Rows 3 and 4 live in the second piece, 64 KB in: a blit across the piece boundary writes
    // there and not where a contiguous layout would put them.
    MonoBitmap band(16, 8, 3);
    ASSERT_EQ(DMBITBLT(&band.bm, 4, 2, nullptr, 0, 0, 8, 2, BLACKNESS, nullptr, nullptr), 1);
    const uint8_t* bits = band.bm.bmBits;
    EXPECT_EQ(bits[2 * 2], 0xF0);  // row 2, first byte: pixels 4 to 7
    EXPECT_EQ(bits[2 * 2 + 1], 0x0F);
    EXPECT_EQ(bits[65536], 0xF0);  // row 3
    EXPECT_EQ(bits[65536 + 1], 0x0F);
    // Offset 6 is where row 3 would lie in a contiguous bitmap with 2-byte rows; it must keep its
    // initial 0xFF.
    EXPECT_EQ(bits[3 * 2], 0xFF);  // the unused tail of the first piece
    EXPECT_TRUE(band.GuardsIntact());
    // A piece too small for its rows is not a bitmap.
    MonoBitmap bad(40, 11, 3);
    // A 40-pixel row takes 6 bytes, so 20000 rows would need 120000 bytes, more than the 65536 of
    // a piece.
    bad.bm.bmScanSegment = 20000;
    EXPECT_EQ(DMBITBLT(&bad.bm, 0, 0, nullptr, 0, 0, 8, 8, BLACKNESS, nullptr, nullptr), 0);
}

TEST(RenderBrushes, HatchPatternsOnTheBackgroundColour) {
    const std::vector<std::string> want[6] = {
        {"########", "........", "........", "........", "........", "........", "........",
         "........"},
        {"#.......", "#.......", "#.......", "#.......", "#.......", "#.......", "#.......",
         "#......."},
        {"#.......", ".#......", "..#.....", "...#....", "....#...", ".....#..", "......#.",
         ".......#"},
        {".......#", "......#.", ".....#..", "....#...", "...#....", "..#.....", ".#......",
         "#......."},
        {"########", "#.......", "#.......", "#.......", "#.......", "#.......", "#.......",
         "#......."},
        {"#......#", ".#....#.", "..#..#..", "...##...", "...##...", "..#..#..", ".#....#.",
         "#......#"},
    };
    for (int16_t hatch = HS_HORIZONTAL; hatch <= HS_DIAGCROSS; ++hatch) {
        const PhysBrush black = MakeBrush(BS_HATCHED, RGB(0, 0, 0), hatch);
        MonoBitmap bm(16, 16);
        EXPECT_EQ(DMBITBLT(&bm.bm, 0, 0, nullptr, 0, 0, 16, 16, PATCOPY, &black, nullptr), 1);
        EXPECT_EQ(bm.Art(8, 8, 16, 16), want[hatch]) << "hatch " << hatch;  // anchored at 0, 0
        // White lines on a black background colour give the negative picture.
        const PhysBrush white = MakeBrush(BS_HATCHED, RGB(255, 255, 255), hatch);
        DRAWMODE dm = MakeDrawMode(R2_COPYPEN, OPAQUE, kPhysBlack);
        // The bitmap is reused without clearing: in OPAQUE mode the brush also writes the gaps
        // between the lines, in the background colour.
        EXPECT_EQ(DMBITBLT(&bm.bm, 0, 0, nullptr, 0, 0, 16, 16, PATCOPY, &white, &dm), 1);
        std::vector<std::string> negative = want[hatch];
        for (auto& r : negative)
            for (char& c : r) c = c == '#' ? '.' : '#';
        EXPECT_EQ(bm.Art(0, 0, 8, 8), negative) << "hatch " << hatch;
    }
    LOGBRUSH badHatch{BS_HATCHED, 0, 6};
    PhysBrush out{};
    EXPECT_EQ(DMREALIZEOBJECT(nullptr, OBJ_BRUSH, &badHatch, &out, nullptr), 0);
}

TEST(RenderBrushes, SolidBrushesDitherByGreyAndPatternBrushesTile) {
    const struct {
        uint32_t colour;
        // The two middle greys follow 64 - grey / 4: 128 leaves 32 pixels black, 64 leaves 48.
        int black;  // of 64
    } cases[] = {{RGB(0, 0, 0), 64},
                 {RGB(255, 255, 255), 0},
                 {RGB(128, 128, 128), 32},
                 {RGB(64, 64, 64), 48}};
    for (const auto& c : cases) {
        const PhysBrush brush = MakeBrush(BS_SOLID, c.colour);
        MonoBitmap bm(8, 8);
        DMBITBLT(&bm.bm, 0, 0, nullptr, 0, 0, 8, 8, PATCOPY, &brush, nullptr);
        EXPECT_EQ(bm.CountBlack(), c.black) << std::hex << c.colour;
    }
    const PhysBrush checker = PatternBrush({"#.", ".#"});  // a 2 x 2 bitmap tiles its 8 x 8 cell
    MonoBitmap bm(5, 3);
    DMBITBLT(&bm.bm, 0, 0, nullptr, 0, 0, 5, 3, PATCOPY, &checker, nullptr);
    EXPECT_EQ(bm.Art(), (std::vector<std::string>{"#.#.#", ".#.#.", "#.#.#"}));
    // The handle field is 0, which names no global block, so there is no bitmap header to read.
    LOGBRUSH noBlock{BS_PATTERN, 0, 0};
    PhysBrush out{};
    EXPECT_EQ(DMREALIZEOBJECT(nullptr, OBJ_BRUSH, &noBlock, &out, nullptr), 0);
}

}  // namespace
