// Records that cross the host boundary: byte-exact, little-endian, packed.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct POINT {
    int16_t x;
    int16_t y;
};

// Right and bottom are exclusive.
struct RECT {
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
};

struct LOGPEN {
    uint16_t lopnStyle;
    POINT lopnWidth;
    uint32_t lopnColor;
};

struct LOGBRUSH {
    uint16_t lbStyle;
    uint32_t lbColor;
    int16_t lbHatch;
};

// The drawing mode record; only its leading fields are read by the driver.
struct DRAWMODE {
    int16_t Rop2;
    int16_t bkMode;
    uint32_t bkColor;
    uint32_t TextColor;
    int16_t TBreakExtra;
    int16_t BreakExtra;
    int16_t BreakErr;
    int16_t BreakRem;
    int16_t BreakCount;
    int16_t CharacterExtra;
    uint32_t LbkColor;
    uint32_t LTextColor;
};

#pragma pack(pop)

static_assert(sizeof(POINT) == 4);
static_assert(sizeof(RECT) == 8);
static_assert(sizeof(LOGPEN) == 10);
static_assert(sizeof(LOGBRUSH) == 8);
static_assert(offsetof(DRAWMODE, Rop2) == 0);

// Colours: 32-bit RGB, red in the low byte.
constexpr uint32_t RGB(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}
