// Codes and logical records of the host's graphics interface that the rendering services and the
// driver share. Records are byte-exact, little-endian and packed, like those in host/types.h.
#pragma once
#include <cstddef>
#include <cstdint>

// Physical object styles of REALIZEOBJECT and ENUMOBJ; the negative style deletes.
constexpr int16_t OBJ_PEN = 1;
constexpr int16_t OBJ_BRUSH = 2;
constexpr int16_t OBJ_FONT = 3;
constexpr int16_t OBJ_PBITMAP = 5;

// Output styles of OUTPUT.
constexpr int16_t OS_ARC = 3;
constexpr int16_t OS_SCANLINES = 4;
constexpr int16_t OS_RECTANGLE = 6;
constexpr int16_t OS_ELLIPSE = 7;
constexpr int16_t OS_POLYLINE = 18;
constexpr int16_t OS_WINDPOLYGON = 20;
constexpr int16_t OS_ALTPOLYGON = 22;
constexpr int16_t OS_PIE = 23;
constexpr int16_t OS_CHORD = 39;
constexpr int16_t OS_CIRCLE = 55;
constexpr int16_t OS_BEGINNSCAN = 80;
constexpr int16_t OS_ENDNSCAN = 81;

// Pen styles (LOGPEN::lopnStyle).
constexpr uint16_t PS_SOLID = 0;
constexpr uint16_t PS_DASH = 1;
constexpr uint16_t PS_DOT = 2;
constexpr uint16_t PS_DASHDOT = 3;
constexpr uint16_t PS_DASHDOTDOT = 4;
constexpr uint16_t PS_NULL = 5;
constexpr uint16_t PS_INSIDEFRAME = 6;

// Brush styles (LOGBRUSH::lbStyle) and hatch styles (LOGBRUSH::lbHatch).
constexpr uint16_t BS_SOLID = 0;
constexpr uint16_t BS_HOLLOW = 1;
constexpr uint16_t BS_NULL = BS_HOLLOW;
constexpr uint16_t BS_HATCHED = 2;
constexpr uint16_t BS_PATTERN = 3;
constexpr int16_t HS_HORIZONTAL = 0;  // -----
constexpr int16_t HS_VERTICAL = 1;    // |||||
constexpr int16_t HS_FDIAGONAL = 2;   // \\\\\ (down from left to right)
constexpr int16_t HS_BDIAGONAL = 3;   // ///// (up from left to right)
constexpr int16_t HS_CROSS = 4;       // +++++
constexpr int16_t HS_DIAGCROSS = 5;   // xxxxx

// Binary raster operations (DRAWMODE::Rop2). Code - 1 is the truth table: bit (P << 1 | D).
constexpr int16_t R2_BLACK = 1;
constexpr int16_t R2_NOTMERGEPEN = 2;
constexpr int16_t R2_MASKNOTPEN = 3;
constexpr int16_t R2_NOTCOPYPEN = 4;
constexpr int16_t R2_MASKPENNOT = 5;
constexpr int16_t R2_NOT = 6;
constexpr int16_t R2_XORPEN = 7;
constexpr int16_t R2_NOTMASKPEN = 8;
constexpr int16_t R2_MASKPEN = 9;
constexpr int16_t R2_NOTXORPEN = 10;
constexpr int16_t R2_NOP = 11;
constexpr int16_t R2_MERGENOTPEN = 12;
constexpr int16_t R2_COPYPEN = 13;
constexpr int16_t R2_MERGEPENNOT = 14;
constexpr int16_t R2_MERGEPEN = 15;
constexpr int16_t R2_WHITE = 16;

// Ternary raster operations of BITBLT. The index (bits 16-23) is the truth table: bit
// (P << 2 | S << 1 | D); the low word is the host's operation encoding and is not read.
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCINVERT = 0x00660046;
constexpr uint32_t SRCERASE = 0x00440328;
constexpr uint32_t NOTSRCCOPY = 0x00330008;
constexpr uint32_t NOTSRCERASE = 0x001100A6;
constexpr uint32_t MERGECOPY = 0x00C000CA;
constexpr uint32_t MERGEPAINT = 0x00BB0226;
constexpr uint32_t PATCOPY = 0x00F00021;
constexpr uint32_t PATPAINT = 0x00FB0A09;
constexpr uint32_t PATINVERT = 0x005A0049;
constexpr uint32_t DSTINVERT = 0x00550009;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;

