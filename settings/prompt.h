// What DM_PROMPT and DM_UPDATE add to EXTDEVICEMODE: the setup dialog on the working record, and
// the storing of a confirmed record. DEVICEMODE and ADVANCEDSETUPDIALOG are built on them.
#pragma once
#include <cstdint>

#include "settings/devmode.h"

// Runs the setup dialog modally on `work` (its PortName set to `port` first); answers the end code,
// or -1 when the dialog cannot be created.
int16_t RunSetupDialog(uint16_t hwnd, uint16_t hinst, DEVMODE* work, const char* port);
// Stores a confirmed record: the environment store, the current preset, the preset list, every
// setting key, and the WM_DEVMODECHANGE broadcast naming the device.
void StoreConfirmedSettings(const DEVMODE* work, const char* device, const char* port);
