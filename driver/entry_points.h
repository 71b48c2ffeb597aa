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
STAMPQRX_EXPORT int16_t EXTDEVICEMODE(uint16_t hwnd, uint16_t hinst, DEVMODE* out, const char* device,
                                      const char* port, const DEVMODE* in, const char* profile, uint16_t mode);
STAMPQRX_EXPORT int16_t DEVINSTALL(uint16_t hwnd, const char* device, const char* old_port, const char* new_port);

// --- device: ENABLE 5, DISABLE 4, WEP 19, CONTROL 3

// --- drawing: BITBLT 1, COLORINFO 2, ENUMDFONTS 6, ENUMOBJ 7, OUTPUT 8, PIXEL 9, REALIZEOBJECT 10,
//     STRBLT 11, SCANLR 12, EXTTEXTOUT 14, GETCHARWIDTH 15, DEVICEBITMAP 16, FASTBORDER 17,
//     SETATTRIBUTE 18, SETDIBITSTODEVICE 21, STRETCHDIBITS 28
