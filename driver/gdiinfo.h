// The host's device-capability record that ENABLE fills in its inquire mode (110 bytes).
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/types.h"

#pragma pack(push, 1)
// The layout is a binary contract with the host: one-byte packing, and fields in this exact order.
// 24 words fill bytes 0 to 47, ten points 48 to 87, four words 88 to 95 and seven reserved words
// the rest, 110 in all.
struct GDIINFO {
    int16_t dpVersion;
    int16_t dpTechnology;
    int16_t dpHorzSize;  // millimetres
    int16_t dpVertSize;
    int16_t dpHorzRes;  // pixels
    int16_t dpVertRes;
    int16_t dpBitsPixel;
    int16_t dpPlanes;
    int16_t dpNumBrushes;
    int16_t dpNumPens;
    int16_t dpReserved1;
    int16_t dpNumFonts;
    int16_t dpNumColors;
    // Bytes the host must allocate for the device record before it calls ENABLE again to fill it.
    // Being 16 bits wide, it limits that record to 65535 bytes.
    uint16_t dpDEVICEsize;
    uint16_t dpCurves;
    uint16_t dpLines;
    uint16_t dpPolygonals;
    uint16_t dpText;
    uint16_t dpClip;
    // An OR of the RC_ bits below; dpCurves, dpLines, dpPolygonals and dpClip work the same way
    // with their own prefixes.
    uint16_t dpRaster;
    int16_t dpAspectX;
    int16_t dpAspectY;
    int16_t dpAspectXY;
    int16_t dpStyleLen;
    POINT dpMLoWin;
    POINT dpMLoVpt;
    POINT dpMHiWin;
    POINT dpMHiVpt;
    POINT dpELoWin;
    POINT dpELoVpt;
    POINT dpEHiWin;
    POINT dpEHiVpt;
    POINT dpTwpWin;
    POINT dpTwpVpt;
    int16_t dpLogPixelsX;
    int16_t dpLogPixelsY;
    int16_t dpDCManage;
    int16_t dpCaps1;
    int16_t dpReserved[7];
};
#pragma pack(pop)

// Signed 16 bits, the type in which ENABLE returns the number of bytes it filled in.
constexpr int16_t kGdiInfoSize = 110;
static_assert(sizeof(GDIINFO) == kGdiInfoSize);
// The offsets are pinned at chosen fields only, so the order of the fields between them has to be
// kept by hand.
static_assert(offsetof(GDIINFO, dpTechnology) == 2);
static_assert(offsetof(GDIINFO, dpHorzRes) == 8);
static_assert(offsetof(GDIINFO, dpNumPens) == 18);
static_assert(offsetof(GDIINFO, dpNumFonts) == 22);
static_assert(offsetof(GDIINFO, dpDEVICEsize) == 26);
static_assert(offsetof(GDIINFO, dpCurves) == 28);
static_assert(offsetof(GDIINFO, dpRaster) == 38);
static_assert(offsetof(GDIINFO, dpAspectX) == 40);
static_assert(offsetof(GDIINFO, dpStyleLen) == 46);
static_assert(offsetof(GDIINFO, dpMLoWin) == 48);
// Also proves that POINT holds two 16-bit values: nine points of 4 bytes after offset 48 end at
// 84.
static_assert(offsetof(GDIINFO, dpTwpVpt) == 84);
static_assert(offsetof(GDIINFO, dpLogPixelsX) == 88);
static_assert(offsetof(GDIINFO, dpDCManage) == 92);
static_assert(offsetof(GDIINFO, dpCaps1) == 94);
static_assert(offsetof(GDIINFO, dpReserved) == 96);

// dpTechnology
constexpr int16_t DT_PLOTTER = 0;
constexpr int16_t DT_RASPRINTER = 2;

// dpCurves
constexpr uint16_t CC_CIRCLES = 0x0001;
// The values are the Windows GDI ones, so gaps in the bits are deliberate and must not be closed
// up.
constexpr uint16_t CC_ELLIPSES = 0x0008;
constexpr uint16_t CC_WIDE = 0x0010;
constexpr uint16_t CC_STYLED = 0x0020;
constexpr uint16_t CC_WIDESTYLED = 0x0040;

// dpLines
constexpr uint16_t LC_POLYLINE = 0x0002;
constexpr uint16_t LC_WIDE = 0x0010;
constexpr uint16_t LC_STYLED = 0x0020;
constexpr uint16_t LC_WIDESTYLED = 0x0040;

// dpPolygonals
constexpr uint16_t PC_POLYGON = 0x0001;
constexpr uint16_t PC_RECTANGLE = 0x0002;
constexpr uint16_t PC_SCANLINE = 0x0008;
constexpr uint16_t PC_WIDE = 0x0010;
constexpr uint16_t PC_STYLED = 0x0020;
constexpr uint16_t PC_WIDESTYLED = 0x0040;

// dpClip
constexpr uint16_t CP_RECTANGLE = 0x0001;

// dpRaster
constexpr uint16_t RC_BITBLT = 0x0001;
// Tells GDI that the page is to be printed in bands, which it requests through the NEXTBAND
// escape.
constexpr uint16_t RC_BANDING = 0x0002;
constexpr uint16_t RC_SCALING = 0x0004;
constexpr uint16_t RC_BITMAP64 = 0x0008;
constexpr uint16_t RC_GDI20_OUTPUT = 0x0010;
constexpr uint16_t RC_DIBTODEV = 0x0200;
constexpr uint16_t RC_STRETCHDIB = 0x2000;

// ENABLE's style bit: fill the GDIINFO instead of the device record.
constexpr uint16_t kInquireInfo = 0x0001;
