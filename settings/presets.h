// Named presets: the list of names and the current preset in the base section of each printer and
// port, and one section of settings per preset.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/dialog.h"
#include "settings/devmode.h"

constexpr size_t kPresetListSize = 512;  // room for 511 characters and the NUL
constexpr const char* kTooManyPresets = "Too many presets, please delete some";

// Reads "Presets" into `out` (kPresetListSize bytes; empty when missing); answers its length.
int16_t ReadPresetList(const char* device, const char* port, char* out);
// Fills the combo box with the listed names, then one empty item for the base settings.
void FillPresetList(HWND dialog, int16_t id, const char* device, const char* port);
// Writes the combo box's non-empty items, in list order, as "Presets". Names that would take the
// list past 511 characters are left out, with the too-many message.
void SavePresetList(HWND dialog, int16_t id, const char* device, const char* port);
// Makes sure the record's CurrentPreset is listed; 1 when the list was written, else 0.
int16_t RegisterPreset(const char* device, const char* port, const DEVMODE* dm);
// Writes `name` as "CurrentPreset" of the base section.
void StoreCurrentPreset(const char* device, const char* port, const char* name);
// Removes the name from the list, clears it as the current preset and deletes its section.
int16_t DeletePreset(const char* device, const char* port, const char* name);

// Appends `name` to the list unless it is listed exactly (ignoring case); 1 when the list was
// written, 0 when it was listed or would not fit.
int16_t AddPresetName(const char* device, const char* port, const char* name);
// Whether `name` is one of the listed names exactly, ignoring case; answers the listed spelling in
// `listed` (kPresetListSize bytes) when it is. Unlike RegisterPreset, no part of a longer name
// counts.
bool FindListedPreset(const char* device, const char* port, const char* name, char* listed);
