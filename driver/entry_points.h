// Declarations of every exported entry point, with the host's names and argument order.
#pragma once
#include <cstdint>

#include "driver/export.h"
#include "host/bitmap.h"
#include "host/types.h"

struct DEVMODE;
struct PDEVICE;

// Each family declares its entry points in its own block below, and adds its rows to the export
// table in driver/exports.cpp.

// --- settings: EXTDEVICEMODE 90, DEVINSTALL 104, DEVICEMODE 13, DEVICECAPABILITIES 91,
//     ADVANCEDSETUPDIALOG 103, DIALOGFN 100
// Declared where they are defined: the exported EXTDEVICEMODE, DEVICEMODE and
// ADVANCEDSETUPDIALOG with the dialog that prompts (ui/prompt.h), DIALOGFN with the dialog
// (ui/setup_dialog.h), DEVINSTALL and DEVICECAPABILITIES with the settings.
#include "settings/devcaps.h"
#include "settings/extdevicemode.h"
#include "ui/prompt.h"
#include "ui/setup_dialog.h"

// --- device: ENABLE 5, DISABLE 4, WEP 19, CONTROL 3
// Style bit 0 set: fill the GDIINFO at `dest` and answer 110; clear: initialise the device record
// at `dest` and answer 1. 0 on failure. `port` and `init` may be null.
STAMPQRX_EXPORT int16_t ENABLE(void* dest, uint16_t style, const char* device, const char* port,
                               const DEVMODE* init);
STAMPQRX_EXPORT void DISABLE(PDEVICE* pdev);
STAMPQRX_EXPORT int16_t WEP(int16_t exit_code);
// Escapes (driver/control.h): `in` and `out` may be null; a memory bitmap may stand for the device.
STAMPQRX_EXPORT int16_t CONTROL(PDEVICE* dest, int16_t function, void* in, void* out);

// --- drawing: BITBLT 1, COLORINFO 2, ENUMDFONTS 6, ENUMOBJ 7, OUTPUT 8, PIXEL 9, REALIZEOBJECT 10,
//     STRBLT 11, SCANLR 12, EXTTEXTOUT 14, GETCHARWIDTH 15, DEVICEBITMAP 16, FASTBORDER 17,
//     SETATTRIBUTE 18, SETDIBITSTODEVICE 21, STRETCHDIBITS 28
// `dest` is the device record or a host memory bitmap (first word 0), which goes to the host's
// brute-force services unchanged. Physical pens, brushes and fonts are the host's.
#include "host/render.h"
struct BITMAPINFOHEADER;
STAMPQRX_EXPORT int16_t BITBLT(void* dest, int16_t dstX, int16_t dstY, const BITMAP* src,
                               int16_t srcX, int16_t srcY, int16_t width, int16_t height,
                               uint32_t rop, const PhysBrush* brush, const DRAWMODE* drawMode);
STAMPQRX_EXPORT uint32_t COLORINFO(void* dest, uint32_t color, uint32_t* physColor);
STAMPQRX_EXPORT int16_t ENUMDFONTS(void* dest, const char* faceName, EnumFontsCallback callback,
                                   void* clientData);
STAMPQRX_EXPORT int16_t ENUMOBJ(void* dest, int16_t style, EnumObjCallback callback,
                                void* clientData);
STAMPQRX_EXPORT int16_t OUTPUT(void* dest, int16_t style, int16_t count, const POINT* points,
                               const PhysPen* pen, const PhysBrush* brush, const DRAWMODE* drawMode,
                               const RECT* clip);
STAMPQRX_EXPORT uint32_t PIXEL(void* dest, int16_t x, int16_t y, uint32_t physColor,
                               const DRAWMODE* drawMode);
STAMPQRX_EXPORT int16_t REALIZEOBJECT(void* dest, int16_t style, const void* in, void* out,
                                      const void* textXform);
STAMPQRX_EXPORT uint32_t STRBLT(void* dest, int16_t x, int16_t y, const RECT* clip, const char* str,
                                int16_t count, const PhysFont* font, const DRAWMODE* drawMode,
                                const void* textXform);
STAMPQRX_EXPORT int16_t SCANLR(void* dest, int16_t x, int16_t y, uint32_t color, int16_t style);
STAMPQRX_EXPORT uint32_t EXTTEXTOUT(void* dest, int16_t x, int16_t y, const RECT* clip,
                                    const char* str, int16_t count, const PhysFont* font,
                                    const DRAWMODE* drawMode, const void* textXform,
                                    const int16_t* charWidths, const RECT* opaqueRect,
                                    uint16_t options);
STAMPQRX_EXPORT int16_t GETCHARWIDTH(void* dest, int16_t* widths, uint16_t first, uint16_t last,
                                     const PhysFont* font, const DRAWMODE* drawMode,
                                     const void* fontXform);
STAMPQRX_EXPORT int16_t DEVICEBITMAP(void* dest, int16_t command, BITMAP* bitmap, void* bits);
STAMPQRX_EXPORT int16_t FASTBORDER(const RECT* rect, int16_t hBorder, int16_t vBorder, uint32_t rop,
                                   void* dest, const PhysBrush* brush, const DRAWMODE* drawMode,
                                   const RECT* clip);
STAMPQRX_EXPORT int16_t SETATTRIBUTE(void* dest, int16_t state, int16_t index, int16_t attribute);
// The header is the host's BITMAPINFOHEADER, its colour table biSize bytes after its start.
STAMPQRX_EXPORT int16_t SETDIBITSTODEVICE(void* dest, int16_t x, int16_t y, uint16_t firstScan,
                                          uint16_t numScans, const RECT* clip,
                                          const DRAWMODE* drawMode, const void* bits,
                                          const BITMAPINFOHEADER* header, const void* convInfo);
STAMPQRX_EXPORT int16_t STRETCHDIBITS(void* dest, int16_t get, int16_t dstX, int16_t dstY,
                                      int16_t dstWidth, int16_t dstHeight, int16_t srcX,
                                      int16_t srcY, int16_t srcWidth, int16_t srcHeight,
                                      const void* bits, const BITMAPINFOHEADER* header,
                                      const void* convInfo, uint32_t rop, const PhysBrush* brush,
                                      const DRAWMODE* drawMode, const RECT* clip);
