// stampqrx print INPUT [-o JOB] [--printer NAME] [--port PORT] [--preset NAME] [--set Key=Value
// ...]
//                [--mirror]: prints each page of a design into one engraver job.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/document.h"
#include "app/options.h"
#include "app/printer.h"
#include "driver/enable.h"
#include "driver/entry_points.h"
#include "host/gdi/gdi.h"
#include "host/spool.h"
#include "settings/presets.h"
#include "settings/profile_settings.h"
#include "settings/settings_record.h"

namespace {

// The settings that --set may change, by their profile key names, with the values they accept.
struct SettingKey {
    const char* key;
    int16_t DEVMODE::*field;
    int32_t min;
    int32_t max;
};
const SettingKey kSettingKeys[] = {
    {kKeyPieceLength, &DEVMODE::dmPaperLength, 1, 32767},
    {kKeyPieceWidth, &DEVMODE::dmPaperWidth, 1, 32767},
    {kKeyPrintQuality, &DEVMODE::dmPrintQuality, 0, 0},  // a resolution, checked on its own
    {kKeyRasterPower, &DEVMODE::RasterPower, 0, 100},
    {kKeyRasterSpeed, &DEVMODE::RasterSpeed, 1, 100},
    {kKeyVectorPower, &DEVMODE::VectorPower, 0, 100},
    {kKeyVectorSpeed, &DEVMODE::VectorSpeed, 1, 100},
    {kKeyJobType, &DEVMODE::JobType, 0, 2},
    {kKeyStampMode, &DEVMODE::StampMode, -32768, 32767},
    {kKeyStampBits, &DEVMODE::StampBits, 0, 6},
    {kKeyStampEdges, &DEVMODE::StampEdges, -32768, 32767},
    {kKeyStampShoulders, &DEVMODE::StampShoulders, 0, 50},
    {kKeyAutoFocus, &DEVMODE::AutoFocus, 0, 1},
    {kKeyCompression, &DEVMODE::Compression, -32768, 32767},
    {kKeyVectorRate, &DEVMODE::VectorRate, 1, 100},
    {kKeyAutoRate, &DEVMODE::AutoRate, 0, 1},
};

bool ParseInt(const char* text, int32_t& value) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < INT_MIN || v > INT_MAX) return false;
    value = int32_t(v);
    return true;
}

// Resolutions are given as the dialog shows them (150 ... 1200) or as the stored codes.
bool ParseResolution(const char* text, int16_t& code) {
    int32_t v;
    if (!ParseInt(text, v)) return false;
    const int16_t codes[] = {149, 298, 398, 597, 1194};
    for (int16_t c : codes)
        if (v == c || v == NominalResolution(c)) {
            code = c;
            return true;
        }
    return false;
}

bool ApplySetting(DEVMODE& dm, const std::string& assignment, std::string& error) {
    size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "--set needs Key=Value, not '" + assignment + "'";
        return false;
    }
    std::string key = assignment.substr(0, eq), value = assignment.substr(eq + 1);
    for (const SettingKey& k : kSettingKeys) {
        if (strcasecmp(k.key, key.c_str()) != 0) continue;
        if (k.field == &DEVMODE::dmPrintQuality) {
            if (!ParseResolution(value.c_str(), dm.dmPrintQuality)) {
                error = key + " must be 150, 300, 400, 600 or 1200, not '" + value + "'";
                return false;
            }
            return true;
        }
        int32_t v;
        if (!ParseInt(value.c_str(), v) || v < k.min || v > k.max) {
            error = key + " must be a whole number from " + std::to_string(k.min) + " to " +
                    std::to_string(k.max) + ", not '" + value + "'";
            return false;
        }
        dm.*k.field = int16_t(v);
        if (k.field == &DEVMODE::dmPaperLength || k.field == &DEVMODE::dmPaperWidth)
            dm.dmPaperSize = 0;
        return true;
    }
    std::string known;
    for (const SettingKey& k : kSettingKeys)
        known += std::string(known.empty() ? "" : ", ") + k.key;
    error = "unknown setting '" + key + "' (known: " + known + ")";
    return false;
}

// The job file of page `page` (0-based) of `count`: JOB itself for a single page, else JOB with the
// page number before its extension.
std::string PageJobPath(const std::string& job, int page, int count) {
    if (count == 1) return job;
    std::filesystem::path p(job);
    std::string name = p.stem().string() + "-" + std::to_string(page + 1) + p.extension().string();
    return (p.parent_path() / name).string();
}

