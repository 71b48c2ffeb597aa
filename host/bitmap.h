// The host's monochrome bitmap header, as the brute-force services read it.
// Field order is the host's; pointers have native size.
#pragma once
#include <cstdint>

struct BITMAP {
    int16_t bmType;  // 0 for a memory bitmap; a device record starts with its signature instead
    int16_t bmWidth;
    int16_t bmHeight;
    int16_t bmWidthBytes;
    uint8_t bmPlanes;
    uint8_t bmBitsPixel;
    uint8_t* bmBits;
    uint32_t bmWidthPlanes;
    void* bmlpPDevice;
    uint16_t bmSegmentIndex;
    uint16_t bmScanSegment;  // rows per 64-KB piece, 0 when not segmented
    uint16_t bmFillBytes;    // unused bytes at the end of each piece
    uint16_t bmReserved1;
    uint16_t bmReserved2;
};

// Each 64-KB piece of a segmented bitmap starts this many bytes after the previous one.
constexpr uint32_t kBitmapPieceBytes = 65536;

// Address of row `row` of a bitmap, honouring the segmented layout: a row never straddles a piece.
inline uint8_t* BitmapRow(const BITMAP* bm, int32_t row) {
    if (bm->bmScanSegment == 0) return bm->bmBits + int32_t(bm->bmWidthBytes) * row;
    return bm->bmBits + uint32_t(row / bm->bmScanSegment) * kBitmapPieceBytes +
           uint32_t(row % bm->bmScanSegment) * uint32_t(uint16_t(bm->bmWidthBytes));
}
