#include "render/dib.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "driver/entry_points.h"
#include "driver/jobstream.h"
#include "driver/pdevice.h"
#include "host/render.h"
#include "host/spool.h"
#include "render/brush.h"
#include "render/target.h"

const uint8_t kHalftoneMatrix[8][8] = {
    {255, 221, 143, 17, 4, 1, 39, 96},  {179, 197, 133, 21, 7, 12, 34, 104},
    {113, 122, 79, 50, 25, 30, 54, 73}, {47, 45, 59, 70, 171, 158, 91, 64},
    {4, 1, 41, 100, 255, 237, 147, 19}, {9, 14, 36, 108, 187, 207, 137, 23},
    {27, 32, 54, 76, 117, 127, 83, 52}, {165, 153, 87, 62, 47, 43, 57, 67},
};

namespace {

constexpr uint32_t kHeaderBytes = sizeof(BITMAPINFOHEADER);

// Rectangles in 32 bits, so that moving them into band coordinates cannot
// overflow.
struct Box {
    int32_t left, top, right, bottom;
    bool empty() const { return left >= right || top >= bottom; }
};

Box Intersect(const Box& a, const Box& b) {
    Box r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
          a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    return r;
}

uint32_t CeilDiv(uint32_t a, uint32_t b) {
    return (a + b - 1) / b;
}

// The picture as the caller gave it: `rows` rows of `width` pixels, bottom row
// first.
struct Picture {
    const uint8_t* bits;
    uint16_t bitCount;
    uint16_t width;
    uint16_t rows;
    uint32_t rowBytes;
    uint8_t grey[256];  // the grey palette of 1-, 4- and 8-bit pictures
};

void BuildGreyPalette(const BITMAPINFOHEADER* header, Picture* pic) {
    if (pic->bitCount != 1 && pic->bitCount != 4 && pic->bitCount != 8) return;
    uint32_t entries = 1u << pic->bitCount;
    uint32_t given = header->biClrUsed && header->biClrUsed < entries ? header->biClrUsed : entries;
    auto* table =
        reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(header) + header->biSize);
    for (uint32_t i = 0; i < entries; ++i) {
        // Entries the table does not have are not read: they draw nothing.
        pic->grey[i] =
            i < given ? GreyOf(RGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue)) : 255;
    }
}

// Grey of the source pixel (col, row); 255 for a pixel outside the picture.
uint8_t SampleGrey(const Picture& pic, int32_t col, int32_t row) {
    if (row < 0 || row >= pic.rows || col < 0 || col >= pic.width) return 255;
    const uint8_t* line = pic.bits + uint32_t(row) * pic.rowBytes;
    switch (pic.bitCount) {
        case 1:
            return pic.grey[(line[col >> 3] >> (7 - (col & 7))) & 1];
        case 4:
            return pic.grey[(col & 1) ? line[col >> 1] & 0x0F : line[col >> 1] >> 4];
        case 8:
            return pic.grey[line[col]];
        default: {
            const uint8_t* p = line + 3 * col;
            return GreyOf(RGB(p[2], p[1], p[0]));
        }
    }
}

// Destination columns covered by the last source byte of a row.
uint32_t RightEdgeGuard(uint16_t bitCount, uint32_t dstWidth, uint32_t srcWidth) {
    switch (bitCount) {
        case 1:
            return CeilDiv(8 * dstWidth, srcWidth);
        case 4:
            return CeilDiv(2 * dstWidth, srcWidth);
        case 8:
            return CeilDiv(dstWidth, srcWidth);
        case 24:
            return (CeilDiv(dstWidth, srcWidth) + 3) / 3;  // (c + 2) / 3, to nearest
        default:
            return 0;
    }
}

inline void SetBlack(uint8_t* row, int32_t x) {
    row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

// Turns black the pixels of [x0, x1) whose bit is set in `pattern` (bit 7 for x mod 8 = 0).
void BlackenRun(uint8_t* row, int32_t x0, int32_t x1, uint8_t pattern) {
    if (x0 >= x1 || !pattern) return;
    int32_t j0 = x0 >> 3, j1 = (x1 - 1) >> 3;
    const uint8_t head = uint8_t(0xFF >> (x0 & 7)), tail = uint8_t(0xFF << (7 - ((x1 - 1) & 7)));
    if (j0 == j1) {
        row[j0] &= uint8_t(~(pattern & head & tail));
        return;
    }
    row[j0] &= uint8_t(~(pattern & head));
    for (int32_t j = j0 + 1; j < j1; ++j) row[j] &= uint8_t(~pattern);
    row[j1] &= uint8_t(~(pattern & tail));
}

// For each row phase y mod 8 and grey, the black pixels of eight columns of the halftone.
using HalftoneTable = uint8_t[8][256];
const HalftoneTable& HalftoneBytes() {
    static const auto table = [] {
        struct T {
            HalftoneTable bytes;
        } t{};
        for (int r = 0; r < 8; ++r)
            for (int g = 0; g < 256; ++g)
                for (int k = 0; k < 8; ++k)
                    if (kHalftoneMatrix[k][r] > g) t.bytes[r][g] |= uint8_t(0x80 >> k);
        return t;
    }();
    return table.bytes;
}

// Bit k of a byte moved to bit 7 - k: a compare mask (pixel k at bit k) as band bits.
const uint8_t* ReversedBits() {
    static const auto table = [] {
        struct T {
            uint8_t bits[256];
        } t{};
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 8; ++k)
                if (v & (1 << k)) t.bits[v] |= uint8_t(0x80 >> k);
        return t;
    }();
    return table.bits;
}

