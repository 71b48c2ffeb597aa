// The settings entry points and the steps that prompting and updating add to EXTDEVICEMODE.
#pragma once
#include <cstdint>

#include "host/module.h"
#include "settings/devmode.h"

constexpr int16_t kExtDeviceModeRefused = -1;  // another prompting or updating call is under way
constexpr int16_t kExtDeviceModeNoMemory = -5;

// The prompt step (DM_PROMPT): runs the setup dialog on the working record and answers its end code
// (1 OK, 2 Cancel, -1 when the dialog cannot be created). The dialog sits above the settings, so
// the exported EXTDEVICEMODE (ui/prompt.h) hands this step in.
using SettingsPrompt = int16_t (*)(uint16_t hwnd, uint16_t hinst, DEVMODE* work, const char* port);

// EXTDEVICEMODE's work, with the prompt step given; without one, a prompting call answers -1 as for
// a dialog that cannot be created.
int16_t ExtDeviceMode(uint16_t hwnd, uint16_t hinst, DEVMODE* out, const char* device,
                      const char* port, const DEVMODE* in, const char* profile, uint16_t mode,
                      SettingsPrompt prompt);
// Repairs a stored shoulder width of 0 in the sections of both ports.
STAMPQRX_EXPORT int16_t DEVINSTALL(uint16_t hwnd, const char* device, const char* old_port,
                                   const char* new_port);
// The store step (DM_UPDATE after a result of 1): the environment store, the current preset, the
// preset list, every setting key, and the WM_DEVMODECHANGE broadcast naming the device.
void StoreSettings(const DEVMODE* work, const char* device, const char* port);

// True while a prompting or updating EXTDEVICEMODE call is under way.
bool ExtDeviceModeBusy();
