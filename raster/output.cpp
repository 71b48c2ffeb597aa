#include "raster/output.h"

#include <cstring>

#include "driver/pdevice.h"
#include "host/bitmap.h"
#include "host/spool.h"
#include "raster/rows.h"
#include "raster/stamp.h"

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

    if (perPiece == 0) {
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

int16_t ProcessRows(PDEVICE* pdev, int32_t firstRow, int32_t count, uint8_t* rows,
                    uint32_t stride) {
    const int32_t R = pdev->stamp.shoulderRadius;
    const uint8_t background = uint8_t(pdev->rasterPower);
    const size_t width = pdev->bandWidth > 0 ? size_t(pdev->bandWidth) : 0;
    uint8_t* row = rows;
    for (int32_t k = 0; k < count; ++k, row += stride) {
        const int32_t i = firstRow + k;
        ClassifyRow(pdev, row, i, k + 1 < count ? row + stride : nullptr);
        pdev->stream.processedRows = i + 1;
        if (i < R) continue;
        pdev->stream.outputRow = i - R;
        EmitRow(pdev);
        // The slot comes round again as row i + R, which must start at the background power.
        if (uint8_t* slot = RingRow(pdev, pdev->stream.outputRow))
            std::memset(slot, background, width);
    }
    return 1;
}

void FlushRows(PDEVICE* pdev) {
    const int32_t processed = pdev->stream.processedRows;
    const int32_t R = pdev->stamp.shoulderRadius > 0 ? pdev->stamp.shoulderRadius : 0;
    for (int32_t r = processed - (R < processed ? R : processed); r < processed; ++r) {
        pdev->stream.outputRow = r;
        EmitRow(pdev);
    }
    pdev->stream.processedRows = 0;  // a second flush has nothing left to send
}
