/*
 * Checks the arithmetic that cuts a page into bands of one-bit rows, and the memory and
 * coordinates built on it. A page width gives the bytes per row, these give the band height, and
 * SetupBandBitmap turns both into the bitmap's description without attaching memory. AllocBand
 * then supplies the block that ClearBand whitens and BitmapRow addresses. The last test moves
 * rectangles and points from page to band coordinates, which needs no block.
 */
#include "driver/band.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/enable.h"
#include "driver/pdevice.h"
#include "host/memory.h"

namespace {

// Sets up a device by hand to the point where AllocBand can be called. The destructor frees the
// block only if a handle was stored, so tests that never allocate can use it too.
struct Band {
    std::unique_ptr<PDEVICE> pdev = std::make_unique<PDEVICE>();
    Band(int16_t width, int16_t height) {
        pdev->signature = kDeviceSignature;
        PageGeometry page{0, 0, width, height, 1194, 1203};
        pdev->pixelWidth = width;
        pdev->pixelHeight = height;
        pdev->bandHeight = BandHeight(RowBytes(width), height);
        SetupBandBitmap(pdev.get(), &page, pdev->bandHeight);
    }
    ~Band() {
        if (pdev->bandHandle) {
            GlobalUnlock(pdev->bandHandle);
            GlobalFree(pdev->bandHandle);
        }
    }
};

}  // namespace

// Rows round up to 16-bit words: 17 pixels take two words, 4 bytes, and 100 pixels take seven
// words, 14 bytes.
TEST(Band, RowBytesAreWholeWords) {
    struct Case {
        int16_t width;
        uint32_t bytes;
    } cases[] = {{0, 0}, {1, 2}, {16, 2}, {17, 4}, {100, 14}, {28656, 3582}, {32767, 4096}};
    for (const Case& c : cases) EXPECT_EQ(RowBytes(c.width), c.bytes) << c.width;
}

