// The host's brute-force rendering services: a 1-bit renderer that draws into monochrome host
// bitmaps (0 black, drawn; 1 white; most significant bit leftmost), honouring the segmented layout
// of bitmaps larger than 64 KB (BitmapRow), clip and opaque rectangles, the 16 binary and the 256
// ternary raster operations. Each service takes the arguments of the driver entry point of the same
// name without the DM prefix, except that its first argument is the bitmap to draw into.
//
// Destinations must be memory bitmaps: bmType 0, one plane, one bit per pixel; anything else is
// refused (0, or 0x80000000 for PIXEL and EXTTEXTOUT). Coordinates are those of the bitmap.
#pragma once
#include <cstdint>

#include "host/bitmap.h"
#include "host/gdi_types.h"
#include "host/types.h"

// --- Physical colours --------------------------------------------------------------------------
// A physical colour keeps an RGB value in its low three bytes and the pixel it draws in its top
// byte: kPhysIndexed set marks the top byte as valid, kPhysWhiteBit then gives the pixel (1 white).
// The low three bytes may be rewritten (the driver puts its grey there); the pixel stays. A colour
// without kPhysIndexed is taken as RGB and drawn white when its grey level is 128 or more.
constexpr uint32_t kPhysIndexed = 0x80000000u;
constexpr uint32_t kPhysWhiteBit = 0x01000000u;
constexpr uint32_t kPhysBlack = kPhysIndexed;
constexpr uint32_t kPhysWhite = kPhysIndexed | kPhysWhiteBit | 0x00FFFFFFu;

// The pixel (1 white, 0 black) that a physical colour draws.
int PhysicalPixel(uint32_t physColor);

// --- Physical objects ----------------------------------------------------------------------------
// Written by DMREALIZEOBJECT into the caller's area (whose size a null output area asks for) and
// handed back unchanged to the drawing services. They own no resources, so deleting one frees
// nothing. A record whose signature does not match is refused.
constexpr uint16_t kPhysPenSignature = 0x4E50;    // "PN"
constexpr uint16_t kPhysBrushSignature = 0x5242;  // "BR"
constexpr uint16_t kPhysFontSignature = 0x4E46;   // "FN"

#pragma pack(push, 1)

struct PhysPen {
    uint16_t signature;  // kPhysPenSignature
    uint16_t style;      // PS_*; PS_INSIDEFRAME draws as PS_SOLID
    int16_t width;       // pixels; 0 and 1 are the thin pen
    uint8_t pixel;       // 1 white, 0 black
    uint8_t reserved;
    uint32_t color;  // the logical colour realized
};

// An 8 x 8 pattern anchored at the destination bitmap's origin: pixel (x, y) uses bit 7 - x % 8 of
// row y % 8. Where `mask` has a 1 the brush draws `pattern`'s pixel; where it has a 0 (the gaps
// between hatch lines) it draws the drawing mode's background colour, or in TRANSPARENT mode leaves
// the destination as it is for OUTPUT fills (BITBLT always uses the background colour).
// Solid brushes are dithered by grey level with an ordered 8 x 8 matrix; pure black and white are
// flat. A hollow brush draws nothing.
struct PhysBrush {
    uint16_t signature;  // kPhysBrushSignature
    uint16_t style;      // BS_*
    int16_t hatch;       // HS_* for BS_HATCHED
    uint32_t color;      // the logical colour realized
    uint8_t pattern[8];  // 1 white
    uint8_t mask[8];     // 1 where the brush's own pixels are
};

// A host font: one of the faces that the host renders with its outline rasteriser, at a pixel size.
// The face files are those of $STAMPQRX_FONTDIR, else /usr/share/fonts/truetype/dejavu: the Sans,
// Serif (lfPitchAndFamily FF_ROMAN, or a face name naming a serif) and Sans Mono (FIXED_PITCH,
// FF_MODERN, or a mono face name) families in regular, bold (lfWeight >= 600), oblique and both.
// Text is drawn with its top-left cell corner at the given origin; the baseline is `ascent` below.
struct PhysFont {
    uint16_t signature;  // kPhysFontSignature
    uint16_t face;       // index of the face file (regular, bold, italic, bold italic per family)
    int16_t emHeight;    // pixels per em, vertically
    int16_t emWidth;     // pixels per em, horizontally (differs when lfWidth asked for a width)
    int16_t height;      // ascent + descent
    int16_t ascent;
    int16_t descent;
    int16_t internalLeading;
    int16_t aveCharWidth;
    int16_t maxCharWidth;
    int16_t weight;
    uint8_t italic;
    uint8_t underline;
    uint8_t strikeOut;
    uint8_t pitchAndFamily;
    char faceName[kLfFaceSize];  // the face actually used, NUL-terminated
};

