// The settings record through EXTDEVICEMODE and DEVICECAPABILITIES, over a profile in memory.
//
// Input: one mode byte, 384 bytes of the caller's record (short inputs are padded with zeros),
// then the profile's text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "driver/entry_points.h"
#include "fuzz/memory_profile.h"
#include "host/environment.h"
#include "host/memory.h"
#include "settings/devmode.h"
#include "settings/settings_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode_byte = data[0];
    DEVMODE in{};
    const size_t record = std::min(size - 1, sizeof in);
    std::memcpy(&in, data + 1, record);
    std::string_view profile(reinterpret_cast<const char*>(data) + 1 + record, size - 1 - record);

    ClearEnvironmentStore();
    MemoryProfile installed(profile);
    const uint32_t blocks = GlobalLiveBlocks();
    // Copy, modify and update; never a prompt, which would open the dialog.
    uint16_t mode = DM_COPY;
    if (mode_byte & 1) mode |= DM_MODIFY;
    if (mode_byte & 2) mode |= DM_UPDATE;
    const char* ports[] = {"LPT1:", "FILE:", "C:\\JOBS\\STAMP.PRN", ""};
    const char* port = ports[(mode_byte >> 2) & 3];
    const char* device = (mode_byte & 16) ? in.dmDeviceName : "Quarrix Stamp";
    char name[sizeof in.dmDeviceName];
    CopyText(name, sizeof name, device, kMaxDeviceName);

    DEVMODE out{};
    int16_t r = EXTDEVICEMODE(0, 0, &out, name, port, &in, nullptr, mode);
    if (r == 1) {
        // What the driver hands out is always a record of its own, repaired where it was built.
        if (out.dmSize != kDevModePublicSize || out.dmDriverExtra != kDevModeDriverExtra) abort();
        DEVMODE check = out;
        if (!(mode & DM_MODIFY) && ValidateSettings(&check, port, 0, 1) != 0) abort();
    }
    // The capability queries read the same record.
    static char output[16384];
    for (uint16_t index = 0; index <= 20; ++index)
        DEVICECAPABILITIES(name, port, index, output, (mode_byte & 32) ? &in : nullptr);
    if (GlobalLiveBlocks() != blocks) abort();
    return 0;
}
