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
// Shows the setup dialog and stores the result (DM_PROMPT | DM_UPDATE); 1 when confirmed, else 0.
STAMPQRX_EXPORT int16_t DEVICEMODE(uint16_t hwnd, uint16_t hinst, const char* device, const char* port);
// Answers one capability index; `output` and `dm` may be null.
STAMPQRX_EXPORT uint32_t DEVICECAPABILITIES(const char* device, const char* port, uint16_t index,
                                            char* output, const DEVMODE* dm);
// The setup dialog's procedure (template VORDIAL).
STAMPQRX_EXPORT int16_t DIALOGFN(uint16_t dialog, uint16_t message, uint16_t wparam, intptr_t lparam);
// Edits `in` into `out` with the setup dialog, storing nothing; -1 for a bad call, else the end code.
STAMPQRX_EXPORT int32_t ADVANCEDSETUPDIALOG(uint16_t hwnd, uint16_t hinst, const DEVMODE* in,
                                            DEVMODE* out);

// --- device: ENABLE 5, DISABLE 4, WEP 19, CONTROL 3

// --- drawing: BITBLT 1, COLORINFO 2, ENUMDFONTS 6, ENUMOBJ 7, OUTPUT 8, PIXEL 9, REALIZEOBJECT 10,
//     STRBLT 11, SCANLR 12, EXTTEXTOUT 14, GETCHARWIDTH 15, DEVICEBITMAP 16, FASTBORDER 17,
//     SETATTRIBUTE 18, SETDIBITSTODEVICE 21, STRETCHDIBITS 28
