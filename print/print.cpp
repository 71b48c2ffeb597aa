#include "print/print.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "document/document.h"
#include "driver/enable.h"
#include "driver/entry_points.h"
#include "gdi/gdi.h"
#include "print/printer.h"
#include "settings/presets.h"
#include "settings/profile_settings.h"
#include "settings/settings_fields.h"
#include "settings/settings_record.h"

namespace {

// The job file of page `page` (0-based) of `count`: JOB itself for a single page, else JOB with the
// page number before its extension.
std::string PageJobPath(const std::string& job, int page, int count) {
    if (count == 1) return job;
    std::filesystem::path p(job);
    std::string name = p.stem().string() + "-" + std::to_string(page + 1) + p.extension().string();
    return (p.parent_path() / name).string();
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

PrintOutcome Fail(PrintStatus status, std::string reason) {
    PrintOutcome outcome;
    outcome.status = status;
    outcome.reason = std::move(reason);
    return outcome;
}

}  // namespace

int PrintOutcome::ExitStatus() const {
    switch (status) {
        case PrintStatus::kDone:
            return 0;
        case PrintStatus::kBadRequest:
            return 2;
        case PrintStatus::kCancelled:
            return 130;
        case PrintStatus::kFailed:
            break;
    }
    return 1;
}

bool ApplySetting(DEVMODE& dm, const std::string& assignment, std::string& error) {
    size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "--set needs Key=Value, not '" + assignment + "'";
        return false;
    }
    std::string key = assignment.substr(0, eq), value = assignment.substr(eq + 1);
    const SettingField* field = FindSettingField(key.c_str());
    if (!field) {
        std::string known;
        for (const SettingField& f : kSettingFields)
            known += std::string(known.empty() ? "" : ", ") + f.key;
        error = "unknown setting '" + key + "' (known: " + known + ")";
        return false;
    }
    int16_t v;
    if (!ParseSettingValue(*field, value.c_str(), &v)) {
        char offered[64];
        bool range = FormatOffered(*field, offered, sizeof offered);
        error = std::string(field->key) + " must be " + (range ? "a whole number from " : "") +
                offered + ", not '" + value + "'";
        return false;
    }
    dm.*field->member = v;
    // A piece size given means a piece of free size.
    if (field->write == FieldWrite::kWhenFreeSize) dm.dmPaperSize = 0;
    return true;
}

bool ResolveSettings(const PrintRequest& request, DEVMODE& dm, std::string& device,
                     std::string& port, PrintOutcome& failure) {
    // Every setting is checked before anything is read or written.
    for (const std::string& s : request.settings) {
        DEVMODE scratch{};
        std::string why;
        if (!ApplySetting(scratch, s, why)) {
            failure = Fail(PrintStatus::kBadRequest, why);
            return false;
        }
    }
    std::string printer = request.printer;
    port = request.port;
    ResolvePrinter(printer, port);
    dm = DEVMODE{};
    if (EXTDEVICEMODE(0, 0, &dm, printer.c_str(), port.c_str(), nullptr, nullptr, DM_COPY) < 0) {
        failure = Fail(PrintStatus::kFailed,
                       "the settings of " + printer + " on " + port + " cannot be read");
        return false;
    }
    device.assign(dm.dmDeviceName, FieldLength(dm.dmDeviceName, sizeof dm.dmDeviceName));
    if (!request.preset.empty()) {
        char listed[kPresetListSize];
        if (!FindListedPreset(device.c_str(), port.c_str(), request.preset.c_str(), listed)) {
            failure = Fail(PrintStatus::kFailed,
                           "no preset '" + request.preset + "' for " + device + " on " + port);
            return false;
        }
        CopyText(dm.CurrentPreset, sizeof dm.CurrentPreset, listed, kMaxPresetName);
        ReadProfileSettings(&dm, port.c_str(), false);
        ValidateSettings(&dm, port.c_str(), 0, 1);
    }
    std::string unused;
    for (const std::string& s : request.settings) ApplySetting(dm, s, unused);
    // The device takes the resolution and the piece size from the record only when told to.
    dm.dmFields |= DM_PRINTQUALITY | DM_PAPERSIZE;

    int16_t xDpi = 0, yDpi = 0;
    ResolutionPair(dm.dmPrintQuality, &xDpi, &yDpi);
    if (int32_t(dm.dmPaperWidth) * xDpi / 254 > 32767 ||
        int32_t(dm.dmPaperLength) * yDpi / 254 > 32767) {
        failure =
            Fail(PrintStatus::kBadRequest,
                 "a piece of " + std::to_string(dm.dmPaperWidth) + " x " +
                     std::to_string(dm.dmPaperLength) + " tenths of a millimetre is too large at " +
                     std::to_string(NominalResolution(dm.dmPrintQuality)) + " dpi");
        return false;
    }
    return true;
}

