// Device-independent bitmaps: pictures scaled, reduced to grey and halftoned into the band.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/gdi_types.h"
#include "host/types.h"

struct PDEVICE;

// Thresholds of the clustered-dot screen, as [x mod 8][y mod 8] in band coordinates: a pixel of
// grey g is drawn black when the threshold is above g.
extern const uint8_t kHalftoneMatrix[8][8];

// Draws the part of the picture that falls into the current band. Answers the source height, or 0
// when the clip rectangle misses the destination. Source samples outside the picture stay white.
int16_t StretchDIBToBand(PDEVICE* pdev, int16_t dstX, int16_t dstY, int16_t dstWidth,
                         int16_t dstHeight, int16_t srcX, int16_t srcY, int16_t srcWidth,
                         int16_t srcHeight, const void* bits, const BITMAPINFOHEADER* header,
                         const DRAWMODE* drawMode, const RECT* clip);
