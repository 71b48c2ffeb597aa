/*
 * Sizes, allocates and clears the monochrome band that a page is drawn into strip by strip, and
 * moves host coordinates into it. RowBytes feeds BandHeight, whose result goes to SetupBandBitmap;
 * that fills the header and bandBytes, which AllocBand needs. The two coordinate functions work
 * from bandRect, so their results hold for the band that NEXTBAND set last.
 */
#include "driver/band.h"

#include <cstring>

#include "driver/enable.h"
#include "driver/pdevice.h"
#include "host/memory.h"
#include "host/system.h"

namespace {

constexpr uint32_t kPiece = kBitmapPieceBytes;

int32_t RoundUpTo8(int32_t rows) {
    return (rows + 7) & ~7;
}

// -33353 becomes -32768, where a plain cast would wrap to 32183.
int16_t Saturate16(int32_t v) {
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

}  // namespace

uint32_t RowBytes(int16_t width) {
    // 14328 pixels fill 895.5 words, so the row takes 896 words, 1792 bytes.
    return uint32_t(((int32_t(width) + 15) >> 4) << 1);
}

int32_t BandHeight(uint32_t rowBytes, int16_t pageHeight) {
    if (rowBytes == 0) return pageHeight > 0 ? pageHeight : 1;
    uint32_t rows = kBandTargetBytes / rowBytes;
    if (rows > 32767) return pageHeight > 0 ? pageHeight : 1;
    // Rows of 1792 bytes give 585. The page height does not cap this; NEXTBAND trims the last
    // rectangle instead.
    return int32_t(rows);
}

uint32_t SetupBandBitmap(PDEVICE* pdev, const PageGeometry* page, int32_t bandHeight) {
    pdev->bandWidth = page->pixelWidth;
    pdev->rowBytes = RowBytes(page->pixelWidth);
    pdev->bandBytes = pdev->rowBytes * uint32_t(bandHeight);

    BITMAP& bm = pdev->band;
    // The reset leaves bmScanSegment at 0, by which ClearBand recognises a band in one unbroken
    // block.
    bm = BITMAP{};
    bm.bmType = 0;
    bm.bmWidth = page->pixelWidth;
    bm.bmHeight = int16_t(bandHeight);
    bm.bmWidthBytes = int16_t(pdev->rowBytes);
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 1;
    bm.bmBits = nullptr;
    bm.bmWidthPlanes = uint32_t(uint16_t(bm.bmHeight)) * uint16_t(bm.bmWidthBytes);
    bm.bmlpPDevice = pdev;

    if (pdev->bandBytes > kPiece) {
        // 64-KB pieces of whole rows; the size covers the rows rounded up to a multiple of 8.
        uint32_t widthBytes = uint16_t(bm.bmWidthBytes);
        bm.bmSegmentIndex = kFlatSegmentIndex;
        bm.bmScanSegment = uint16_t(kPiece / widthBytes);
        bm.bmFillBytes = uint16_t(kPiece - widthBytes * bm.bmScanSegment);
        uint32_t h8 = uint32_t(RoundUpTo8(bandHeight));
        // With 585 rows of 1792 bytes, a piece holds 36 rows and leaves 1024 bytes unused; the
        // rounded 592 rows need 16 full pieces and 16 more rows, 1077248 bytes.
        pdev->bandBytes = (h8 / bm.bmScanSegment) * kPiece + (h8 % bm.bmScanSegment) * widthBytes;
    }
    return pdev->bandBytes;
}

int16_t AllocBand(PDEVICE* pdev) {
    if (pdev->bandHandle != 0) return 1;
    uint16_t handle = GlobalAlloc(GMEM_FIXED, pdev->bandBytes);
    if (handle == 0) return 0;
    auto* bits = static_cast<uint8_t*>(GlobalLock(handle));
    if (!bits) {
        // Keep "handle 0 = no band memory" true, so that the next caller tries again.
        GlobalFree(handle);
        return 0;
    }
    // ClearBand returns at once while the handle or bmBits is unset, so both are stored before the
    // call.
    pdev->bandHandle = handle;
    pdev->band.bmBits = bits;
    ClearBand(pdev);
    return 0;
}

void ClearBand(PDEVICE* pdev) {
    const BITMAP& bm = pdev->band;
    if (pdev->bandHandle == 0 || !bm.bmBits) return;
    uint32_t widthBytes = uint16_t(bm.bmWidthBytes);
    if (bm.bmScanSegment == 0) {
        std::memset(bm.bmBits, 0xFF, uint32_t(uint16_t(bm.bmHeight)) * widthBytes);
        return;
    }
    uint32_t h8 = uint32_t(RoundUpTo8(uint16_t(bm.bmHeight)));
    uint32_t pieces = h8 / bm.bmScanSegment;
    uint8_t* p = bm.bmBits;
    for (uint32_t k = 0; k < pieces; ++k, p += kPiece)
        std::memset(p, 0xFF, bm.bmScanSegment * widthBytes);
    std::memset(p, 0xFF, (h8 % bm.bmScanSegment) * widthBytes);
}

int16_t ClipRectToBand(const void* dest, RECT* clip) {
    if (!IsDevice(dest) || !clip) return 1;
    const PDEVICE* pdev = static_cast<const PDEVICE*>(dest);
    // The result overwrites the clip, so the source is a copy. In a band of rows 585 to 1170, a
    // clip from 500 to 700 becomes 585 to 700, then 0 to 115.
    RECT in = *clip;
    if (!IntersectRect(clip, &in, &pdev->bandRect)) return 0;
    clip->top = int16_t(clip->top - pdev->bandRect.top);
    clip->bottom = int16_t(clip->bottom - pdev->bandRect.top);
    clip->left = int16_t(clip->left - pdev->bandRect.left);
    clip->right = int16_t(clip->right - pdev->bandRect.left);
    return 1;
}

int16_t PointToBand(const void* dest, int16_t* x, int16_t* y) {
    if (!IsDevice(dest)) return 1;
    const PDEVICE* pdev = static_cast<const PDEVICE*>(dest);
    // Saturate rather than wrap: a point far above the band must not land inside it.
    if (x) *x = Saturate16(int32_t(*x) - pdev->bandRect.left);
    if (y) *y = Saturate16(int32_t(*y) - pdev->bandRect.top);
    return 1;
}
