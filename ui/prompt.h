// The setup dialog's way in from the host: EXTDEVICEMODE with its prompt step, and DEVICEMODE and
// ADVANCEDSETUPDIALOG built on it. The settings layer below does the building and storing.
#pragma once
#include <cstdint>

#include "host/module.h"
#include "settings/devmode.h"

// Builds, merges, prompts for, hands out and stores a settings record, by the DM_ bits of `mode`.
STAMPQRX_EXPORT int16_t EXTDEVICEMODE(uint16_t hwnd, uint16_t hinst, DEVMODE* out,
                                      const char* device, const char* port, const DEVMODE* in,
                                      const char* profile, uint16_t mode);
// Shows the setup dialog and stores the result (DM_PROMPT | DM_UPDATE); 1 when confirmed, else 0.
STAMPQRX_EXPORT int16_t DEVICEMODE(uint16_t hwnd, uint16_t hinst, const char* device,
                                   const char* port);
// Edits `in` into `out` with the setup dialog, storing nothing; -1 for a bad call, else the end
// code.
STAMPQRX_EXPORT int32_t ADVANCEDSETUPDIALOG(uint16_t hwnd, uint16_t hinst, const DEVMODE* in,
                                            DEVMODE* out);

// Runs the setup dialog modally on `work` (its PortName set to `port` first); answers the end code,
// or -1 when the dialog cannot be created.
int16_t RunSetupDialog(uint16_t hwnd, uint16_t hinst, DEVMODE* work, const char* port);
