// Grey levels, the driver's dither patterns for solid brushes and the cache that keys them by the
// host's physical brush.
#pragma once
#include <cstdint>

#include "host/types.h"

struct PDEVICE;

constexpr int kBrushPatternBytes = 32;  // 16 rows of 16 pixels, two bytes a row, 1 = white

// Grey level of a colour (red in the low byte): 0 black to 255 white.
inline uint8_t GreyOf(uint32_t colour) {
    uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    return uint8_t((5 * r + 9 * g + 2 * b) >> 4);
}

// One 8 x 8 pattern per band of eight grey levels; byte r is row r, MSB leftmost, 1 = white.
extern const uint8_t kBrushLevelPatterns[32][8];

void MakeBrushPattern(uint8_t grey, uint8_t pattern[kBrushPatternBytes]);

// Records the pattern of a newly realized solid brush under the host's physical brush.
void AddBrushPattern(PDEVICE* pdev, const LOGBRUSH* brush, const void* key);
// The pattern recorded for a physical brush, or null.
const uint8_t* LookupBrushPattern(const PDEVICE* pdev, const void* key);
void RemoveBrushPattern(PDEVICE* pdev, const void* key);
