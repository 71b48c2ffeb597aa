#include "ui/prompt.h"

#include <cstring>

#include "host/dialog.h"
#include "settings/extdevicemode.h"
#include "settings/settings_record.h"
#include "ui/setup_dialog.h"
#include "ui/vordial.h"

namespace {

// The dialog keeps its state module-wide. EXTDEVICEMODE's busy rule keeps its own callers apart,
// but ADVANCEDSETUPDIALOG is outside that rule: a second dialog while one is open would take over
// the first one's working record, so it cannot be created.
bool g_dialog_open = false;

int16_t RunDialog(uint16_t hwnd, uint16_t hinst, DEVMODE* record) {
    if (g_dialog_open) return -1;
    g_dialog_open = true;
    SetupDialogParam param{record, 1};
    DLGPROC proc = MakeProcInstance(DIALOGFN, hinst);
    int16_t result =
        DialogBoxIndirectParam(hinst, &VORDIAL, hwnd, proc, reinterpret_cast<LPARAM>(&param));
    FreeProcInstance(proc);
    g_dialog_open = false;
    return result;
}

}  // namespace

int16_t RunSetupDialog(uint16_t hwnd, uint16_t hinst, DEVMODE* work, const char* port) {
    CopyText(work->PortName, sizeof work->PortName, port, kMaxPortName);
    return RunDialog(hwnd, hinst, work);
}

int16_t EXTDEVICEMODE(uint16_t hwnd, uint16_t hinst, DEVMODE* out, const char* device,
                      const char* port, const DEVMODE* in, const char* profile, uint16_t mode) {
    return ExtDeviceMode(hwnd, hinst, out, device, port, in, profile, mode, RunSetupDialog);
}

int16_t DEVICEMODE(uint16_t hwnd, uint16_t hinst, const char* device, const char* port) {
    return EXTDEVICEMODE(hwnd, hinst, nullptr, device, port, nullptr, nullptr,
                         DM_PROMPT | DM_UPDATE) == 1
               ? 1
               : 0;
}

// A record whose sizes are not this driver's is shorter (or laid out otherwise): only its public
// part is taken, over this driver's defaults, into the output, which must then be a record of its
// own.
int32_t ADVANCEDSETUPDIALOG(uint16_t hwnd, uint16_t hinst, const DEVMODE* in, DEVMODE* out) {
    if (!in || in->dmSpecVersion < 0x0300 || !out) return -1;
    const bool full = in->dmSize == kDevModePublicSize && in->dmDriverExtra == kDevModeDriverExtra;
    if (full) {
        if (out != in) std::memcpy(out, in, sizeof(DEVMODE));
        return RunDialog(hwnd, hinst, out);
    }
    if (out == in) return -1;
    DEVMODE public_part{};
    size_t public_bytes = in->dmSize < kDevModePublicSize ? in->dmSize : kDevModePublicSize;
    if (public_bytes < offsetof(DEVMODE, dmFields) + sizeof(uint32_t)) return -1;
    std::memcpy(&public_part, in, public_bytes);
    public_part.dmDriverExtra = 0;  // no private part to take over
    DEVMODE work;
    char device[sizeof in->dmDeviceName];
    CopyText(device, sizeof device, in->dmDeviceName, kMaxDeviceName);
    InitSettings(&work, device);
    ValidateSettings(&work, nullptr, 0, 1);
    MergeInputDevMode(&work, &public_part);
    std::memcpy(out, &work, sizeof work);
    return RunDialog(hwnd, hinst, out);
}