#if defined(__x86_64__)
// HalftoneGreys from x, a multiple of 8, thirty-two pixels at a time: each eight greys reversed, so
// that the compare mask comes out in the band's bit order. Returns where it stopped.
__attribute__((target("avx2"))) int32_t HalftoneGreys32(uint8_t* line, int32_t x, int32_t x1,
                                                        const uint8_t* greys, int32_t x0,
                                                        const uint8_t threshold[8]) {
    uint8_t lanes[32];
    for (int i = 0; i < 32; ++i) lanes[i] = threshold[7 - (i & 7)];
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i zero = _mm256_setzero_si256();
    for (; x + 32 <= x1; x += 32) {
        const __m256i g = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(greys + (x - x0))), reverse);
        const uint32_t white =
            uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(t, g), zero)));
        uint32_t word;
        std::memcpy(&word, line + (x >> 3), 4);
        word &= white;
        std::memcpy(line + (x >> 3), &word, 4);
    }
    return x;
}
const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

// Turns black the pixels x of [x0, x1) whose threshold[x mod 8] is above their grey, greys[x - x0]:
// the halftone of a row of greys, sixteen pixels at a time where the machine has SSE2.
void HalftoneGreys(uint8_t* line, int32_t x0, int32_t x1, const uint8_t* greys,
                   const uint8_t threshold[8]) {
    int32_t x = x0;
    for (; x < x1 && (x & 7); ++x)
        if (threshold[x & 7] > greys[x - x0]) SetBlack(line, x);
#if defined(__x86_64__)
    if (kHaveAvx2) x = HalftoneGreys32(line, x, x1, greys, x0, threshold);
    const uint8_t* reversed = ReversedBits();
    uint8_t lanes[16];
    for (int i = 0; i < 16; ++i) lanes[i] = threshold[i & 7];
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= x1; x += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(greys + (x - x0)));
        // threshold > grey exactly where the saturated difference is not 0
        const uint32_t white =
            uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(t, g), zero)));
        const uint32_t black = ~white & 0xFFFF;
        line[x >> 3] &= uint8_t(~reversed[black & 0xFF]);
        line[(x >> 3) + 1] &= uint8_t(~reversed[black >> 8]);
    }
#endif
    for (; x + 8 <= x1; x += 8) {
        uint8_t bits = 0;
        for (int k = 0; k < 8; ++k)
            if (threshold[k] > greys[x + k - x0]) bits |= uint8_t(0x80 >> k);
        line[x >> 3] &= uint8_t(~bits);
    }
    for (; x < x1; ++x)
        if (threshold[x & 7] > greys[x - x0]) SetBlack(line, x);
}

// Widest clipped picture row sampled once into greys and reused by the rows of one source row.
constexpr uint32_t kMaxGreyRow = 32768;
constexpr uint32_t kGreySlack = 8;  // short runs are stored eight bytes at a time

