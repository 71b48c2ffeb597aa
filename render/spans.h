// The driver's span filler: lays a brush pattern onto one band row under a binary raster operation.
#pragma once
#include <cstdint>

#include "host/types.h"

struct PDEVICE;

// Point 0 of `spans` carries the band row in y; each further point is a span from x up to, not
// including, y. The pattern is 16 x 16, anchored at the band bitmap's origin. Spans and rows
// outside the band bitmap are cut off.
void FillSpans(PDEVICE* pdev, uint16_t count, const POINT* spans, const uint8_t* pattern,
               const DRAWMODE* mode);

// The ROP2 code that a pattern-only raster operation (index = high word of the ROP3 code) stands
// for, or 0 when the operation is not pattern-only.
int16_t PatternRop2(uint32_t rop3);
