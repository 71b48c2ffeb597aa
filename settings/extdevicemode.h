// The settings entry points and the steps that prompting and updating add to EXTDEVICEMODE.
#pragma once
#include <cstdint>

#include "settings/devmode.h"

constexpr int16_t kExtDeviceModeRefused = -1;  // another prompting or updating call is under way
constexpr int16_t kExtDeviceModeNoMemory = -5;

// The prompt step (DM_PROMPT): runs the setup dialog on the working record and answers its end code
// (1 OK, 2 Cancel, -1 when the dialog cannot be created).
int16_t PromptForSettings(uint16_t hwnd, uint16_t hinst, DEVMODE* work, const char* port);
// The store step (DM_UPDATE after a result of 1): stores the confirmed record.
void StoreSettings(const DEVMODE* work, const char* device, const char* port);

// True while a prompting or updating EXTDEVICEMODE call is under way.
bool ExtDeviceModeBusy();
