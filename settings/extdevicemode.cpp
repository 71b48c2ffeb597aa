#include "settings/extdevicemode.h"

#include <cstring>
#include <initializer_list>

#include "host/dialog.h"
#include "host/environment.h"
#include "host/memory.h"
#include "host/profile.h"
#include "settings/presets.h"
#include "settings/profile_settings.h"
#include "settings/settings_record.h"

namespace {

// Set by a prompting or updating call for its whole life, so that at most one dialog exists and two
// updates never interleave; the dialog's message loop may let other callers in meanwhile.
bool g_busy = false;

constexpr uint32_t kPortCopyBytes = 256;

// A global block locked for the life of one call.
struct LockedBlock {
    uint16_t handle = 0;
    void* data = nullptr;
    bool Allocate(uint32_t bytes) {
        handle = GlobalAlloc(GHND, bytes);
        if (handle) data = GlobalLock(handle);
        return data != nullptr;
    }
    void Release() {
        if (!handle) return;
        if (data) GlobalUnlock(handle);
        GlobalFree(handle);
        handle = 0;
        data = nullptr;
    }
};

int16_t BuildAndServe(uint16_t hwnd, uint16_t hinst, DEVMODE* out, const char* device,
                      const char* port, const DEVMODE* in, uint16_t mode, SettingsPrompt prompt) {
    LockedBlock port_block, record_block;
    if (!port_block.Allocate(kPortCopyBytes) || !record_block.Allocate(sizeof(DEVMODE))) {
        port_block.Release();
        record_block.Release();
        return kExtDeviceModeNoMemory;
    }
    char* port_copy = static_cast<char*>(port_block.data);
    auto* work = static_cast<DEVMODE*>(record_block.data);

    if (!device) device = "NULL";
    if (!port) port = "NULL";
    CopyText(port_copy, kPortCopyBytes, port, kPortCopyBytes - 1);

    // Always built from the profile: the environment store is keyed by device name alone and would
    // hand back a record made for another port. The record is still left there for the capability
    // queries, under the resolved name.
    LoadSettings(work, device, port_copy);
    char resolved[sizeof(DEVMODE::dmDeviceName)];
    CopyText(resolved, sizeof resolved, work->dmDeviceName, kMaxDeviceName);
    SetEnvironment(resolved, work, sizeof(DEVMODE));

    if ((mode & DM_MODIFY) && in) MergeInputDevMode(work, in);

    int16_t result = 1;
    if (mode & DM_PROMPT) result = prompt ? prompt(hwnd, hinst, work, port_copy) : int16_t(-1);

    if ((mode & DM_COPY) && out) std::memcpy(out, work, sizeof(DEVMODE));

    if ((mode & DM_UPDATE) && result == 1) StoreSettings(work, resolved, port_copy);

    port_block.Release();
    record_block.Release();
    return result;
}

}  // namespace

void StoreSettings(const DEVMODE* work, const char* device, const char* port) {
    SetEnvironment(device, work, sizeof(DEVMODE));
    char preset[sizeof work->CurrentPreset];
    CopyText(preset, sizeof preset, work->CurrentPreset, kMaxPresetName);
    {
        // The current name, the list and the preset's section reach the profile in one rewrite,
        // so that no moment shows a current preset whose section is incomplete.
        ProfileTransaction transaction;
        StoreCurrentPreset(device, port, preset);
        RegisterPreset(device, port, work);
        WriteProfileSettings(work, port);
        transaction.Commit();
    }
    SendMessage(HWND_BROADCAST, WM_DEVMODECHANGE, 0, reinterpret_cast<LPARAM>(device));
}

bool ExtDeviceModeBusy() {
    return g_busy;
}

int16_t ExtDeviceMode(uint16_t hwnd, uint16_t hinst, DEVMODE* out, const char* device,
                      const char* port, const DEVMODE* in, const char* profile, uint16_t mode,
                      SettingsPrompt prompt) {
    if (mode == 0) return int16_t(sizeof(DEVMODE));
    // The profile name is not used: WIN.INI is always the profile read and written.
    const bool marks = (mode & (DM_UPDATE | DM_PROMPT)) != 0;
    if (marks) {
        if (g_busy) return kExtDeviceModeRefused;
        g_busy = true;
    }
    int16_t result = BuildAndServe(hwnd, hinst, out, device, port, in, mode, prompt);
    if (marks) g_busy = false;
    return result;
}

int16_t DEVINSTALL(uint16_t hwnd, const char* device, const char* old_port, const char* new_port) {
    if (!device) return 1;
    char name[sizeof(DEVMODE::dmDeviceName)];
    CopyText(name, sizeof name, device, kMaxDeviceName);
    for (const char* port : {old_port, new_port}) {
        if (!port) continue;
        // A stored 0 (or text that is no number) would leave no shoulder at all; a missing key
        // already reads as the default.
        char section[kSectionNameSize];
        BuildSectionName(name, nullptr, port, section, sizeof section);
        if (GetProfileInt(section, kKeyStampShoulders, 25) == 0)
            WriteProfileString(section, kKeyStampShoulders, "25");
    }
    return 1;
}
