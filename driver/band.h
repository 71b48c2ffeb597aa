// The band bitmap: a monochrome bitmap of full page width and about a megabyte (1 white, 0 black,
// most significant bit leftmost), with its host header, and band coordinates (page coordinates less
// the band's top-left).
#pragma once
#include <cstdint>

#include "host/types.h"

struct PDEVICE;
struct PageGeometry;

// The bitmap header's segment increment for a band larger than 64 KB. This host is flat: piece k of
// a block starts at bmBits + k * 65536 (BitmapRow), and readers only test the field for nonzero.
// The value is the real-mode increment of 64 KB in 16-byte paragraphs.
constexpr uint16_t kFlatSegmentIndex = 0x1000;

// The band memory aimed at: band height = this / row size.
constexpr uint32_t kBandTargetBytes = 1048576;

// Bytes of one row of `width` pixels: a whole number of 16-bit words.
uint32_t RowBytes(int16_t width);

// Rows per band for a row size and page height. Very narrow pages (row size 32 bytes or less) would
// get 32 768 rows or more, which the 16-bit band fields cannot hold: their band is the whole page.
int32_t BandHeight(uint32_t rowBytes, int16_t pageHeight);

// Fills the band width, row size, band size and band bitmap header; answers the band size.
uint32_t SetupBandBitmap(PDEVICE* pdev, const PageGeometry* page, int32_t bandHeight);

// 1 when the band memory exists already; otherwise allocates, locks and clears it and answers 0
// (the handle stays 0 when that fails, so that the next caller tries again).
int16_t AllocBand(PDEVICE* pdev);

// Sets every row of the band memory to white, piece by piece.
void ClearBand(PDEVICE* pdev);

// `dest` is what the entry point received: a device record or a memory bitmap.
// Intersects the clip rectangle with the band and makes it band-relative. Answers 0 when it misses
// the band (the rectangle is then empty), else 1; a memory bitmap or no rectangle: 1, unchanged.
int16_t ClipRectToBand(const void* dest, RECT* clip);

// Makes a point band-relative; either coordinate may be null. A memory bitmap: unchanged.
// Answers 1.
int16_t PointToBand(const void* dest, int16_t* x, int16_t* y);
