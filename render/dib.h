// Device-independent bitmaps: pictures scaled, reduced to grey and halftoned into the band.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/types.h"

struct PDEVICE;

#pragma pack(push, 1)
// The host's device-independent bitmap header; the colour table starts biSize bytes after it.
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;  // entries in the colour table; 0: 2^biBitCount
    uint32_t biClrImportant;
};
// A colour table entry.
struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biClrUsed) == 32);
static_assert(sizeof(RGBQUAD) == 4);

constexpr uint32_t BI_RGB = 0;

// Thresholds of the clustered-dot screen, as [x mod 8][y mod 8] in band coordinates: a pixel of
// grey g is drawn black when the threshold is above g.
extern const uint8_t kHalftoneMatrix[8][8];

// Draws the part of the picture that falls into the current band. Answers the source height, or 0
// when the clip rectangle misses the destination. Source samples outside the picture stay white.
int16_t StretchDIBToBand(PDEVICE* pdev, int16_t dstX, int16_t dstY, int16_t dstWidth,
                         int16_t dstHeight, int16_t srcX, int16_t srcY, int16_t srcWidth,
                         int16_t srcHeight, const void* bits, const BITMAPINFOHEADER* header,
                         const DRAWMODE* drawMode, const RECT* clip);
