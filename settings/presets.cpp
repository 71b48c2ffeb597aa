#include "settings/presets.h"

#include <cstring>

#include "host/profile.h"
#include "host/user.h"
#include "settings/profile_settings.h"
#include "settings/settings_record.h"

namespace {

void BaseSection(const char* device, const char* port, char* out) {
    BuildSectionName(device, nullptr, port, out, kSectionNameSize);
}

bool EqualNoCase(const char* a, size_t an, const char* b) {
    size_t bn = std::strlen(b);
    if (an != bn) return false;
    for (size_t i = 0; i < an; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Appends `piece` (n characters) to the comma-joined list in `list` when it fits in 511 characters.
bool AppendName(char* list, size_t& length, const char* piece, size_t n) {
    size_t need = length + (length ? 1 : 0) + n;
    if (need > kPresetListSize - 1) return false;
    if (length) list[length++] = ',';
    std::memcpy(list + length, piece, n);
    length += n;
    list[length] = 0;
    return true;
}

}  // namespace

int16_t ReadPresetList(const char* device, const char* port, char* out) {
    char section[kSectionNameSize];
    BaseSection(device, port, section);
    return GetProfileString(section, kKeyPresets, "", out, int16_t(kPresetListSize));
}

void FillPresetList(HWND dialog, int16_t id, const char* device, const char* port) {
    SendDlgItemMessage(dialog, id, CB_RESETCONTENT, 0, 0);
    char list[kPresetListSize];
    if (ReadPresetList(device, port, list) > 0) {
        char* start = list;
        for (char* p = list;; ++p) {
            if (*p == ',' || *p == 0) {
                const bool last = *p == 0;
                *p = 0;
                SendDlgItemMessage(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(start));
                if (last) break;
                start = p + 1;
            }
        }
    }
    SendDlgItemMessage(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(""));
}

void SavePresetList(HWND dialog, int16_t id, const char* device, const char* port) {
    const LRESULT count = SendDlgItemMessage(dialog, id, CB_GETCOUNT, 0, 0);
    if (count <= 0) return;
    char list[kPresetListSize] = {};
    size_t length = 0;
    bool left_out = false;
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT n = SendDlgItemMessage(dialog, id, CB_GETLBTEXTLEN, WPARAM(i), 0);
        if (n <= 0) continue;  // the empty item, or gone
        if (size_t(n) >= kPresetListSize) {
            left_out = true;
            continue;
        }
        char item[kPresetListSize];
        SendDlgItemMessage(dialog, id, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(item));
        if (!AppendName(list, length, item, size_t(n))) left_out = true;
    }
    char section[kSectionNameSize];
    BaseSection(device, port, section);
    WriteProfileString(section, kKeyPresets, list);
    if (left_out) MessageBox(0, kTooManyPresets, kMessageCaption, MB_OK);
}

int16_t RegisterPreset(const char* device, const char* port, const DEVMODE* dm) {
    char name[sizeof dm->CurrentPreset + 1];
    CopyText(name, sizeof name, dm->CurrentPreset, sizeof dm->CurrentPreset);
    char list[kPresetListSize];
    size_t length = size_t(ReadPresetList(device, port, list));
    // A substring test, as the list has always been checked: a name that is part of a listed one
    // counts as present.
    if (length > 0 && std::strstr(list, name)) return 0;
    if (!AppendName(list, length, name, std::strlen(name))) {
        MessageBox(0, kTooManyPresets, kMessageCaption, MB_OK);
        return 0;
    }
    char section[kSectionNameSize];
    BaseSection(device, port, section);
    WriteProfileString(section, kKeyPresets, list);
    return 1;
}

void StoreCurrentPreset(const char* device, const char* port, const char* name) {
    char section[kSectionNameSize];
    BaseSection(device, port, section);
    WriteProfileString(section, kKeyCurrentPreset, name ? name : "");
}

int16_t DeletePreset(const char* device, const char* port, const char* name) {
    // The empty name is the base settings, whose section holds the list itself.
    if (!name || !*name) return 1;
    // The list, the current name and the section change in one rewrite.
    ProfileTransaction transaction;
    char list[kPresetListSize];
    if (ReadPresetList(device, port, list) <= 0) return 1;
    char kept[kPresetListSize] = {};
    size_t length = 0;
    char* start = list;
    for (char* p = list;; ++p) {
        if (*p == ',' || *p == 0) {
            const bool last = *p == 0;
            *p = 0;
            if (std::strcmp(start, name) != 0) {
                // Joining with one comma per kept piece never outgrows the list it came from.
                if (length) kept[length++] = ',';
                size_t n = std::strlen(start);
                std::memcpy(kept + length, start, n);
                length += n;
            }
            if (last) break;
            start = p + 1;
        }
    }
    kept[length] = 0;
    char base[kSectionNameSize];
    BaseSection(device, port, base);
    WriteProfileString(base, kKeyPresets, kept);
    // Read with room for any name the record can hold, so that a long current name is still
    // cleared.
    char current[sizeof DEVMODE::CurrentPreset];
    GetProfileString(base, kKeyCurrentPreset, "", current, int16_t(sizeof current));
    if (std::strcmp(current, name) == 0) WriteProfileString(base, kKeyCurrentPreset, "");
    // Only a section name that really holds the preset may be deleted: one too long to fit falls
    // back to the base section.
    char section[kSectionNameSize];
    BuildSectionName(device, name, port, section, sizeof section);
    if (std::strcmp(section, base) != 0) WriteProfileString(section, nullptr, nullptr);
    transaction.Commit();
    return 1;
}

bool FindListedPreset(const char* device, const char* port, const char* name, char* listed) {
    char list[kPresetListSize];
    if (!name || ReadPresetList(device, port, list) <= 0) return false;
    const char* start = list;
    for (const char* p = list;; ++p) {
        if (*p == ',' || *p == 0) {
            if (EqualNoCase(start, size_t(p - start), name)) {
                if (listed) {
                    std::memcpy(listed, start, size_t(p - start));
                    listed[p - start] = 0;
                }
                return true;
            }
            if (*p == 0) return false;
            start = p + 1;
        }
    }
}

int16_t AddPresetName(const char* device, const char* port, const char* name) {
    if (!name || !*name || FindListedPreset(device, port, name, nullptr)) return 0;
    char list[kPresetListSize];
    size_t length = size_t(ReadPresetList(device, port, list));
    if (!AppendName(list, length, name, std::strlen(name))) return 0;
    char section[kSectionNameSize];
    BaseSection(device, port, section);
    WriteProfileString(section, kKeyPresets, list);
    return 1;
}
