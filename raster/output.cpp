#include "raster/output.h"

#include <cstring>

#include "driver/pdevice.h"
#include "host/bitmap.h"
#include "host/spool.h"
#include "raster/distance.h"
#include "raster/rows.h"
#include "raster/stamp.h"
#include "vector/order.h"

int16_t OutputBand(PDEVICE* pdev) {
    if (pdev->jobType == 1 || !pdev->bandHandle || !pdev->band.bmBits) return 0;
    // Without a job or its stamp buffers (a band before STARTDOC) the raster part is dropped.
    if (!pdev->job || !StampBuffersReady(pdev)) return 0;

    int32_t rows = int32_t(pdev->bandRect.bottom) - pdev->bandRect.top;
    if (rows < 0) rows = 0;
    if (rows > pdev->bandHeight) rows = pdev->bandHeight > 0 ? pdev->bandHeight : 0;
    const int32_t first = pdev->bandRect.top;
    uint8_t* bits = pdev->band.bmBits;
    const uint32_t stride = uint16_t(pdev->band.bmWidthBytes);
    const int32_t perPiece = pdev->band.bmScanSegment;

    if (StampProcessorOf(pdev) == kStampDistance) {
        // The distance processor takes the band whole, across its pieces.
        DistanceProcessRows(pdev, first, rows, BandRows{bits, stride, perPiece, kBitmapPieceBytes});
    } else if (perPiece == 0) {
        ProcessRows(pdev, first, rows, bits, stride);
    } else {
        // A row never straddles a 64-KB piece; each piece is processed on its own.
        const int32_t pieces = rows / perPiece;
        for (int32_t k = 0; k < pieces; ++k)
            ProcessRows(pdev, first + k * perPiece, perPiece,
                        bits + uint32_t(k) * kBitmapPieceBytes, stride);
        ProcessRows(pdev, first + pieces * perPiece, rows % perPiece,
                    bits + uint32_t(pieces) * kBitmapPieceBytes, stride);
    }

    EndSpoolPage(pdev->job);
    StartSpoolPage(pdev->job);
    return 1;
}

namespace {

// Whether classifying row y can change a row that will be written: a fenced job writes only the
// rows of the fence, and while the fence is missing the rows sent during this call are dropped.
bool RowMatters(const PDEVICE* pdev, int32_t y, int32_t callEnd, int32_t R) {
    if (!pdev->stream.fenced) return true;
    if (!pdev->vectors.fenceBuilt) return int64_t(y) + 2 * R - 1 >= callEnd;
    const FenceTable* t = pdev->vectors.fenceTable;
    return t && int64_t(y) + R - 1 >= t->minY && int64_t(y) - R + 1 <= t->maxY;
}

}  // namespace

int16_t ProcessRows(PDEVICE* pdev, int32_t firstRow, int32_t count, uint8_t* rows,
                    uint32_t stride) {
    if (StampProcessorOf(pdev) == kStampDistance) {
        DistanceProcessRows(pdev, firstRow, count, BandRows{rows, stride, 0, 0});
        return 1;
    }
    const int32_t R = pdev->stamp.shoulderRadius;
    const uint8_t background = uint8_t(pdev->rasterPower);
    const size_t width = pdev->bandWidth > 0 ? size_t(pdev->bandWidth) : 0;
    uint32_t n = uint16_t(pdev->band.bmWidthBytes);
    if (n > pdev->rowBytes) n = pdev->rowBytes;
    const int32_t callEnd = BandEndOf(pdev, firstRow, count);
    uint8_t* row = rows;
    for (int32_t k = 0; k < count; ++k, row += stride) {
        const int32_t i = firstRow + k;
        if (RowMatters(pdev, i, callEnd, R) || !pdev->stamp.prevRow) {
            ClassifyRow(pdev, row, i, k + 1 < count ? row + stride : nullptr);
        } else {
            // Nothing it spreads into is ever written: only the row above for the next one.
            std::memcpy(pdev->stamp.prevRow, row, n);
            std::memset(row, 0xFF, n);
        }
        pdev->stream.processedRows = i + 1;
        if (i < R) continue;
        pdev->stream.outputRow = i - R;
        if (RowCanBeEmitted(pdev, pdev->stream.outputRow)) EmitRow(pdev);
        // The slot comes round again as row i + R, which must start at the background power.
        if (uint8_t* slot = RingRow(pdev, pdev->stream.outputRow))
            std::memset(slot, background, width);
    }
    return 1;
}

void FlushRows(PDEVICE* pdev) {
    if (StampProcessorOf(pdev) == kStampDistance) {
        DistanceFlushRows(pdev);
        return;
    }
    const int32_t processed = pdev->stream.processedRows;
    const int32_t R = pdev->stamp.shoulderRadius > 0 ? pdev->stamp.shoulderRadius : 0;
    for (int32_t r = processed - (R < processed ? R : processed); r < processed; ++r) {
        pdev->stream.outputRow = r;
        EmitRow(pdev);
    }
    pdev->stream.processedRows = 0;  // a second flush has nothing left to send
}
