#include "app/settings_cmd.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "print/printer.h"
#include "driver/entry_points.h"
#include "host/profile.h"
#include "settings/profile_settings.h"
#include "settings/settings_record.h"

namespace {

// Text of a record field shown safely: printable ASCII, anything else as \xNN.
std::string Shown(const char* field, size_t size) {
    std::string out;
    for (size_t i = 0; i < FieldLength(field, size); ++i) {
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

const char* NominalDpi(int16_t code) {
    switch (code) {
        case kResolution1200:
            return "1200 dpi";
        case kResolution600:
            return "600 dpi";
        case kResolution400:
            return "400 dpi";
        case kResolution300:
            return "300 dpi";
        case kResolution150:
            return "150 dpi";
        default:
            return "not a resolution code";
    }
}

struct Row {
    const char* field;
    size_t offset;
    std::string value;
    const char* key;  // profile key, or null
};

std::string Num(long v, const char* note = nullptr) {
    std::string s = std::to_string(v);
    if (note) s += std::string(" (") + note + ")";
    return s;
}

std::string Hex(unsigned long v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*lX", digits, v);
    return buf;
}

std::vector<Row> Rows(const DEVMODE& dm) {
    std::string paper =
        dm.dmPaperSize == 0 ? Num(0, "piece size below")
        : dm.dmPaperSize >= 1 && dm.dmPaperSize <= kPaperCount
            ? Num(dm.dmPaperSize) + " (" + AnsiToUtf8(PaperTable[dm.dmPaperSize - 1].name) + ")"
            : Num(dm.dmPaperSize, "unknown paper");
#define AT(f) offsetof(DEVMODE, f)
    return {
        {"dmDeviceName", AT(dmDeviceName), Shown(dm.dmDeviceName, sizeof dm.dmDeviceName), nullptr},
        {"dmSpecVersion", AT(dmSpecVersion), Hex(dm.dmSpecVersion, 4), nullptr},
        {"dmDriverVersion", AT(dmDriverVersion), Hex(dm.dmDriverVersion, 4), nullptr},
        {"dmSize", AT(dmSize), Num(dm.dmSize), nullptr},
        {"dmDriverExtra", AT(dmDriverExtra), Num(dm.dmDriverExtra), nullptr},
        {"dmFields", AT(dmFields), Hex(dm.dmFields, 8), nullptr},
        {"dmOrientation", AT(dmOrientation),
         Num(dm.dmOrientation, dm.dmOrientation == 2 ? "landscape" : nullptr), kKeyOrientation},
        {"dmPaperSize", AT(dmPaperSize), paper, kKeyPaperType},
        {"dmPaperLength", AT(dmPaperLength), Num(dm.dmPaperLength, "0.1 mm"), kKeyPieceLength},
        {"dmPaperWidth", AT(dmPaperWidth), Num(dm.dmPaperWidth, "0.1 mm"), kKeyPieceWidth},
        {"dmScale", AT(dmScale), Num(dm.dmScale, "%"), kKeyScale},
        {"dmCopies", AT(dmCopies), Num(dm.dmCopies), kKeyCopies},
        {"dmDefaultSource", AT(dmDefaultSource),
         Num(dm.dmDefaultSource, dm.dmDefaultSource == 7 ? "Laser Bed" : nullptr), nullptr},
        {"dmPrintQuality", AT(dmPrintQuality),
         Num(dm.dmPrintQuality, NominalDpi(dm.dmPrintQuality)), kKeyPrintQuality},
        {"dmColor", AT(dmColor), Num(dm.dmColor), nullptr},
        {"dmDuplex", AT(dmDuplex), Num(dm.dmDuplex), nullptr},
        {"dmYResolution", AT(dmYResolution), Num(dm.dmYResolution), kKeyPrintQuality},
        {"dmTTOption", AT(dmTTOption), Num(dm.dmTTOption), nullptr},
        {"RasterPower", AT(RasterPower), Num(dm.RasterPower, "%"), kKeyRasterPower},
        {"RasterSpeed", AT(RasterSpeed), Num(dm.RasterSpeed, "%"), kKeyRasterSpeed},
        {"VectorPower", AT(VectorPower), Num(dm.VectorPower, "%"), kKeyVectorPower},
        {"VectorSpeed", AT(VectorSpeed), Num(dm.VectorSpeed, "%"), kKeyVectorSpeed},
        {"JobType", AT(JobType),
         Num(dm.JobType, dm.JobType == 0   ? "raster"
                         : dm.JobType == 1 ? "vector"
                         : dm.JobType == 2 ? "raster and vector"
                                           : nullptr),
         kKeyJobType},
        {"CurrentPreset", AT(CurrentPreset), Shown(dm.CurrentPreset, sizeof dm.CurrentPreset),
         kKeyCurrentPreset},
        {"PortName", AT(PortName), Shown(dm.PortName, sizeof dm.PortName), nullptr},
        {"StampMode", AT(StampMode), Num(dm.StampMode), kKeyStampMode},
        {"StampBits", AT(StampBits), Num(dm.StampBits, "widening"), kKeyStampBits},
        {"StampEdges", AT(StampEdges), Num(dm.StampEdges), kKeyStampEdges},
        {"StampShoulders", AT(StampShoulders), Num(dm.StampShoulders, "mils"), kKeyStampShoulders},
        {"Compression", AT(Compression), Num(dm.Compression), kKeyCompression},
        {"AutoRate", AT(AutoRate), Num(dm.AutoRate), kKeyAutoRate},
        {"VectorRate", AT(VectorRate), Num(dm.VectorRate, "%"), kKeyVectorRate},
        {"AutoFocus", AT(AutoFocus), Num(dm.AutoFocus), kKeyAutoFocus},
    };
#undef AT
}

void PrintSection(const char* section) {
    std::printf("[%s]\n", section);
    std::vector<char> keys(32767);
    int16_t n = GetProfileString(section, nullptr, "", keys.data(), int16_t(keys.size()));
    if (n <= 0) {
        std::printf("; no keys\n");
        return;
    }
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
        } else {
            std::fprintf(stderr, "stampqrx settings: unexpected argument '%s'\n", argv[i]);
            error = true;
        }
        if (error) break;
    }
    if (error) {
        std::fprintf(stderr, "usage: stampqrx settings [--printer NAME] [--port PORT]\n");
        return 2;
    }

    // The default printer of the profile, as the host would pick it.
    if (!have_printer) printer.clear();
    if (!have_port) port.clear();
    ResolvePrinter(printer, port);

    DEVMODE dm{};
    int16_t result =
        EXTDEVICEMODE(0, 0, &dm, printer.c_str(), port.c_str(), nullptr, nullptr, DM_COPY);
    if (result < 0) {
        std::fprintf(stderr, "stampqrx settings: the driver could not build the settings (%d)\n",
                     result);
        return 1;
    }

    char device[sizeof dm.dmDeviceName];
    char preset[sizeof dm.CurrentPreset];
    CopyText(device, sizeof device, dm.dmDeviceName, kMaxDeviceName);
    CopyText(preset, sizeof preset, dm.CurrentPreset, kMaxPresetName);
    char base[kSectionNameSize], source[kSectionNameSize];
    BuildSectionName(device, nullptr, port.c_str(), base, sizeof base);
    BuildSectionName(device, preset, port.c_str(), source, sizeof source);

    std::printf("printer: %s", Shown(printer.c_str(), printer.size() + 1).c_str());
    if (printer != device) std::printf(" (stands for %s)", device);
    std::printf("\nport:    %s\nprofile: %s\nsection: [%s]",
                Shown(port.c_str(), port.size() + 1).c_str(), ProfilePath().c_str(), source);
    if (std::strcmp(base, source)) std::printf(" (preset %s of [%s])", preset, base);
    std::printf("\n\n%-16s %6s  %-28s %s\n", "field", "offset", "value", "profile key");
    for (const Row& r : Rows(dm))
        std::printf("%-16s %6zu  %-28s %s\n", r.field, r.offset, r.value.c_str(),
                    r.key ? r.key : "-");
    std::printf("\n");
    PrintSection(source);
    if (std::strcmp(base, source)) {
        std::printf("\n");
        PrintSection(base);
    }
    std::fflush(stdout);
    return 0;
}
