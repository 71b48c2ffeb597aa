#include "settings/profile_settings.h"

#include <cstring>

#include "host/profile.h"
#include "host/system.h"
#include "settings/settings_fields.h"
#include "settings/settings_record.h"

namespace {

const char* OrNull(const char* s) {
    return s ? s : "NULL";
}

// The name that `name` stands for in "PrinterAliases": the key's value, or the name itself when the
// key is missing or empty; `size` bounds both.
void ResolveAlias(const char* name, char* out, int16_t size) {
    GetProfileString(kSectionAliases, name, "", out, size);
    if (!out[0]) CopyText(out, size_t(size), name, size_t(size) - 1);
}

// The record's device and preset names as terminated copies: a caller's record may fill its fields.
struct RecordNames {
    char device[sizeof(DEVMODE::dmDeviceName)];
    char preset[sizeof(DEVMODE::CurrentPreset)];
    explicit RecordNames(const DEVMODE* dm) {
        CopyText(device, sizeof device, dm->dmDeviceName, kMaxDeviceName);
        CopyText(preset, sizeof preset, dm->CurrentPreset, kMaxPresetName);
    }
};

void WriteInt(const char* section, const char* key, int16_t value) {
    char text[16];
    wsprintf(text, "%d", value);
    WriteProfileString(section, key, text);
}

}  // namespace

void BuildSectionName(const char* device, const char* preset, const char* port, char* out,
                      size_t size) {
    if (!out || size == 0) return;
    device = device ? device : "";
    port = port ? port : "";
    const size_t device_len = std::strlen(device);
    const size_t port_len = std::strlen(port);
    CopyText(out, size, device, size - 1);
    size_t n = std::strlen(out);
    if (preset && *preset && device_len + std::strlen(preset) + 1 < size) {
        out[n++] = ':';
        CopyText(out + n, size - n, preset, size - n - 1);
        n += std::strlen(out + n);
    }
    const size_t stem = n;
    if (stem + port_len + 1 < size) {
        out[n++] = ',';
        CopyText(out + n, size - n, port, size - n - 1);
        char* end = std::strchr(out + stem, '.');
        if (!end) end = out + std::strlen(out);
        if (end > out + stem && end[-1] == ':') --end;
        *end = '\0';
    }
}

void LoadSettings(DEVMODE* dm, const char* device, const char* port) {
    device = OrNull(device);
    port = OrNull(port);
    // One reading of the profile, and one rewrite when the record is repaired or new.
    ProfileTransaction transaction;
    // Sections are always built from the name as the record keeps it (31 characters), so that the
    // probe below and the reads and writes that follow address the same section.
    char name[sizeof(DEVMODE::dmDeviceName)];
    char alias[sizeof(DEVMODE::dmDeviceName)];
    ResolveAlias(device, alias, sizeof alias);
    if (!std::strcmp(alias, kDeviceName)) {
        CopyText(name, sizeof name, device, kMaxDeviceName);
    } else {
        char entry[64];
        GetProfileString(kSectionWindows, kKeyDevice, "", entry, sizeof entry);
        if (char* comma = std::strchr(entry, ',')) *comma = '\0';
        char printer_alias[64];
        ResolveAlias(entry, printer_alias, sizeof printer_alias);
        CopyText(name, sizeof name, !std::strcmp(printer_alias, kDeviceName) ? entry : kDeviceName,
                 kMaxDeviceName);
    }

    char section[kSectionNameSize];
    BuildSectionName(name, nullptr, port, section, sizeof section);
    char probe[64];
    const bool known = GetProfileString(section, nullptr, "", probe, sizeof probe) > 0;

    InitSettings(dm, name);
    if (known) {
        ReadProfileSettings(dm, port, true);
        if (ValidateSettings(dm, port, 0, 1)) WriteProfileSettings(dm, port);
    } else {
        ValidateSettings(dm, port, 0, 1);
        WriteProfileSettings(dm, port);
    }
    transaction.Commit();
}

void ReadProfileSettings(DEVMODE* dm, const char* port, bool use_stored_preset) {
    port = OrNull(port);
    char section[kSectionNameSize];
    if (use_stored_preset) {
        RecordNames names(dm);
        BuildSectionName(names.device, nullptr, port, section, sizeof section);
        GetProfileString(section, kKeyCurrentPreset, "", dm->CurrentPreset,
                         sizeof dm->CurrentPreset);
    }
    RecordNames names(dm);
    BuildSectionName(names.device, names.preset, port, section, sizeof section);
    CopyText(dm->PortName, sizeof dm->PortName, port, kMaxPortName);

    for (const SettingField& f : kSettingFields) {
        if (f.write == FieldWrite::kWhenFreeSize) continue;  // read with "PaperType" below
        dm->*f.member = GetProfileInt(section, f.key, f.missing);
        // The piece size is read only with "PaperType" 0, and taken only when both sides are given.
        if (f.member == &DEVMODE::dmPaperSize && dm->dmPaperSize == 0) {
            const int16_t length = GetProfileInt(section, kKeyPieceLength, 0);
            const int16_t width = GetProfileInt(section, kKeyPieceWidth, 0);
            if (length != 0 && width != 0) {
                dm->dmPaperLength = length;
                dm->dmPaperWidth = width;
            }
        }
    }
    dm->dmYResolution = dm->dmPrintQuality;
}

void WriteProfileSettings(const DEVMODE* dm, const char* port) {
    port = OrNull(port);
    // The section is written whole or not at all.
    ProfileTransaction transaction;
    RecordNames names(dm);
    char section[kSectionNameSize];
    BuildSectionName(names.device, names.preset, port, section, sizeof section);
    for (const SettingField& f : kSettingFields) {
        if (f.write == FieldWrite::kNever) continue;
        if (f.write == FieldWrite::kWhenFreeSize && dm->dmPaperSize != 0) continue;
        WriteInt(section, f.key, dm->*f.member);
    }
    transaction.Commit();
}