constexpr uint8_t RopIndex(uint32_t rop) {
    return uint8_t(rop >> 16);
}

// Background modes (DRAWMODE::bkMode).
constexpr int16_t TRANSPARENT = 1;
constexpr int16_t OPAQUE = 2;

// EXTTEXTOUT options.
constexpr uint16_t ETO_OPAQUE = 0x0002;
constexpr uint16_t ETO_CLIPPED = 0x0004;

// Font weights, pitch and family (LOGFONT::lfWeight, lfPitchAndFamily).
constexpr int16_t FW_DONTCARE = 0;
constexpr int16_t FW_NORMAL = 400;
constexpr int16_t FW_BOLD = 700;
constexpr uint8_t DEFAULT_PITCH = 0;
constexpr uint8_t FIXED_PITCH = 1;
constexpr uint8_t VARIABLE_PITCH = 2;
constexpr uint8_t FF_DONTCARE = 0x00;
constexpr uint8_t FF_ROMAN = 0x10;
constexpr uint8_t FF_SWISS = 0x20;
constexpr uint8_t FF_MODERN = 0x30;
constexpr uint8_t ANSI_CHARSET = 0;

// Font types reported by ENUMDFONTS; the host's own fonts are scalable outlines
// (TRUETYPE_FONTTYPE).
constexpr uint16_t RASTER_FONTTYPE = 0x0001;
constexpr uint16_t DEVICE_FONTTYPE = 0x0002;
constexpr uint16_t TRUETYPE_FONTTYPE = 0x0004;

constexpr int kLfFaceSize = 32;

#pragma pack(push, 1)

// The logical font. lfHeight > 0 asks for a cell height (ascent + descent) in pixels, < 0 for a
// character height (the em) of -lfHeight pixels, 0 for the default size (16 pixels per em). lfWidth
// 0 keeps the face's own proportions, else it is the average character width in pixels.
struct LOGFONT {
    int16_t lfHeight;
    int16_t lfWidth;
    int16_t lfEscapement;  // tenths of a degree; the host renders horizontal text only
    int16_t lfOrientation;
    int16_t lfWeight;  // 0 (don't care) or 100 to 900; 600 and above is bold
    uint8_t lfItalic;
    uint8_t lfUnderline;
    uint8_t lfStrikeOut;
    uint8_t lfCharSet;
    uint8_t lfOutPrecision;
    uint8_t lfClipPrecision;
    uint8_t lfQuality;
    uint8_t lfPitchAndFamily;
    char lfFaceName[kLfFaceSize];  // NUL-terminated within the field, or the whole field
};

// Metrics of a font as ENUMDFONTS reports them, in pixels.
struct TEXTMETRIC {
    int16_t tmHeight;
    int16_t tmAscent;
    int16_t tmDescent;
    int16_t tmInternalLeading;
    int16_t tmExternalLeading;
    int16_t tmAveCharWidth;
    int16_t tmMaxCharWidth;
    int16_t tmWeight;
    uint8_t tmItalic;
    uint8_t tmUnderlined;
    uint8_t tmStruckOut;
    uint8_t tmFirstChar;
    uint8_t tmLastChar;
    uint8_t tmDefaultChar;
    uint8_t tmBreakChar;
    uint8_t tmPitchAndFamily;
    uint8_t tmCharSet;
    int16_t tmOverhang;
    int16_t tmDigitizedAspectX;
    int16_t tmDigitizedAspectY;
};

#pragma pack(pop)

static_assert(sizeof(LOGFONT) == 50);
static_assert(offsetof(LOGFONT, lfWeight) == 8);
static_assert(offsetof(LOGFONT, lfItalic) == 10);
static_assert(offsetof(LOGFONT, lfPitchAndFamily) == 17);
static_assert(offsetof(LOGFONT, lfFaceName) == 18);
static_assert(sizeof(TEXTMETRIC) == 31);
static_assert(offsetof(TEXTMETRIC, tmItalic) == 16);
static_assert(offsetof(TEXTMETRIC, tmOverhang) == 25);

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