std::string DefaultJobPath(const std::string& input) {
    return std::filesystem::path(input).stem().string() + ".prn";
}

POINT ToPoint(const DesignPoint& p) {
    auto clamp = [](int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
    return POINT{clamp(p.x), clamp(p.y)};
}

RECT ToRect(const DesignRect& r) {
    auto clamp = [](int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
    return RECT{clamp(r.left), clamp(r.top), clamp(r.right), clamp(r.bottom)};
}

// Records a design page into the device context.
void RecordPage(PrinterDC& dc, const DesignPage& page) {
    for (const DesignPrimitive& prim : page.primitives) {
        RECT clip{};
        const RECT* clipPtr = nullptr;
        if (prim.clip) {
            clip = ToRect(*prim.clip);
            clipPtr = &clip;
        }
        if (const auto* line = std::get_if<DesignPolyline>(&prim.shape)) {
            std::vector<POINT> pts;
            pts.reserve(line->points.size());
            for (const DesignPoint& p : line->points) pts.push_back(ToPoint(p));
            int16_t width = int16_t(std::min<int32_t>(line->pen_width, 32767));
            dc.Polyline(std::move(pts), GdiPen{width, line->colour}, clipPtr);
        } else if (const auto* fill = std::get_if<DesignPolygon>(&prim.shape)) {
            std::vector<std::vector<POINT>> subpaths;
            for (const auto& sub : fill->subpaths) {
                std::vector<POINT> pts;
                pts.reserve(sub.size());
                for (const DesignPoint& p : sub) pts.push_back(ToPoint(p));
                subpaths.push_back(std::move(pts));
            }
            dc.Polygon(std::move(subpaths), fill->rule == FillRule::kWinding,
                       GdiBrush{fill->colour}, clipPtr);
        } else if (const auto* image = std::get_if<DesignImage>(&prim.shape)) {
            dc.Picture(ToRect(image->dest),
                       GdiPicture{image->width, image->height, image->channels, image->pixels},
                       clipPtr);
        }
    }
}

void OnInterrupt(int) {
    CancelPrinting();
}

int Usage() {
    std::fprintf(stderr,
                 "usage: stampqrx print INPUT [-o JOB] [--printer NAME] [--port PORT] "
                 "[--preset NAME] [--set Key=Value ...] [--mirror]\n");
    return 2;
}

}  // namespace

int RunPrint(int argc, char** argv) {
    std::string input, job, printer, port, preset;
    std::vector<std::string> sets;
    bool mirror = false, error = false;
    for (int i = 0; i < argc; ++i) {
        std::string set;
        if (TakeOption(argc, argv, i, "-o", job, error) ||
            TakeOption(argc, argv, i, "--printer", printer, error) ||
            TakeOption(argc, argv, i, "--port", port, error) ||
            TakeOption(argc, argv, i, "--preset", preset, error)) {
            if (error) return 2;
            continue;
        }
        if (TakeOption(argc, argv, i, "--set", set, error)) {
            if (error) return 2;
            sets.push_back(set);
            continue;
        }
        if (!std::strcmp(argv[i], "--mirror")) {
            mirror = true;
            continue;
        }
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::printf(
                "usage: stampqrx print INPUT [-o JOB] [--printer NAME] [--port PORT] "
                "[--preset NAME] [--set Key=Value ...] [--mirror]\n"
                "Prints each page of a PDF, SVG, PNG or JPEG design at its true size into one "
                "engraver job.\nSettings come from the profile, then the preset, then --set "
                "(profile key names).\nWithout -o the job goes to INPUT's name with .prn in the "
                "current folder.\n");
            return 0;
        }
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "stampqrx: print: unknown option '%s'\n", argv[i]);
            return Usage();
        }
        if (!input.empty()) return Usage();
        input = argv[i];
    }
    if (input.empty()) return Usage();

    // Every --set is checked before anything is read or written.
    for (const std::string& s : sets) {
        DEVMODE scratch{};
        std::string why;
        if (!ApplySetting(scratch, s, why)) {
            std::fprintf(stderr, "stampqrx: %s\n", why.c_str());
            return 2;
        }
    }

    // Settings: the profile's record for the printer and port, then the preset, then --set.
    ResolvePrinter(printer, port);
    DEVMODE dm{};
    if (EXTDEVICEMODE(0, 0, &dm, printer.c_str(), port.c_str(), nullptr, nullptr, DM_COPY) < 0) {
        std::fprintf(stderr, "stampqrx: the settings of %s on %s cannot be read\n", printer.c_str(),
                     port.c_str());
        return 1;
    }
    std::string device(dm.dmDeviceName, FieldLength(dm.dmDeviceName, sizeof dm.dmDeviceName));
    if (!preset.empty()) {
        char listed[kPresetListSize];
        if (!FindListedPreset(device.c_str(), port.c_str(), preset.c_str(), listed)) {
            std::fprintf(stderr, "stampqrx: no preset '%s' for %s on %s\n", preset.c_str(),
                         device.c_str(), port.c_str());
            return 1;
        }
        CopyText(dm.CurrentPreset, sizeof dm.CurrentPreset, listed, kMaxPresetName);
        ReadProfileSettings(&dm, port.c_str(), false);
        ValidateSettings(&dm, port.c_str(), 0, 1);
    }
    std::string unused;
    for (const std::string& s : sets) ApplySetting(dm, s, unused);
    // The device takes the resolution and the piece size from the record only when told to.
    dm.dmFields |= DM_PRINTQUALITY | DM_PAPERSIZE;

    int16_t xDpi = 0, yDpi = 0;
    ResolutionPair(dm.dmPrintQuality, &xDpi, &yDpi);
    if (int32_t(dm.dmPaperWidth) * xDpi / 254 > 32767 ||
        int32_t(dm.dmPaperLength) * yDpi / 254 > 32767) {
        std::fprintf(stderr,
                     "stampqrx: a piece of %d x %d tenths of a millimetre is too large at %d dpi\n",
                     dm.dmPaperWidth, dm.dmPaperLength, NominalResolution(dm.dmPrintQuality));
        return 2;
    }

    std::string load_error;
    auto doc = Document::Open(input, load_error);
    if (!doc) {
        std::fprintf(stderr, "stampqrx: %s\n", load_error.c_str());
        return 1;
    }
    DocumentOptions options;
    options.dpi_x = xDpi;
    options.dpi_y = yDpi;
    options.mirror = mirror;
    if (job.empty()) job = DefaultJobPath(input);

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGINT, &action, &previous);
    bool tty = isatty(STDERR_FILENO);
    int status = 0;
    std::vector<std::string> written;
    for (int page = 0; page < doc->page_count() && status == 0; ++page) {
        DesignPage design;
        if (!doc->LoadPage(page, options, design, load_error)) {
            std::fprintf(stderr, "stampqrx: %s\n", load_error.c_str());
            status = 1;
            break;
        }
        std::string path = PageJobPath(job, page, doc->page_count());
        std::string absolute = std::filesystem::absolute(path).string();
        // The job of this device context goes to the file: the port keeps naming the settings.
        ConnectPort(port.c_str(), absolute.c_str());
        std::string why;
        auto dc = PrinterDC::Create(device.c_str(), port.c_str(), &dm, why);
        if (!dc) {
            std::fprintf(stderr, "stampqrx: %s\n", why.c_str());
            status = 1;
            break;
        }
        RecordPage(*dc, design);
        std::string name = std::filesystem::path(input).filename().string();
        auto progress = [&](int32_t done, int32_t rows) {
            if (tty)
                std::fprintf(stderr, "\rstampqrx: page %d: %3d%%", page + 1,
                             rows > 0 ? int(int64_t(done) * 100 / rows) : 100);
        };
        PrintResult result = dc->Print(name.c_str(), progress);
        dc.reset();
        ConnectPort(port.c_str(), nullptr);
        if (tty) std::fprintf(stderr, "\n");
        if (result == PrintResult::kCancelled) {
            std::fprintf(stderr, "stampqrx: cancelled; no job written\n");
            status = 130;
        } else if (result != PrintResult::kDone || !std::filesystem::exists(absolute)) {
            std::fprintf(stderr, "stampqrx: the job %s could not be written\n", path.c_str());
            status = 1;
        } else {
            written.push_back(path);
        }
    }
    sigaction(SIGINT, &previous, nullptr);
    if (status != 0) {
        // A document prints whole or not at all.
        for (const std::string& path : written) std::filesystem::remove(path);
        return status;
    }
    for (const std::string& path : written) std::printf("%s\n", path.c_str());
    return 0;
}