// `rows` is the number of picture rows the bits hold.
int16_t StretchPicture(PDEVICE* pdev, int16_t dstX, int16_t dstY, int16_t dstWidth,
                       int16_t dstHeight, int16_t srcX, int16_t srcY, int16_t srcWidth,
                       int16_t srcHeight, const void* bits, const BITMAPINFOHEADER* header,
                       uint16_t rows, const DRAWMODE* drawMode, const RECT* clip) {
    const uint32_t sw = uint16_t(srcWidth), sh = uint16_t(srcHeight);
    const uint32_t dw = uint16_t(dstWidth), dh = uint16_t(dstHeight);

    Box dst{dstX, dstY, int32_t(dstX) + int16_t(dstWidth), int32_t(dstY) + int16_t(dstHeight)};
    Box c = dst;
    if (clip) c = Intersect(Box{clip->left, clip->top, clip->right, clip->bottom}, dst);
    if (c.empty()) return 0;

    // Into band coordinates, and within the band bitmap.
    const int32_t bandLeft = pdev->bandRect.left, bandTop = pdev->bandRect.top;
    dst = {dst.left - bandLeft, dst.top - bandTop, dst.right - bandLeft, dst.bottom - bandTop};
    c = {c.left - bandLeft, c.top - bandTop, c.right - bandLeft, c.bottom - bandTop};
    BITMAP* band = BandTarget(pdev);
    if (!band) return srcHeight;
    c = Intersect(c, Box{0, 0, band->bmWidth, band->bmHeight});
    if (c.empty()) return srcHeight;
    // An empty source has nothing to sample: nothing is drawn.
    if (sw == 0 || sh == 0) return srcHeight;

    // The visible part is white before any pixel is drawn; pixels are drawn by
    // turning bits black.
    DMBITBLT(band, int16_t(c.left), int16_t(c.top), nullptr, 0, 0, int16_t(c.right - c.left),
             int16_t(c.bottom - c.top), WHITENESS, nullptr, drawMode);

    // The source origin moves with what the clip took away (source y counts from
    // the bottom).
    const int32_t originX = srcX + int32_t(int64_t(c.left - dst.left) * sw / dw);
    const int32_t originY = srcY + int32_t(int64_t(dst.bottom - c.bottom) * sh / dh);

    Picture pic{};
    pic.bits = static_cast<const uint8_t*>(bits);
    pic.bitCount = header->biBitCount;
    pic.width = uint16_t(header->biWidth);
    pic.rows = rows;
    pic.rowBytes = ((uint32_t(pic.bitCount) * pic.width + 7) / 8 + 3) & ~3u;
    BuildGreyPalette(header, &pic);

    if (pdev->hdc && !QueryAbort(pdev->hdc, 0)) {
        AbortJob(pdev);  // what ABORTDOC does: the job is gone
        return srcHeight;
    }
    if (pic.bitCount != 1 && pic.bitCount != 4 && pic.bitCount != 8 && pic.bitCount != 24)
        return srcHeight;

    const uint32_t width = uint32_t(c.right - c.left);
    // The guard never takes a whole row: its columns copy the row's last sampled
    // grey.
    uint32_t guard = RightEdgeGuard(pic.bitCount, dw, sw);
    if (guard > width - 1) guard = width - 1;
    const int32_t guardRows = int32_t(CeilDiv(sh, dh));

    // Accumulators step source rows and columns as ceil(source * (k + 1) /
    // destination) - 1.
    // The column accumulators stay within 32 bits for every picture up to 32767 pixels wide.
    const bool runs = uint64_t(dw) * (uint64_t(sw) + 1) + sw < (uint64_t(1) << 32);
    uint32_t rowA = dh, rowB = sh;
    int32_t srcRow = originY;
    // The greys of the sampled columns, kept while the source row and the sampled end stay.
    uint8_t greys[kMaxGreyRow + kGreySlack];
    const bool sampleOnce = runs && width <= kMaxGreyRow;
    int32_t greysRow = 0, greysEnd = -1;
    uint8_t greysLast = 255;
    for (int32_t y = c.bottom - 1; y >= c.top; --y) {
        while (rowB > rowA) {
            ++srcRow;
            rowA += dh;
        }
        uint8_t* line = BitmapRow(band, y);
        const int32_t sampledEnd = y < c.top + guardRows ? c.right - int32_t(guard) : c.right;
        uint32_t colA = dw, colB = sw;
        int32_t srcCol = originX;
        uint8_t g = 255;
        const uint8_t* halftone = HalftoneBytes()[y & 7];
        if (sampleOnce) {
            if (greysEnd != sampledEnd || greysRow != srcRow) {
                for (int32_t x = c.left; x < sampledEnd;) {
                    while (colB > colA) {
                        ++srcCol;
                        colA += dw;
                    }
                    g = SampleGrey(pic, srcCol, srcRow);
                    // colA - colB < dw here: not enlarged, every source pixel covers one column
                    // at most, and the division is not needed.
                    const uint32_t more = dw <= sw ? 0 : (colA - colB) / sw;
                    const int32_t run =
                        int32_t(std::min<uint32_t>(1 + more, uint32_t(sampledEnd - x)));
                    if (run <= int32_t(kGreySlack)) {
                        // the bytes past the run are written over by the runs after it
                        const uint64_t eight = 0x0101010101010101ull * g;
                        std::memcpy(greys + (x - c.left), &eight, 8);
                    } else {
                        std::memset(greys + (x - c.left), g, size_t(run));
                    }
                    colB += sw * uint32_t(run);
                    x += run;
                }
                greysRow = srcRow;
                greysEnd = sampledEnd;
                greysLast = g;
            }
            g = greysLast;
            uint8_t threshold[8];
            for (int k = 0; k < 8; ++k)
                threshold[k] = pic.bitCount == 1 ? 1 : kHalftoneMatrix[k][y & 7];
            HalftoneGreys(line, c.left, std::max(c.left, sampledEnd), greys, threshold);
            BlackenRun(line, std::max(c.left, sampledEnd), c.right, halftone[g]);
            rowB += sh;
            continue;
        }
        auto black = [&](uint8_t grey) {
            return pic.bitCount == 1 ? uint8_t(grey == 0 ? 0xFF : 0) : halftone[grey];
        };
        int32_t x = c.left;
        if (runs) {
            // A source pixel covers a run of destination pixels: sampled once, drawn bytewise.
            while (x < sampledEnd) {
                while (colB > colA) {
                    ++srcCol;
                    colA += dw;
                }
                g = SampleGrey(pic, srcCol, srcRow);
                const int32_t run =
                    int32_t(std::min<uint32_t>(1 + (colA - colB) / sw, uint32_t(sampledEnd - x)));
                BlackenRun(line, x, x + run, black(g));
                colB += sw * uint32_t(run);
                x += run;
            }
        } else {
            for (; x < sampledEnd; ++x) {
                while (colB > colA) {
                    ++srcCol;
                    colA += dw;
                }
                g = SampleGrey(pic, srcCol, srcRow);
                if (black(g) & (0x80 >> (x & 7))) SetBlack(line, x);
                colB += sw;
            }
        }
        // The guard columns are halftoned whatever the depth.
        BlackenRun(line, std::max(x, sampledEnd), c.right, halftone[g]);
        rowB += sh;
    }
    return srcHeight;
}

}  // namespace

