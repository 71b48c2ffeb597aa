/*
 * Turns a print request into one job file for each chosen page. PrintDesign settles the settings,
 * reads and opens the design, and then takes each page through the same steps: load it in a child
 * process, create a device context, add a fence, check that something is left to engrave or cut,
 * record the primitives and print. Failures travel back as a PrintOutcome with a status and a
 * reason. The first page that fails or is cancelled ends the loop, after which the output names of
 * the chosen pages are cleared, including those already written.
 */
#include "print/print.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "document/document.h"
#include "driver/enable.h"
#include "driver/entry_points.h"
#include "gdi/gdi.h"
#include "host/files.h"
#include "host/profile.h"
#include "print/page_loader.h"
#include "print/printer.h"
#include "settings/presets.h"
#include "settings/profile_settings.h"
#include "settings/settings_fields.h"
#include "settings/settings_record.h"

namespace {

// The job file of page `page` (0-based) of `count`: JOB itself for a single page, else JOB with the
// page number before its extension, zero-padded to the page count's digits so that names sort.
std::string PageJobPath(const std::string& job, int page, int count) {
    // Page index 1 of 12 turns "out.prn" into "out-02.prn"; with 9 pages it would be "out-2.prn".
    if (count == 1) return job;
    std::filesystem::path p(job);
    std::string number = std::to_string(page + 1);
    size_t digits = std::to_string(count).size();
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    std::string name = p.stem().string() + "-" + number + p.extension().string();
    return (p.parent_path() / name).string();
}

// Equal end points count as closed only with more than two points, so a dot given as two equal
// points stays open unless it is flagged.
bool IsClosed(const DesignPolyline& line) {
    return line.closed || (line.points.size() > 2 && line.points.front() == line.points.back());
}

// What the page draws: the union of its primitives' bounds within their clips; empty for none.
DesignRect DrawnBounds(const DesignPage& page) {
    DesignRect all{};
    bool any = false;
    for (const DesignPrimitive& p : page.primitives) {
        DesignRect b = p.bounds;
        if (p.clip) {
            b = DesignRect{std::max(b.left, p.clip->left), std::max(b.top, p.clip->top),
                           std::min(b.right, p.clip->right), std::min(b.bottom, p.clip->bottom)};
        }
        // A clip that misses the primitive leaves an empty box, which must not stretch the union.
        if (b.empty()) continue;
        // The first box seeds the union; starting from the zero rectangle would always pull in the
        // page's origin.
        if (!any) all = b;
        any = true;
        all = DesignRect{std::min(all.left, b.left), std::min(all.top, b.top),
                         std::max(all.right, b.right), std::max(all.bottom, b.bottom)};
    }
    return all;
}

// Adds the fence that the request's mode asks for, as the page's first outline: a rectangle around
// everything drawn, widened by the shoulder, the widening and a millimetre, within the piece.
void AddFence(DesignPage& page, PrintRequest::Fence mode, const DEVMODE& dm, int32_t piece_w,
              int32_t piece_h) {
    // In kOutline mode the page keeps just the outlines it came with.
    if (mode == PrintRequest::Fence::kOutline) return;
    bool own = false;
    for (const DesignPrimitive& p : page.primitives)
        if (const auto* line = std::get_if<DesignPolyline>(&p.shape)) own = own || IsClosed(*line);
    // kAuto trusts a closed outline of the design to be the fence and adds one only when there is
    // none. The remaining mode adds one regardless.
    if (mode == PrintRequest::Fence::kAuto && own) return;
    DesignRect drawn = DrawnBounds(page);
    if (drawn.empty()) return;
    double dpi = page.dpi_x;
    // The shoulder is in thousandths of an inch, the widening in pixels, with a negative value
    // counted as 0. A shoulder of 20 and a widening of 2 at 600 dpi give 12 + 2 + 23.6, rounded up
    // to 38 pixels.
    int32_t margin = int32_t(
        std::ceil(dm.StampShoulders * 0.001 * dpi + std::max<int>(0, dm.StampBits) + dpi / 25.4));
    int32_t left = std::max(0, drawn.left - margin), top = std::max(0, drawn.top - margin);
    // The drawn bounds exclude their right and bottom edge, so the last drawn pixel is one less.
    // The fence's points are pixels themselves and stop at the piece's last one.
    int32_t right = std::min(piece_w - 1, drawn.right - 1 + margin);
    int32_t bottom = std::min(piece_h - 1, drawn.bottom - 1 + margin);
    if (right <= left || bottom <= top) return;
    DesignPolyline fence;
    fence.points = {{left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top}};
    fence.closed = true;
    fence.colour = 0xff0000;
    // The right and bottom bounds are exclusive: one step takes in the line's own pixel and the
    // second gives the same one-pixel rim as on the left and top.
    DesignPrimitive prim{std::move(fence), DesignRect{left - 1, top - 1, right + 2, bottom + 2},
                         std::nullopt, nullptr};
    prim.added_fence = true;
    // The fence goes to the front because NothingToDo takes the first closed outline as the fence
    // and counts later ones as cuts.
    page.primitives.insert(page.primitives.begin(), std::move(prim));
}

// Why the page's job would engrave nothing and cut nothing, or empty when it does either.
std::string NothingToDo(const DesignPage& page, const DEVMODE& dm, bool fenced) {
    bool fence = false, cuts = false, drawn = false;
    for (const DesignPrimitive& p : page.primitives) {
        if (const auto* line = std::get_if<DesignPolyline>(&p.shape)) {
            // Only the first closed outline serves as the fence. Open lines, and closed ones after
            // it, count as cuts.
            if (!fence && IsClosed(*line))
                fence = true;
            else
                cuts = true;
        } else {
            drawn = true;
        }
    }
    // Job type 1 rules out engraving and type 0 rules out cutting; other types allow both.
    // Engraving needs a fence only while `fenced` is set, so a page with just an open line and job
    // type 0 then has nothing to do.
    bool raster = dm.JobType != 1 && (!fenced || fence);
    bool vector = dm.JobType != 0 && cuts;
    if (raster || vector) return "";
    if (!drawn && !cuts && !fence) return "the page draws nothing";
    if (dm.JobType == 1) return "the page has no outline to cut (the job type is vector only)";
    if (dm.JobType == 0 && !fence)
        return "the page has no closed outline to engrave inside (try --fence auto or bounds)";
    return "the page has nothing to engrave inside its fence and nothing to cut";
}

std::string Millimetres(double mm) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", mm);
    return text;
}