// The quotient rounds down: 1048576 / 3582 gives 292. It is not cut to the page height, so rows of
// 4096 bytes give 256 even on a page of 100 rows.
TEST(Band, HeightIsAMegabyteOfRowsCappedForNarrowPages) {
    struct Case {
        uint32_t rowBytes;
        int16_t pageHeight;
        int32_t rows;
    } cases[] = {
        {3582, 18045, 292},
        {4096, 100, 256},
        {33, 5000, 31775},
        // 32 bytes or less would give 32 768 rows or more: the band is the page.
        {32, 5000, 5000},
        {2, 32767, 32767},
        {2, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BandHeight(c.rowBytes, c.pageHeight), c.rows) << c.rowBytes;
}

// A piece holds 65536 / 3582 = 18 whole rows, and 65536 - 18 * 3582 = 1060 bytes at its end carry
// no row. The memory covers 296 rows, 16 * 65536 + 8 * 3582 = 1077232 bytes, while bmHeight keeps
// the unrounded 292.
TEST(Band, LargeBandIsSegmentedIn64KPieces) {
    Band b(28656, 18045);
    const PDEVICE& p = *b.pdev;
    const BITMAP& bm = p.band;
    EXPECT_EQ(p.bandWidth, 28656);
    EXPECT_EQ(p.rowBytes, 3582u);
    EXPECT_EQ(p.bandHeight, 292);
    EXPECT_EQ(p.bandBytes, 1077232u);  // 16 full pieces and 8 rows: H8 = 296
    EXPECT_EQ(bm.bmType, 0);
    EXPECT_EQ(bm.bmWidth, 28656);
    EXPECT_EQ(bm.bmHeight, 292);
    EXPECT_EQ(bm.bmWidthBytes, 3582);
    EXPECT_EQ(bm.bmPlanes, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(bm.bmWidthPlanes, 292u * 3582u);
    EXPECT_EQ(bm.bmlpPDevice, b.pdev.get());
    EXPECT_EQ(bm.bmSegmentIndex, kFlatSegmentIndex);
    EXPECT_EQ(bm.bmScanSegment, 18);
    EXPECT_EQ(bm.bmFillBytes, 1060);
    EXPECT_EQ(bm.bmBits, nullptr);  // set by AllocBand
}

TEST(Band, SmallBandIsOnePiece) {
    Band b(100, 50);  // row of 14 bytes: the band is the whole page
    const BITMAP& bm = b.pdev->band;
    EXPECT_EQ(b.pdev->bandHeight, 50);
    EXPECT_EQ(b.pdev->bandBytes, 700u);
    // A scan segment of 0 marks a band without pieces. Its height is not rounded up to eight,
    // hence 50 * 14 = 700 bytes.
    EXPECT_EQ(bm.bmSegmentIndex, 0);
    EXPECT_EQ(bm.bmScanSegment, 0);
    EXPECT_EQ(bm.bmFillBytes, 0);
}

// Over widths of every kind: every row up to H8 lies inside the band memory, whole in one piece,
// and clearing whitens exactly the rows and leaves the fill bytes alone.
TEST(Band, ClearWhitensEveryRowInsideTheBlock) {
    const int16_t widths[] = {1, 16, 513, 1000, 4097, 8192, 16000, 28656, 32767};
    for (int16_t width : widths) {
        Band b(width, 30000);
        PDEVICE& p = *b.pdev;
        ASSERT_EQ(AllocBand(&p), 0);
        ASSERT_NE(p.bandHandle, 0);
        ASSERT_NE(p.band.bmBits, nullptr);
        uint32_t size = GlobalSize(p.bandHandle);
        ASSERT_EQ(size, p.bandBytes);
        // Zero is the opposite of white, so a row byte that ClearBand misses and a fill byte that
        // it touches both show up below.
        std::memset(p.band.bmBits, 0, size);
        ClearBand(&p);
        const BITMAP& bm = p.band;
        int32_t rows = bm.bmScanSegment ? (p.bandHeight + 7) & ~7 : p.bandHeight;
        std::vector<bool> white(size, false);
        for (int32_t r = 0; r < rows; ++r) {
            uint8_t* row = BitmapRow(&bm, r);
            uint32_t offset = uint32_t(row - bm.bmBits);
            ASSERT_LE(offset + p.rowBytes, size) << width << " row " << r;
            ASSERT_EQ(offset / 65536, (offset + p.rowBytes - 1) / 65536) << "row straddles a piece";
            for (uint32_t i = 0; i < p.rowBytes; ++i) {
                ASSERT_EQ(row[i], 0xFF) << width << " row " << r;
                white[offset + i] = true;
            }
        }
        for (uint32_t i = 0; i < size; ++i)
            if (!white[i]) {
                ASSERT_EQ(bm.bmBits[i], 0) << width << ": fill byte " << i << " written";
            }
    }
}

TEST(Band, AllocationIsRetriedAfterFailure) {
    uint32_t live = GlobalLiveBlocks();
    {
        Band b(28656, 18045);
        {
            AllocationFaults faults(1, false);
            EXPECT_EQ(AllocBand(b.pdev.get()), 0);
        }
        EXPECT_EQ(b.pdev->bandHandle, 0);
        EXPECT_EQ(b.pdev->band.bmBits, nullptr);
        ClearBand(b.pdev.get());  // nothing to clear
        EXPECT_EQ(AllocBand(b.pdev.get()), 0);
        uint16_t handle = b.pdev->bandHandle;
        EXPECT_NE(handle, 0);
        // AllocBand answers 0 after a failure as well as after a fresh allocation, so only the
        // handle and bmBits tell those apart. The answer 1 means that the band was already there
        // and is kept.
        EXPECT_EQ(AllocBand(b.pdev.get()), 1);
        EXPECT_EQ(b.pdev->bandHandle, handle);
        EXPECT_EQ(GlobalLiveBlocks(), live + 1);
    }
    EXPECT_EQ(GlobalLiveBlocks(), live);
}

TEST(Band, CoordinatesBecomeBandRelative) {
    Band b(1000, 1000);
    PDEVICE& p = *b.pdev;
    // The band holds page rows 100 to 199. Rectangles are clipped to it first and shifted
    // afterwards: rows 50 to 150 become 100 to 150, then 0 to 50.
    p.bandRect = RECT{0, 100, 1000, 200};
    struct Case {
        RECT in;
        int16_t result;
        RECT out;
    } cases[] = {
        {{10, 50, 20, 150}, 1, {10, 0, 20, 50}},
        {{-5, 120, 2000, 130}, 1, {0, 20, 1000, 30}},
        {{10, 200, 20, 300}, 0, {0, 0, 0, 0}},  // touches the band's exclusive bottom only
        {{10, 150, 10, 160}, 0, {0, 0, 0, 0}},  // empty
    };
    for (const Case& c : cases) {
        RECT r = c.in;
        EXPECT_EQ(ClipRectToBand(&p, &r), c.result);
        EXPECT_EQ(std::memcmp(&r, &c.out, sizeof r), 0)
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    EXPECT_EQ(ClipRectToBand(&p, nullptr), 1);

    int16_t x = 30, y = 150;
    EXPECT_EQ(PointToBand(&p, &x, &y), 1);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 50);
    EXPECT_EQ(PointToBand(&p, nullptr, &y), 1);
    // y still held 50 from the call before, so a second shift by 100 gives -50. Points are shifted
    // but not clipped.
    EXPECT_EQ(y, -50);
    p.bandRect = RECT{0, 10000, 1000, 10292};
    y = -30000;  // far above the band: it stays above instead of wrapping into it
    PointToBand(&p, nullptr, &y);
    // -30000 - 10000 is -40000, which does not fit in 16 bits, so the result stops at the lowest
    // value.
    EXPECT_EQ(y, -32768);

    // A memory bitmap (first word 0) is never moved.
    BITMAP bm{};
    RECT r{10, 50, 20, 150};
    EXPECT_EQ(ClipRectToBand(&bm, &r), 1);
    EXPECT_EQ(r.top, 50);
    y = 150;
    EXPECT_EQ(PointToBand(&bm, &x, &y), 1);
    EXPECT_EQ(y, 150);
}