int16_t StretchDIBToBand(PDEVICE* pdev, int16_t dstX, int16_t dstY, int16_t dstWidth,
                         int16_t dstHeight, int16_t srcX, int16_t srcY, int16_t srcWidth,
                         int16_t srcHeight, const void* bits, const BITMAPINFOHEADER* header,
                         const DRAWMODE* drawMode, const RECT* clip) {
    return StretchPicture(pdev, dstX, dstY, dstWidth, dstHeight, srcX, srcY, srcWidth, srcHeight,
                          bits, header, uint16_t(header->biHeight), drawMode, clip);
}

namespace {

// The requests the renderer draws itself; everything else goes back to the
// host.
bool Drawable(void* dest, const void* bits, const BITMAPINFOHEADER* header, uint32_t rop,
              int16_t dstHeight) {
    if (!IsDevice(dest) || !bits || !header) return false;
    if (header->biSize < kHeaderBytes || header->biWidth < 0 || header->biHeight < 0) return false;
    return header->biCompression == BI_RGB && rop == SRCCOPY && dstHeight >= 0;
}

}  // namespace

STAMPQRX_EXPORT int16_t STRETCHDIBITS(void* dest, int16_t get, int16_t dstX, int16_t dstY,
                                      int16_t dstWidth, int16_t dstHeight, int16_t srcX,
                                      int16_t srcY, int16_t srcWidth, int16_t srcHeight,
                                      const void* bits, const BITMAPINFOHEADER* header,
                                      const void* convInfo, uint32_t rop, const PhysBrush* brush,
                                      const DRAWMODE* drawMode, const RECT* clip) {
    if (!dest || get || !Drawable(dest, bits, header, rop, dstHeight)) return -1;
    return StretchDIBToBand(static_cast<PDEVICE*>(dest), dstX, dstY, dstWidth, dstHeight, srcX,
                            srcY, srcWidth, srcHeight, bits, header, drawMode, clip);
}

STAMPQRX_EXPORT int16_t SETDIBITSTODEVICE(void* dest, int16_t x, int16_t y, uint16_t firstScan,
                                          uint16_t numScans, const RECT* clip,
                                          const DRAWMODE* drawMode, const void* bits,
                                          const BITMAPINFOHEADER* header, const void* convInfo) {
    if (!dest || !Drawable(dest, bits, header, SRCCOPY, int16_t(numScans))) return -1;
    // The bits hold numScans rows from firstScan up: the picture is drawn as that
    // many rows, placed where they belong in the whole picture. The caller's
    // header is not written.
    const int32_t height = uint16_t(header->biHeight);
    const int16_t width = int16_t(uint16_t(header->biWidth));
    int32_t top = int32_t(y) + height - firstScan - numScans;
    if (top < -32768 || top > 32767) return 0;
    return StretchPicture(static_cast<PDEVICE*>(dest), x, int16_t(top), width, int16_t(numScans), 0,
                          0, width, int16_t(numScans), bits, header, numScans, drawMode, clip);
}
