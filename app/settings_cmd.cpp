/*
 * Prints the settings record the driver builds for a printer and port, then the profile sections
 * behind it. RunSettings parses the arguments, lets ResolvePrinter complete the names and has
 * EXTDEVICEMODE fill a DEVMODE. Rows then merges a fixed list of fields with those of the settings
 * table, and PrintSection dumps the preset's section and, where it differs, the base section. The
 * exit code is 0 on success or help, 1 when the driver fails and 2 for bad arguments.
 */
#include "app/settings_cmd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "driver/entry_points.h"
#include "host/profile.h"
#include "print/printer.h"
#include "settings/profile_settings.h"
#include "settings/settings_fields.h"
#include "settings/settings_record.h"

namespace {

constexpr const char* kSettingsUsage = "usage: stampqrx settings [--printer NAME] [--port PORT]";

// Text of a record field shown safely: printable ASCII, anything else as \xNN.
std::string Shown(const char* field, size_t size) {
    std::string out;
    for (size_t i = 0; i < FieldLength(field, size); ++i) {
        // Through a signed char, a byte such as 0xE9 would be negative and print as FFFFFFE9
        // instead of \xE9.
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// One printed line of the record. The offset is both a column and the sort key that puts fixed and
// table fields in one order.
struct Row {
    std::string field;
    size_t offset;
    std::string value;
    const char* key;  // profile key, or null
};

// Num(7, "Laser Bed") gives "7 (Laser Bed)"; a null note leaves the number alone.
std::string Num(long v, const char* note = nullptr) {
    std::string s = std::to_string(v);
    if (note) s += std::string(" (") + note + ")";
    return s;
}

// The digits are a minimum width padded with zeros, so 0x30A with 4 digits prints as 0x030A. The
// buffer has room for the 8 digits of dmFields.
std::string Hex(unsigned long v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*lX", digits, v);
    return buf;
}

// What a stored value means, where the number alone does not say it.
std::string Note(const SettingField& f, int16_t v) {
    // Paper numbers start at 1 while the table starts at 0, so the range test must come before the
    // lookup of v - 1.
    if (f.member == &DEVMODE::dmPaperSize)
        return v == 0                       ? "piece size below"
               : v >= 1 && v <= kPaperCount ? AnsiToUtf8(PaperTable[v - 1].name)
                                            : "unknown paper";
    if (f.member == &DEVMODE::dmPrintQuality) {
        // A result of 0 marks a value with no resolution behind it.
        int16_t dpi = NominalResolutionOf(v);
        return dpi ? std::to_string(dpi) + " dpi" : "not a resolution code";
    }
    if (f.member == &DEVMODE::dmOrientation) return v == DMORIENT_LANDSCAPE ? "landscape" : "";
    // These numbers match the positions of the job-type keywords in VendorOptions; a new job type
    // has to be added in both places.
    if (f.member == &DEVMODE::JobType)
        return v == 0 ? "raster" : v == 1 ? "vector" : v == 2 ? "raster and vector" : "";
    // The unit may be an empty string, in which case Rows passes no note and the parentheses are
    // dropped.
    return f.unit;
}

// Every field of the record in offset order; those the profile stores come from the settings table.
std::vector<Row> Rows(const DEVMODE& dm) {
#define AT(f) offsetof(DEVMODE, f)
    std::vector<Row> rows = {
        {"dmDeviceName", AT(dmDeviceName), Shown(dm.dmDeviceName, sizeof dm.dmDeviceName), nullptr},
        {"dmSpecVersion", AT(dmSpecVersion), Hex(dm.dmSpecVersion, 4), nullptr},
        {"dmDriverVersion", AT(dmDriverVersion), Hex(dm.dmDriverVersion, 4), nullptr},
        {"dmSize", AT(dmSize), Num(dm.dmSize), nullptr},
        {"dmDriverExtra", AT(dmDriverExtra), Num(dm.dmDriverExtra), nullptr},
        {"dmFields", AT(dmFields), Hex(dm.dmFields, 8), nullptr},
        {"dmDefaultSource", AT(dmDefaultSource),
         Num(dm.dmDefaultSource, dm.dmDefaultSource == 7 ? "Laser Bed" : nullptr), nullptr},
        {"dmColor", AT(dmColor), Num(dm.dmColor), nullptr},
        {"dmDuplex", AT(dmDuplex), Num(dm.dmDuplex), nullptr},
        {"dmYResolution", AT(dmYResolution), Num(dm.dmYResolution), kKeyPrintQuality},
        {"dmTTOption", AT(dmTTOption), Num(dm.dmTTOption), nullptr},
        {"CurrentPreset", AT(CurrentPreset), Shown(dm.CurrentPreset, sizeof dm.CurrentPreset),
         kKeyCurrentPreset},
        {"PortName", AT(PortName), Shown(dm.PortName, sizeof dm.PortName), nullptr},
    };
#undef AT
    // A field added to the settings table shows up here by itself; one the table lacks needs a
    // line in the list above.
    for (const SettingField& f : kSettingFields) {
        std::string note = Note(f, dm.*f.member);
        rows.push_back({f.member_name, FieldOffset(f),
                        Num(dm.*f.member, note.empty() ? nullptr : note.c_str()), f.key});
    }
    // The fixed fields and table fields were appended as two separate runs, so they are
    // interleaved here by their place in the record.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.offset < b.offset; });
    return rows;
}

// The keys `--set` and the profile take, with what each accepts, from the settings table.
void PrintKeys(FILE* out) {
    std::fprintf(out, "%-16s %-28s %-7s %s\n", "key", "values", "unit", "meaning");
    for (const SettingField& f : kSettingFields) {
        char offered[64];
        FormatOffered(f, offered, sizeof offered);
        // An empty unit prints as "-" so that the column never looks missing.
        std::fprintf(out, "%-16s %-28s %-7s %s\n", f.key, offered, *f.unit ? f.unit : "-", f.help);
    }
}

void PrintSection(const char* section) {
    std::printf("[%s]\n", section);
    // The size is passed as int16_t, and 32767 is the largest value that type holds.
    std::vector<char> keys(32767);
    // A null key asks for the names of all keys in the section instead of one value.
    int16_t n = GetProfileString(section, nullptr, "", keys.data(), int16_t(keys.size()));
    if (n <= 0) {
        std::printf("; no keys\n");
        return;
    }
    // The names lie one after another, each ended by a null, with an empty name closing the list;
    // adding the length and 1 steps to the next.
    for (const char* k = keys.data(); *k; k += std::strlen(k) + 1) {
        char value[1024];
        GetProfileString(section, k, "", value, sizeof value);
        std::printf("%s=%s\n", k, value);
    }
}

}  // namespace

int RunSettings(int argc, char** argv) {
    std::string printer, port;
    bool have_printer = false, have_port = false, error = false;
    for (int i = 0; i < argc; ++i) {
        if (TakeOption(argc, argv, i, "--printer", printer, error)) {
            have_printer = true;
        } else if (TakeOption(argc, argv, i, "--port", port, error)) {
            have_port = true;
        } else if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::printf(
                "%s\n\nShows the settings record of a printer and port, field by field, with "
                "the profile section it came from.\nThe keys of the profile, which print "
                "--set takes:\n\n",
                kSettingsUsage);
            PrintKeys(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "stampqrx settings: unexpected argument '%s'\n", argv[i]);
            error = true;
        }
        // Stops at the first problem, so one message and the usage line are printed.
        if (error) break;
    }
    if (error) {
        std::fprintf(stderr, "%s\n", kSettingsUsage);
        return 2;
    }

    // The default printer of the profile, as the host would pick it.
    if (!have_printer) printer.clear();
    if (!have_port) port.clear();
    // Names not given are still empty here and are filled in before the driver and the section
    // names use them.
    ResolvePrinter(printer, port);

    DEVMODE dm{};
    // DM_COPY alone writes the record to dm without a dialog and without storing anything.
    int16_t result =
        EXTDEVICEMODE(0, 0, &dm, printer.c_str(), port.c_str(), nullptr, nullptr, DM_COPY);
    if (result < 0) {
        std::fprintf(stderr, "stampqrx settings: the driver could not build the settings (%d)\n",
                     result);
        return 1;
    }

    // The section names are built from the device and preset in the finished record, not from the
    // arguments, since the given printer name may stand for another device.
    char device[sizeof dm.dmDeviceName];
    char preset[sizeof dm.CurrentPreset];
    CopyText(device, sizeof device, dm.dmDeviceName, kMaxDeviceName);
    CopyText(preset, sizeof preset, dm.CurrentPreset, kMaxPresetName);
    char base[kSectionNameSize], source[kSectionNameSize];
    // The same device and port name two sections, the first without a preset and the second with
    // it. Equal names mean there is only one section to show.
    BuildSectionName(device, nullptr, port.c_str(), base, sizeof base);
    BuildSectionName(device, preset, port.c_str(), source, sizeof source);

    // The size passed counts the terminating null, as it does for a record field.
    std::printf("printer: %s", Shown(printer.c_str(), printer.size() + 1).c_str());
    if (printer != device) std::printf(" (stands for %s)", device);
    std::printf("\nport:    %s\nprofile: %s\nsection: [%s]",
                Shown(port.c_str(), port.size() + 1).c_str(), ProfilePath().c_str(), source);
    if (std::strcmp(base, source)) std::printf(" (preset %s of [%s])", preset, base);
    std::printf("\n\n%-16s %6s  %-28s %s\n", "field", "offset", "value", "profile key");
    for (const Row& r : Rows(dm))
        std::printf("%-16s %6zu  %-28s %s\n", r.field.c_str(), r.offset, r.value.c_str(),
                    r.key ? r.key : "-");
    std::printf("\n");
    PrintSection(source);
    // Without this test the same section would be printed twice when no separate preset section
    // applies.
    if (std::strcmp(base, source)) {
        std::printf("\n");
        PrintSection(base);
    }
    std::fflush(stdout);
    return 0;
}
