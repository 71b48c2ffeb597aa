// stampqrx presets [list | save NAME | delete NAME | use NAME] [--printer NAME] [--port PORT]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/setup_cmd.h"
#include "driver/entry_points.h"
#include "host/profile.h"
#include "settings/presets.h"
#include "settings/profile_settings.h"
#include "settings/settings_record.h"
#include "ui/setup_dialog.h"

namespace {

constexpr const char* kUsage =
    "usage: stampqrx presets [list | save NAME | delete NAME | use NAME] [--printer NAME] [--port "
    "PORT]";

// The same rule as the dialog's Save: trimmed, at most kPresetNameLimit characters, nothing that
// the list or a section name could not hold.
bool CleanName(std::string& name, std::string& why) {
    size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
    name = a == std::string::npos ? std::string() : name.substr(a, b - a + 1);
    if (name.empty()) return why = "a preset needs a name", false;
    if (name.size() > kPresetNameLimit)
        return why =
                   "a preset name has at most " + std::to_string(kPresetNameLimit) + " characters",
               false;
    for (unsigned char c : name)
        if (c == ',' || c == ']' || c < 0x20 || c == 0x7F)
            return why = "a preset name cannot hold a comma, ']' or control characters", false;
    return true;
}

std::vector<std::string> Names(const char* device, const char* port) {
    char list[kPresetListSize];
    std::vector<std::string> names;
    if (ReadPresetList(device, port, list) <= 0) return names;
    std::string s = list;
    for (size_t at = 0;;) {
        size_t comma = s.find(',', at);
        std::string piece =
            s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!piece.empty()) names.push_back(piece);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return names;
}

// Whether the profile can hold a section of its own for the base settings of this printer and
// port and, with a name, for that preset: a name too long for a section would otherwise fall back
// to another section (the preset's settings into the base section, or a section without the port).
bool SectionsFit(const char* device, const char* port, const char* preset) {
    const std::string prefix = std::string(device) + (preset ? std::string(":") + preset : "");
    char section[kSectionNameSize];
    BuildSectionName(device, preset, port, section, sizeof section);
    return std::strncmp(section, prefix.c_str(), prefix.size()) == 0 &&
           section[prefix.size()] == ',';
}

int ProfileNotWritten() {
    std::fprintf(stderr, "stampqrx presets: the profile %s could not be written; nothing changed\n",
                 ProfilePath().c_str());
    return 1;
}

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

int RunPresets(int argc, char** argv) {
    std::string printer, port;
    std::vector<std::string> rest;
    if (!TakePrinterOptions("presets", argc, argv, printer, port, rest)) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    const std::string action = rest.empty() ? "list" : rest[0];
    const bool needs_name = action == "save" || action == "delete" || action == "use";
    if ((action != "list" && !needs_name) || rest.size() > (needs_name ? 2u : 1u) ||
        (needs_name && rest.size() != 2)) {
        if (action != "list" && !needs_name)
            std::fprintf(stderr, "stampqrx presets: unknown action '%s'\n", action.c_str());
        else if (needs_name && rest.size() < 2)
            std::fprintf(stderr, "stampqrx presets: %s needs a NAME\n", action.c_str());
        else
            std::fprintf(stderr, "stampqrx presets: unexpected argument '%s'\n",
                         rest[needs_name ? 2 : 1].c_str());
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }

    // A change is one operation on the profile: read once under the profile's lock, written in one
    // rewrite at the end, so that a concurrent command or a kill cannot leave a mix.
    ProfileTransaction transaction;
    // The record tells the device name the driver resolved and the current preset.
    DEVMODE dm{};
    if (EXTDEVICEMODE(0, 0, &dm, printer.c_str(), port.c_str(), nullptr, nullptr, DM_COPY) < 0) {
        std::fprintf(stderr, "stampqrx presets: the driver could not build the settings\n");
        return 1;
    }
    char device[sizeof dm.dmDeviceName];
    CopyText(device, sizeof device, dm.dmDeviceName, kMaxDeviceName);
    char current[sizeof dm.CurrentPreset];
    CopyText(current, sizeof current, dm.CurrentPreset, kMaxPresetName);
    std::vector<std::string> names = Names(device, port.c_str());
    auto listed = [&](const std::string& name) -> const std::string* {
        for (const std::string& n : names)
            if (SameNoCase(n, name)) return &n;
        return nullptr;
    };

    if (action == "list") {
        std::printf("%s (base settings)\n", current[0] ? " " : "*");
        for (const std::string& n : names)
            std::printf("%s %s\n", n == current ? "*" : " ", n.c_str());
        transaction.Commit();  // a first use stores the base settings
        return 0;
    }

    std::string name = rest[1];
    if (!SectionsFit(device, port.c_str(), nullptr)) {
        std::fprintf(stderr,
                     "stampqrx presets: the port name '%s' is too long for a profile section\n",
                     port.c_str());
        return 1;
    }
    if (action == "use" && name.empty()) {
        StoreCurrentPreset(device, port.c_str(), "");
        if (!transaction.Commit()) return ProfileNotWritten();
        std::printf("Current preset: (base settings)\n");
        return 0;
    }
    std::string why;
    if (!CleanName(name, why)) {
        std::fprintf(stderr, "stampqrx presets: %s\n", why.c_str());
        return 2;
    }
    const std::string* found = listed(name);

    if (action == "save") {
        if (!SectionsFit(device, port.c_str(), name.c_str())) {
            std::fprintf(stderr,
                         "stampqrx presets: the printer, preset and port names are too long "
                         "together for a profile section\n");
            return 1;
        }
        if (found) {
            name = *found;
        } else {
            size_t length = 0;
            for (const std::string& n : names) length += n.size() + 1;
            if (length + name.size() > kPresetListSize - 1) {
                std::fprintf(stderr, "stampqrx presets: %s\n", kTooManyPresets);
                return 1;
            }
        }
        // The current settings under the new name, stored as a confirmed update stores them.
        CopyText(dm.CurrentPreset, sizeof dm.CurrentPreset, name.c_str(), kMaxPresetName);
        if (EXTDEVICEMODE(0, 0, nullptr, printer.c_str(), port.c_str(), &dm, nullptr,
                          DM_MODIFY | DM_UPDATE) != 1) {
            std::fprintf(stderr, "stampqrx presets: the settings could not be stored\n");
            return 1;
        }
        // The update's own check counts a name inside a longer one ("Wood" in "DarkWood") as
        // listed, so make sure the exact name is.
        AddPresetName(device, port.c_str(), name.c_str());
        if (!transaction.Commit()) return ProfileNotWritten();
        std::printf("Saved the current settings as preset '%s'; it is now the current preset.\n",
                    name.c_str());
        return 0;
    }

    if (!found) {
        std::fprintf(stderr, "stampqrx presets: no preset named '%s'\n", name.c_str());
        return 1;
    }
    name = *found;
    if (action == "use") {
        StoreCurrentPreset(device, port.c_str(), name.c_str());
        if (!transaction.Commit()) return ProfileNotWritten();
        std::printf("Current preset: %s\n", name.c_str());
        return 0;
    }
    DeletePreset(device, port.c_str(), name.c_str());
    if (SameNoCase(current, name)) StoreCurrentPreset(device, port.c_str(), "");
    if (!transaction.Commit()) return ProfileNotWritten();
    std::printf("Deleted preset '%s'.\n", name.c_str());
    return 0;
}