PrintOutcome PrintDesign(const PrintRequest& request, PrintObserver* observer) {
    if (request.destination.empty())
        return Fail(PrintStatus::kBadRequest, "no destination for the job");
    DEVMODE dm{};
    std::string device, port;
    PrintOutcome failure;
    if (!ResolveSettings(request, dm, device, port, failure)) return failure;

    std::string load_error;
    auto doc = request.bytes.empty() ? Document::Open(request.input, load_error)
                                     : Document::Open(request.input, request.bytes, load_error);
    if (!doc) return Fail(PrintStatus::kFailed, load_error);

    std::vector<int> pages;  // 0-based
    if (request.pages.empty()) {
        for (int i = 0; i < doc->page_count(); ++i) pages.push_back(i);
    } else {
        for (int p : request.pages) {
            if (p < 1 || p > doc->page_count())
                return Fail(PrintStatus::kBadRequest,
                            "page " + std::to_string(p) + " is not in " + request.input + " (" +
                                std::to_string(doc->page_count()) + " pages)");
            pages.push_back(p - 1);
        }
    }

    int16_t xDpi = 0, yDpi = 0;
    ResolutionPair(dm.dmPrintQuality, &xDpi, &yDpi);
    DocumentOptions options;
    options.dpi_x = xDpi;
    options.dpi_y = yDpi;
    options.mirror = request.mirror;

    PrintOutcome outcome;
    outcome.status = PrintStatus::kDone;
    std::vector<std::string> written;
    std::string name = std::filesystem::path(request.input).filename().string();
    for (size_t n = 0; n < pages.size() && outcome.status == PrintStatus::kDone; ++n) {
        int page = pages[n];
        DesignPage design;
        if (!doc->LoadPage(page, options, design, load_error)) {
            outcome = Fail(PrintStatus::kFailed, load_error);
            break;
        }
        std::string path = PageJobPath(request.destination, page, doc->page_count());
        std::string absolute = std::filesystem::absolute(path).string();
        std::string why;
        auto dc = PrinterDC::Create(device.c_str(), port.c_str(), &dm, why, absolute.c_str());
        if (!dc) {
            outcome = Fail(PrintStatus::kFailed, why);
            break;
        }
        RecordPage(*dc, design);
        auto progress = [&](int32_t done, int32_t rows) {
            if (observer) observer->Progress(int(n) + 1, int(pages.size()), done, rows);
        };
        auto cancel = [&] { return observer && observer->Cancelled(); };
        PrintResult result = dc->Print(name.c_str(), progress, cancel);
        dc.reset();
        if (result == PrintResult::kCancelled) {
            outcome = Fail(PrintStatus::kCancelled, "cancelled; no job written");
        } else if (result != PrintResult::kDone || !std::filesystem::exists(absolute)) {
            outcome = Fail(PrintStatus::kFailed, "the job " + path + " could not be written");
        } else {
            written.push_back(path);
        }
    }
    if (outcome.status != PrintStatus::kDone) {
        // A document prints whole or not at all.
        std::error_code ignored;
        for (const std::string& path : written) std::filesystem::remove(path, ignored);
        return outcome;
    }
    outcome.jobs = std::move(written);
    return outcome;
}