POINT ToPoint(const DesignPoint& p) {
    // Coordinates past 16 bits stick to the nearest limit. A plain cast would wrap, turning 40000
    // into -25536 and throwing the point to the other side of the page.
    auto clamp = [](int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
    return POINT{clamp(p.x), clamp(p.y)};
}

RECT ToRect(const DesignRect& r) {
    auto clamp = [](int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
    return RECT{clamp(r.left), clamp(r.top), clamp(r.right), clamp(r.bottom)};
}

// Records a design page into the device context.
void RecordPage(PrinterDC& dc, const DesignPage& page) {
    // Primitives under one clip share its shape; its region is built once.
    const DesignClipShape* shape = nullptr;
    for (const DesignPrimitive& prim : page.primitives) {
        RECT clip{};
        const RECT* clipPtr = nullptr;
        if (prim.clip) {
            clip = ToRect(*prim.clip);
            clipPtr = &clip;
        }
        // Shapes are compared by address, so a run of primitives sharing one shape costs one
        // region. A change back to no shape is passed on too, as an empty pointer.
        if (prim.clip_shape.get() != shape) {
            shape = prim.clip_shape.get();
            std::shared_ptr<ClipRegion> region;
            if (shape) {
                std::vector<std::vector<POINT>> outlines;
                for (const auto& outline : shape->outlines) {
                    std::vector<POINT> pts;
                    for (const DesignPoint& p : outline) pts.push_back(ToPoint(p));
                    outlines.push_back(std::move(pts));
                }
                region = std::make_shared<ClipRegion>(ClipRegion::FromPolygons(outlines, true));
            }
            dc.SelectClipRegion(std::move(region));
        }
        if (const auto* line = std::get_if<DesignPolyline>(&prim.shape)) {
            std::vector<POINT> pts;
            pts.reserve(line->points.size());
            for (const DesignPoint& p : line->points) pts.push_back(ToPoint(p));
            // The width is capped before the cast, since a larger value would turn negative in 16
            // bits.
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

// Each byte is widened before its shift, so a high top bit does not land in a signed int's sign.
// The bytes 0, 0, 1, 0 give 256.
uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A PNG or JPEG picture given as the design: its declared size must be one that can be decoded,
// and the file must be whole (a truncated picture would engrave as a part). Other kinds pass.
bool CheckPicture(const std::string& name, const std::vector<uint8_t>& b, std::string& why) {
    auto starts = [&](const char* magic, size_t n) {
        return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
    };
    uint64_t width = 0, height = 0;
    if (starts("\x89PNG\r\n\x1a\n", 8)) {
        // The signature takes 8 bytes and the IHDR chunk 25: length, name, 13 bytes of data and
        // CRC. That puts the name at 12, the width at 16 and the height at 20, and a file under 33
        // bytes cannot hold them.
        if (b.size() < 33 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) {
            why = name + ": a truncated PNG picture";
            return false;
        }
        width = BigEndian32(b.data() + 16);
        height = BigEndian32(b.data() + 20);
        // The last chunk is IEND (length 0, its name, its CRC).
        static const uint8_t kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D'};
        bool whole = false;
        // The search starts 12 bytes before the end, the size of the IEND chunk, and steps back a
        // short way so that a few stray bytes after the picture do not matter. A 100-byte file is
        // tried first at offset 88.
        for (size_t at = b.size() >= 12 ? b.size() - 12 : 0; at + 12 <= b.size() && !whole; --at) {
            whole = std::memcmp(b.data() + at, kEnd, sizeof kEnd) == 0;
            // Leaving at offset 0 keeps the unsigned counter from wrapping; the other limit keeps
            // the search near the end of the file.
            if (at == 0 || b.size() - at > 64) break;
        }
        if (!whole) {
            why = name + ": a truncated PNG picture (no end chunk)";
            return false;
        }
    } else if (starts("\xff\xd8\xff", 3)) {
        // Walk the markers to the frame header.
        size_t at = 2;
        // The margin of nine bytes keeps the reads below, up to at + 8, inside the buffer.
        while (at + 9 < b.size() && width == 0) {
            if (b[at] != 0xFF) break;
            const uint8_t m = b[at + 1];
            // A marker may be preceded by extra 0xFF fill bytes, which are stepped over one at a
            // time.
            if (m == 0xFF) {
                ++at;
                continue;
            }
            const size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
            // C0 to CF are frame headers apart from C4, C8 and CC, which mark other segments.
            // After the marker come two bytes of length and one of precision, so the height lies
            // at offset 5 and the width at 7.
            if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                height = size_t(b[at + 5]) << 8 | b[at + 6];
                width = size_t(b[at + 7]) << 8 | b[at + 8];
                break;
            }
            // The length counts its own two bytes but not the marker's, so a segment of length 16
            // moves the walk on by 18.
            at += 2 + length;
        }
        bool whole = false;
        // The end marker FF D9 may be followed by up to 63 other bytes and still count.
        for (size_t i = b.size(); i >= 2 && b.size() - i < 64 && !whole; --i)
            whole = b[i - 2] == 0xFF && b[i - 1] == 0xD9;
        if (width == 0 || !whole) {
            why = name + ": a truncated JPEG picture";
            return false;
        }
    } else {
        return true;
    }
    // Both sides fit 32 bits, so their product cannot overflow 64.
    if (width == 0 || height == 0 || width * height > kMaxPicturePixels) {
        why = name + ": a picture of " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels; at most " + std::to_string(kMaxPicturePixels) + " pixels are read";
        return false;
    }
    return true;
}

// The design's bytes: a regular file, or standard input for "-", at most kMaxDesignBytes.
bool ReadDesign(const PrintRequest& request, std::vector<uint8_t>& bytes, std::string& why) {
    const std::string& name = request.input;
    // Bytes supplied with the request win over the input name, which then serves only in messages;
    // no file is opened.
    if (!request.bytes.empty()) {
        bytes = request.bytes;
        return CheckPicture(name, bytes, why);
    }
    // Non-blocking, so that a FIFO cannot hold the open; it is refused right after.
    int fd =
        name == "-" ? dup(STDIN_FILENO) : open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = name + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    const std::string shown = name == "-" ? std::string("standard input") : name;
    if (ok && S_ISDIR(st.st_mode)) {
        why = shown + ": is a directory";
        ok = false;
    } else if (ok && name != "-" && !S_ISREG(st.st_mode)) {
        // A device or FIFO may never end (/dev/zero): designs are files, or "-".
        why = shown + ": not a regular file";
        ok = false;
    }
    std::string data;
    bool cut = false;
    if (ok && !ReadAll(fd, data, kMaxDesignBytes, &cut)) {
        why = shown + ": " + std::strerror(errno);
        ok = false;
    }
    // For "-" this closes a duplicate, so the process keeps its own standard input.
    close(fd);
    if (ok && cut) {
        why = shown + ": larger than " + std::to_string(kMaxDesignBytes) + " bytes";
        ok = false;
    }
    if (ok && data.empty()) {
        why = shown + ": empty file";
        ok = false;
    }
    if (!ok) return false;
    bytes.assign(data.begin(), data.end());
    return CheckPicture(shown, bytes, why);
}

// Whether writing `out` would replace the file at `in`.
bool SameFile(const std::string& in, const std::string& out) {
    struct stat a {
    }, b{};
    // Device and inode are compared instead of names, so another spelling, a symbolic link or a
    // hard link to the design is recognised. An output that does not exist yet fails its stat and
    // is no match.
    return stat(in.c_str(), &a) == 0 && stat(out.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// After a print that did not finish, nothing may stay under an output name that this run did not
// write whole: an older job there could be engraved by mistake. Devices and pipes are left alone.
void ClearOutputs(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        WriteTarget target = ResolveWriteTarget(path);
        if (target.path.empty() || !target.exists || target.straight || target.directory) continue;
        // The result is ignored: clearing is an extra step after a failure and does not replace
        // the reason already found.
        unlink(target.path.c_str());
    }
}

}  // namespace

// A cancel answers 130, the shell's status for a program ended by SIGINT (128 + 2).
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

// The unit is required and must follow the number directly: "36pt" gives 0.5, while "36" and "36
// pt" are refused. The result is left untouched on failure.
bool ParseLength(const std::string& text, double& inches) {
    static const struct {
        const char* unit;
        double per_inch;
    } kUnits[] = {{"mm", 25.4}, {"cm", 2.54}, {"in", 1}, {"pt", 72}};
    for (const auto& u : kUnits) {
        size_t n = std::strlen(u.unit);
        if (text.size() <= n || text.compare(text.size() - n, n, u.unit) != 0) continue;
        std::string number = text.substr(0, text.size() - n);
        // strtod reports a number out of range only through errno and never clears it, so an old
        // value must go first.
        errno = 0;
        char* end = nullptr;
        double v = std::strtod(number.c_str(), &end);
        // Writing the test as !(v >= 0) refuses NaN along with negative numbers, since a
        // comparison with NaN is false. The *end test catches text left after the number.
        if (errno || end == number.c_str() || *end || !(v >= 0) || !std::isfinite(v)) return false;
        inches = v / u.per_inch;
        return true;
    }
    return false;
}

bool ApplySetting(DEVMODE& dm, const std::string& assignment, std::string& error) {
    size_t eq = assignment.find('=');
    // The first '=' splits key from value, so a value may contain more of them; an empty key is
    // refused.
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
    // The record changes only after the value has parsed, so a refused setting leaves it as it
    // was.
    dm.*field->member = v;
    // A piece size given means a piece of free size.
    if (field->write == FieldWrite::kWhenFreeSize) dm.dmPaperSize = 0;
    return true;
}

// Layers the settings so that later ones win: the printer's stored settings, then the preset, then
// the request's own assignments.
bool ResolveSettings(const PrintRequest& request, DEVMODE& dm, std::string& device,
                     std::string& port, PrintOutcome& failure) {
    // Every setting is checked before anything is read or written.
    for (const std::string& s : request.settings) {
        // The assignments are tried on a throwaway record first, so a mistyped one is reported
        // before the profile is touched.
        DEVMODE scratch{};
        std::string why;
        if (!ApplySetting(scratch, s, why)) {
            failure = Fail(PrintStatus::kBadRequest, why);
            return false;
        }
    }
    // One reading of the profile for the printer, its settings and the preset; a profile that
    // exists and cannot be read fails the print rather than engrave with the defaults.
    ProfileTransaction transaction;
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
        // The name as listed goes into the record, not the request's spelling, and it must be
        // there before the settings are read into that record.
        CopyText(dm.CurrentPreset, sizeof dm.CurrentPreset, listed, kMaxPresetName);
        ReadProfileSettings(&dm, port.c_str(), false);
        ValidateSettings(&dm, port.c_str(), 0, 1);
    }
    if (!transaction.Read()) {
        failure = Fail(PrintStatus::kFailed, "the profile " + ProfilePath() + " cannot be read");
        return false;
    }
    transaction.Commit();  // repairs are kept when they can be written
    std::string unused;
    // These strings already passed on the scratch record and parsing does not depend on the
    // record, so no error can turn up here. They come after the commit and change just this job's
    // record.
    for (const std::string& s : request.settings) ApplySetting(dm, s, unused);
    // The device takes the resolution and the piece size from the record only when told to.
    dm.dmFields |= DM_PRINTQUALITY | DM_PAPERSIZE;

    int16_t xDpi = 0, yDpi = 0;
    ResolutionPair(dm.dmPrintQuality, &xDpi, &yDpi);
    // Sizes are in tenths of a millimetre, 254 to the inch, and the piece in pixels must fit 16
    // bits. At 600 dpi a width of 13871 gives 32766 and passes; 13872 gives 32768 and is refused.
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
    // This must come before the steps that may call ClearOutputs, which would otherwise delete the
    // design through the destination's name.
    if (request.input != "-" && SameFile(request.input, request.destination))
        return Fail(PrintStatus::kBadRequest,
                    "the job " + request.destination + " would replace the design itself");
    DEVMODE dm{};
    std::string device, port;
    PrintOutcome failure;
    if (!ResolveSettings(request, dm, device, port, failure)) {
        // The page count is not known yet, so only the destination itself can be cleared. A bad
        // request leaves an older job in place.
        if (failure.status != PrintStatus::kBadRequest) ClearOutputs({request.destination});
        return failure;
    }

    std::string load_error;
    std::vector<uint8_t> bytes;
    if (!ReadDesign(request, bytes, load_error)) {
        ClearOutputs({request.destination});
        return Fail(PrintStatus::kFailed, load_error);
    }
    // Read here, whole and bounded; an SVG's pictures still come from beside its file.
    const std::string base = !request.bytes.empty() ? request.base_path
                             : request.input == "-" ? std::string()
                                                    : request.input;
    auto doc = Document::Open(request.input == "-" ? "standard input" : request.input,
                              std::move(bytes), load_error, base);
    if (!doc) {
        ClearOutputs({request.destination});
        return Fail(PrintStatus::kFailed, load_error);
    }

    std::vector<int> pages;  // 0-based
    if (request.pages.empty()) {
        for (int i = 0; i < doc->page_count(); ++i) pages.push_back(i);
    } else {
        for (int p : request.pages) {
            // Requested pages count from 1, while the document and the list count from 0.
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
    options.cut_width_in = request.cut_width_in;

    PrintOutcome outcome;
    outcome.status = PrintStatus::kDone;
    std::vector<std::string> written;
    std::string name = std::filesystem::path(request.input).filename().string();
    std::vector<std::string> outputs;
    // Names follow the document's page count, not the number of pages chosen: page 3 alone from a
    // 12-page design still gets "-03". The list is complete before the first print, so a failure
    // also clears the names of pages not reached.
    for (int page : pages)
        outputs.push_back(PageJobPath(request.destination, page, doc->page_count()));
    for (size_t n = 0; n < pages.size() && outcome.status == PrintStatus::kDone; ++n) {
        int page = pages[n];
        DesignPage design;
        // Read apart, so that a cancel or a time limit stops a reader that never returns.
        const PageLoad loaded = LoadPageApart(*doc, page, options, design, load_error,
                                              [&] { return observer && observer->Cancelled(); });
        if (loaded == PageLoad::kCancelled) {
            outcome = Fail(PrintStatus::kCancelled, "cancelled; no job written");
            break;
        }
        if (loaded != PageLoad::kLoaded) {
            outcome = Fail(PrintStatus::kFailed, load_error);
            break;
        }
        std::string path = PageJobPath(request.destination, page, doc->page_count());
        // The device context gets the absolute path, while messages and the list of jobs keep the
        // path as the request gave it.
        std::string absolute = std::filesystem::absolute(path).string();
        // Each page works on its own copy, so a piece size taken from one page does not carry over
        // to the next.
        DEVMODE page_dm = dm;
        double page_w_mm = design.width_pt / 72 * 25.4, page_h_mm = design.height_pt / 72 * 25.4;
        if (request.piece_from_design) {
            // The size is rounded up to whole tenths so that the piece covers the page. The tiny
            // subtraction absorbs floating-point noise: 72 points are 254 tenths, and a result a
            // hair above that must not become 255.
            double w = std::ceil(page_w_mm * 10 - 1e-6), h = std::ceil(page_h_mm * 10 - 1e-6);
            // The limits are tested as doubles, before the narrowing casts below.
            if (w < 1 || h < 1 || w * xDpi / 254 > 32767 || h * yDpi / 254 > 32767) {
                outcome = Fail(PrintStatus::kBadRequest,
                               "the page of " + Millimetres(page_w_mm) + " x " +
                                   Millimetres(page_h_mm) + " mm cannot be a piece at " +
                                   std::to_string(NominalResolution(dm.dmPrintQuality)) + " dpi");
                break;
            }
            page_dm.dmPaperWidth = int16_t(w);
            page_dm.dmPaperLength = int16_t(h);
            page_dm.dmPaperSize = 0;
        }
        std::string why;
        auto dc = PrinterDC::Create(device.c_str(), port.c_str(), &page_dm, why, absolute.c_str());
        if (!dc) {
            outcome = Fail(PrintStatus::kFailed, why);
            break;
        }
        int32_t piece_w = dc->Caps().dpHorzRes, piece_h = dc->Caps().dpVertRes;
        // The piece as set (its pixels are rounded down), and whether the page reaches more than a
        // pixel past it.
        bool custom = page_dm.dmPaperSize == 0;
        double piece_w_mm = custom ? page_dm.dmPaperWidth / 10.0 : piece_w * 25.4 / xDpi;
        double piece_h_mm = custom ? page_dm.dmPaperLength / 10.0 : piece_h * 25.4 / yDpi;
        // A page larger than its piece only earns a warning, and the print goes on.
        if (design.width_px > piece_w + 1 || design.height_px > piece_h + 1)
            outcome.warnings.push_back("page " + std::to_string(page + 1) + " of " + name + " is " +
                                       Millimetres(page_w_mm) + " x " + Millimetres(page_h_mm) +
                                       " mm but the piece is " + Millimetres(piece_w_mm) + " x " +
                                       Millimetres(piece_h_mm) +
                                       " mm: what lies past the piece is not engraved");
        // The fence must be in place before NothingToDo, which may need it to let the page
        // engrave, and before RecordPage, which hands the primitives over in list order.
        AddFence(design, request.fence, page_dm, piece_w, piece_h);
        std::string nothing =
            NothingToDo(design, page_dm, GetProfileInt("Rubber", "Fenced", 1) != 0);
        if (!nothing.empty()) {
            // The device context is released before the loop ends, ahead of the clearing of its
            // output name.
            dc.reset();
            outcome = Fail(PrintStatus::kFailed, "nothing to engrave or cut in page " +
                                                     std::to_string(page + 1) + " of " + name +
                                                     ": " + nothing);
            break;
        }
        RecordPage(*dc, design);
        auto progress = [&](int32_t done, int32_t rows) {
            // Progress counts within the chosen pages, from 1: with pages 4 and 7 chosen, the
            // second reports as 2 of 2.
            if (observer) observer->Progress(int(n) + 1, int(pages.size()), done, rows);
        };
        auto cancel = [&] { return observer && observer->Cancelled(); };
        PrintResult result = dc->Print(name.c_str(), progress, cancel);
        // The context is gone before the next page creates its own or the outputs are cleared.
        dc.reset();
        if (result == PrintResult::kCancelled) {
            outcome = Fail(PrintStatus::kCancelled, "cancelled; no job written");
        } else if (result != PrintResult::kDone) {
            outcome = Fail(PrintStatus::kFailed, "the job " + path + " could not be written");
        } else {
            written.push_back(path);
        }
    }
    if (outcome.status != PrintStatus::kDone) {
        // A document prints whole or not at all, and leaves no older job under its names.
        ClearOutputs(outputs);
        return outcome;
    }
    // The job list is filled in only when every chosen page was printed, so a failed outcome names
    // no jobs.
    outcome.jobs = std::move(written);
    return outcome;
}