#pragma pack(pop)

// --- Callbacks -----------------------------------------------------------------------------------
// ENUMOBJ: the logical pen or brush offered; answer 0 to stop.
using EnumObjCallback = int16_t (*)(void* logicalObject, void* clientData);
// ENUMDFONTS: one face in one style; answer 0 to stop.
using EnumFontsCallback = int16_t (*)(const LOGFONT* font, const TEXTMETRIC* metrics,
                                      uint16_t fontType, void* clientData);

// --- The service group ---------------------------------------------------------------------------
struct RenderServices {
    // Combines source, pattern and destination by the ternary operation over the clipped
    // rectangle. The source must be a memory bitmap (null when the operation reads none; a source
    // that overlaps the destination is read before anything is written). Answers 1, or 0 when a
    // source or brush the operation needs is missing or invalid. Width or height <= 0, or a hollow
    // brush for an operation that reads the pattern, draws nothing and answers 1.
    int16_t (*bitblt)(BITMAP* dst, int16_t dstX, int16_t dstY, const BITMAP* src, int16_t srcX,
                      int16_t srcY, int16_t width, int16_t height, uint32_t rop,
                      const PhysBrush* brush, const DRAWMODE* drawMode);

    // Draws one OS_* primitive with the pen, the brush, the drawing mode's ROP2 and background, and
    // the clip rectangle (null: the whole bitmap). Point lists: OS_POLYLINE the vertices;
    // OS_WINDPOLYGON and OS_ALTPOLYGON the vertices, closed implicitly; OS_RECTANGLE, OS_ELLIPSE
    // and OS_CIRCLE two corners, right and bottom exclusive; OS_ARC, OS_PIE and OS_CHORD the two
    // corners, then the start and end points whose rays from the centre bound the figure,
    // counter-clockwise (as seen on the page) from start to end; OS_SCANLINES point 0 holds the row
    // in y, each further point a run from x to y exclusive, drawn with the brush (the pen's colour
    // when no brush). Lines run through pixel centres, a thin polyline leaving out its last point;
    // areas take the pixels whose centres they contain. Pens of width 2 or more draw round ends and
    // joins. The five styles dash polylines and polygon outlines (a wide pen's dashes scale with
    // its width; only a thin pen's gaps are painted, in OPAQUE mode); the outlines of rectangles,
    // ellipses, arcs, pies and chords are solid and lie inside the corners. Every pixel is combined
    // once per call. Answers 1; 0 for bad arguments; -1 for a style it does not draw. A drawing
    // mode of null means R2_COPYPEN, OPAQUE, white background.
    int16_t (*output)(BITMAP* dst, int16_t style, int16_t count, const POINT* points,
                      const PhysPen* pen, const PhysBrush* brush, const DRAWMODE* drawMode,
                      const RECT* clip);

    // Null drawing mode: answers the pixel's physical colour (kPhysWhite or kPhysBlack). Otherwise
    // combines the colour with the pixel by the ROP2 and answers 1 (0 for a ROP2 outside 1 to 16).
    // Outside the bitmap: 0x80000000.
    uint32_t (*pixel)(BITMAP* dst, int16_t x, int16_t y, uint32_t physColor,
                      const DRAWMODE* drawMode);

    // OBJ_PEN from LOGPEN, OBJ_BRUSH from LOGBRUSH (BS_PATTERN: lbHatch is the global-memory handle
    // of a block starting with a monochrome BITMAP header whose top-left 8 x 8 pixels are the
    // pattern), OBJ_FONT from LOGFONT, OBJ_PBITMAP from a BITMAP header (copied). A null output
    // area answers the physical object's size; otherwise answers 1 (0 on failure). A negative style
    // deletes the physical object of style -style passed as `in` and answers 1.
    int16_t (*realize_object)(BITMAP* dst, int16_t style, const void* in, void* out,
                              const void* textXform);

