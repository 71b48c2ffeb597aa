// The setup dialog: the procedure behind VORDIAL that edits a settings record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/dialog.h"
#include "host/module.h"
#include "settings/devmode.h"

// The setup dialog's procedure (template VORDIAL).
STAMPQRX_EXPORT int16_t DIALOGFN(uint16_t dialog, uint16_t message, uint16_t wparam,
                                 intptr_t lparam);

// Handed to the dialog by its caller for the life of the dialog.
struct SetupDialogParam {
    DEVMODE* record;   // edited; receives the working copy on OK
    int16_t Imperial;  // set by the dialog: 1 for inches, 0 for centimetres
};

// Longest preset name the dialog stores: with a 31-character device name and a 33-character port,
// a longer name would not fit the preset's section name, which would then fall back to the base
// section.
constexpr size_t kPresetNameLimit = 189;

// Piece-size text for a length in tenths of a millimetre: hundredths of an inch or of a centimetre.
void FormatLength(int16_t length, int16_t imperial, char* out);
// The controls from the record, and back.
void ShowSettings(HWND dialog, DEVMODE* dm, int16_t imperial);
void CollectSettings(HWND dialog, DEVMODE* dm, int16_t imperial);
// The rate label and controls, from AutoRate.
void ShowRate(HWND dialog, const DEVMODE* dm);