    // With `physColor`: writes the physical colour of the logical colour and answers the logical
    // colour it draws (black or white). Without: `color` is a physical colour; answers its logical
    // colour.
    uint32_t (*color_info)(BITMAP* dst, uint32_t color, uint32_t* physColor);

    // Offers the pens (styles 0-4, width 0, black then white) or brushes (solid black and white,
    // hatched black in styles 0-5, hollow) of a monochrome bitmap. Answers the last callback's
    // answer (0 when stopped); 1 for any other style.
    int16_t (*enum_obj)(BITMAP* dst, int16_t style, EnumObjCallback callback, void* clientData);

    // Offers the host's faces (one regular entry per family), or the four styles of the named face.
    // `dst` is not read. Answers the last callback's answer, 1 when nothing was offered.
    int16_t (*enum_dfonts)(void* dst, const char* faceName, EnumFontsCallback callback,
                           void* clientData);

    // Draws `count` characters (ANSI) at (x, y), the top-left of the first cell, in the drawing
    // mode's text colour, advancing by `charWidths` when given (else the font's advances plus the
    // drawing mode's CharacterExtra and break extra). `clip` (null: none) clips everything. With
    // ETO_OPAQUE the opaque rectangle is first filled with the background colour; with ETO_CLIPPED
    // it also clips the glyphs. In OPAQUE background mode the text's cells are filled with the
    // background colour. A negative count draws nothing and measures -count characters.
    // A null drawing mode draws black text with no background. Glyphs are laid horizontally
    // (escapement and the text transform are not read).
    // Answers the text's extent: width in the low word, height in the high word.
    // 0x80000000 for a bad destination or font.
    uint32_t (*ext_text_out)(BITMAP* dst, int16_t x, int16_t y, const RECT* clip, const char* str,
                             int16_t count, const PhysFont* font, const DRAWMODE* drawMode,
                             const void* textXform, const int16_t* charWidths,
                             const RECT* opaqueRect, uint16_t options);

    // Writes the advance widths of characters first..last into `widths` (last - first + 1 entries).
    // Answers 1, 0 for a bad font or range.
    int16_t (*get_char_width)(BITMAP* dst, int16_t* widths, uint16_t first, uint16_t last,
                              const PhysFont* font, const DRAWMODE* drawMode,
                              const void* fontXform);
};

const RenderServices& DefaultRender();
const RenderServices& Render();

// --- Thin wrappers with the platform names ------------------------------------------------------
int16_t DMBITBLT(BITMAP* dst, int16_t dstX, int16_t dstY, const BITMAP* src, int16_t srcX,
                 int16_t srcY, int16_t width, int16_t height, uint32_t rop, const PhysBrush* brush,
                 const DRAWMODE* drawMode);
int16_t DMOUTPUT(BITMAP* dst, int16_t style, int16_t count, const POINT* points, const PhysPen* pen,
                 const PhysBrush* brush, const DRAWMODE* drawMode, const RECT* clip);
uint32_t DMPIXEL(BITMAP* dst, int16_t x, int16_t y, uint32_t physColor, const DRAWMODE* drawMode);
int16_t DMREALIZEOBJECT(BITMAP* dst, int16_t style, const void* in, void* out,
                        const void* textXform);
uint32_t DMCOLORINFO(BITMAP* dst, uint32_t color, uint32_t* physColor);
int16_t DMENUMOBJ(BITMAP* dst, int16_t style, EnumObjCallback callback, void* clientData);
int16_t DMENUMDFONTS(void* dst, const char* faceName, EnumFontsCallback callback, void* clientData);
uint32_t DMEXTTEXTOUT(BITMAP* dst, int16_t x, int16_t y, const RECT* clip, const char* str,
                      int16_t count, const PhysFont* font, const DRAWMODE* drawMode,
                      const void* textXform, const int16_t* charWidths, const RECT* opaqueRect,
                      uint16_t options);
// The older text call: DMEXTTEXTOUT with no widths, no opaque rectangle and options 0.
uint32_t DMSTRBLT(BITMAP* dst, int16_t x, int16_t y, const RECT* clip, const char* str,
                  int16_t count, const PhysFont* font, const DRAWMODE* drawMode,
                  const void* textXform);
int16_t DMGETCHARWIDTH(BITMAP* dst, int16_t* widths, uint16_t first, uint16_t last,
                       const PhysFont* font, const DRAWMODE* drawMode, const void* fontXform);
