// Whole-job benchmark: a 24 x 15 inch piece at 1200 dpi (28 656 x 18 045 pixels) with text-like
// strokes, filled shapes and a fence around them is drawn straight into the band and run through
// STARTDOC, every NEXTBAND and ENDDOC into a job file, once per transfer mode. Prints the rate of
// the stamp processing alone (pixels per second), of the output (job bytes per second), of the
// whole band loop, and the peak memory.
//
// Each figure is the best of --repeat runs (3 by default): the machine may be busy with others.
//
//   job_bench [--keep DIR] [--repeat N] [--shoulders MILS] [--widening PIXELS] [--unfenced]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/band.h"
#include "driver/control.h"
#include "driver/entry_points.h"
#include "driver/pdevice.h"
#include "host/bitmap.h"
#include "host/environment.h"
#include "host/memory.h"
#include "raster/distance.h"
#include "raster/stamp.h"
#include "settings/devmode.h"
#include "settings/settings_record.h"
#include "vector/order.h"
#include "vector/store.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One stroke of the drawing: a filled axis-aligned box, a slanted bar, a disc or a ring.
struct Shape {
    enum Kind { kBox, kSlant, kDisc, kRing } kind;
    int32_t x0, y0, x1, y1;    // bounding rows y0 .. y1 - 1; boxes also x0 .. x1 - 1
    int32_t cx, cy, r, inner;  // discs and rings
    int32_t width;             // slant: bar width; x0 is its left at y0, x1 at y1
};

// Black pixels x0 .. x1 - 1 of a band row (0 is black).
void Blacken(uint8_t* row, int32_t x0, int32_t x1, int32_t width) {
    if (x0 < 0) x0 = 0;
    if (x1 > width) x1 = width;
    if (x0 >= x1) return;
    int32_t b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
    uint8_t head = uint8_t(0xFF >> (x0 & 7));
    uint8_t tail = uint8_t(0xFF << (7 - ((x1 - 1) & 7)));
    if (b0 == b1) {
        row[b0] &= uint8_t(~(head & tail));
        return;
    }
    row[b0] &= uint8_t(~head);
    if (b1 > b0 + 1) std::memset(row + b0 + 1, 0, size_t(b1 - b0 - 1));
    row[b1] &= uint8_t(~tail);
}

void DrawRow(const Shape& s, int32_t y, uint8_t* row, int32_t width) {
    switch (s.kind) {
        case Shape::kBox:
            Blacken(row, s.x0, s.x1, width);
            break;
        case Shape::kSlant: {
            double t = double(y - s.y0) / double(s.y1 - s.y0);
            int32_t left = int32_t(s.x0 + t * (s.x1 - s.x0));
            Blacken(row, left, left + s.width, width);
            break;
        }
        case Shape::kDisc:
        case Shape::kRing: {
            int32_t dy = y - s.cy;
            int32_t outer = int32_t(std::sqrt(double(s.r) * s.r - double(dy) * dy));
            if (s.kind == Shape::kDisc || std::abs(dy) >= s.inner) {
                Blacken(row, s.cx - outer, s.cx + outer + 1, width);
            } else {
                int32_t in = int32_t(std::sqrt(double(s.inner) * s.inner - double(dy) * dy));
                Blacken(row, s.cx - outer, s.cx - in, width);
                Blacken(row, s.cx + in + 1, s.cx + outer + 1, width);
            }
            break;
        }
    }
}

struct Design {
    std::vector<Shape> shapes;
    std::vector<std::vector<uint32_t>> byRow;  // shapes that touch each row
    std::vector<std::vector<POINT>> outlines;  // the fence first, then the cuts
};

// Stamps laid out on the piece: each a frame, a few lines of text, a logo; the fence runs half an
// inch inside the piece.
Design MakeDesign(int32_t width, int32_t height, int32_t dpi) {
    Design d;
    const int32_t inch = dpi;
    const int32_t stroke = inch / 40;  // 0.025 in
    auto box = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        d.shapes.push_back({Shape::kBox, x0, y0, x1, y1, 0, 0, 0, 0, 0});
    };
    auto slant = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        d.shapes.push_back({Shape::kSlant, x0, y0, x1, y1, 0, 0, 0, 0, stroke});
    };
    auto disc = [&](int32_t cx, int32_t cy, int32_t r, int32_t inner) {
        d.shapes.push_back({inner ? Shape::kRing : Shape::kDisc, cx - r, cy - r, cx + r, cy + r + 1,
                            cx, cy, r, inner, 0});
    };
    auto rect = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        return std::vector<POINT>{{int16_t(x0), int16_t(y0)},
                                  {int16_t(x1), int16_t(y0)},
                                  {int16_t(x1), int16_t(y1)},
                                  {int16_t(x0), int16_t(y1)},
                                  {int16_t(x0), int16_t(y0)}};
    };
    const int32_t margin = inch / 2;
    d.outlines.push_back(rect(margin, margin, width - margin, height - margin));

    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // A grid of 5 x 3 stamps of 4 x 4 inches.
    const int32_t stampW = 4 * inch, stampH = 4 * inch;
    const int32_t gapX = (width - 2 * margin - 5 * stampW) / 6,
                  gapY = (height - 2 * margin - 3 * stampH) / 4;
    for (int sy = 0; sy < 3; ++sy)
        for (int sx = 0; sx < 5; ++sx) {
            int32_t x = margin + gapX + sx * (stampW + gapX),
                    y = margin + gapY + sy * (stampH + gapY);
            d.outlines.push_back(
                rect(x - inch / 8, y - inch / 8, x + stampW + inch / 8, y + stampH + inch / 8));
            // Frame.
            box(x, y, x + stampW, y + stroke * 2);
            box(x, y + stampH - stroke * 2, x + stampW, y + stampH);
            box(x, y, x + stroke * 2, y + stampH);
            box(x + stampW - stroke * 2, y, x + stampW, y + stampH);
            // Logo: a disc in a ring, and a filled block.
            disc(x + inch, y + inch, inch * 3 / 5, 0);
            disc(x + inch, y + inch, inch * 4 / 5, inch * 7 / 10);
            box(x + 2 * inch, y + inch / 3, x + stampW - inch / 3, y + inch * 5 / 3);
            // Text: lines of glyphs a quarter inch high made of stems, bars, slants and bowls.
            const int32_t gh = inch / 4, gw = inch * 3 / 16;
            for (int32_t ly = y + 2 * inch; ly + gh < y + stampH - inch / 4; ly += gh * 3 / 2)
                for (int32_t gx = x + inch / 4; gx + gw < x + stampW - inch / 4; gx += gw * 5 / 4) {
                    switch (rnd(6)) {
                        case 0:
                            box(gx, ly, gx + stroke, ly + gh);
                            box(gx, ly + gh - stroke, gx + gw, ly + gh);
                            break;
                        case 1:
                            slant(gx, ly, gx + gw / 2, ly + gh);
                            slant(gx + gw, ly, gx + gw / 2, ly + gh);
                            break;
                        case 2:
                            disc(gx + gw / 2, ly + gh / 2, gw / 2, gw / 2 - stroke);
                            break;
                        case 3:
                            box(gx + gw / 2 - stroke / 2, ly, gx + gw / 2 + stroke, ly + gh);
                            box(gx, ly, gx + gw, ly + stroke);
                            break;
                        case 4:
                            box(gx, ly, gx + stroke, ly + gh);
                            slant(gx, ly + gh / 2, gx + gw, ly);
                            slant(gx, ly + gh / 2, gx + gw, ly + gh);
                            break;
                        default:
                            box(gx, ly, gx + stroke, ly + gh);
                            box(gx + gw - stroke, ly, gx + gw, ly + gh);
                            box(gx, ly + gh / 2, gx + gw, ly + gh / 2 + stroke);
                            break;
                    }
                }
        }
    d.byRow.resize(size_t(height));
    for (uint32_t i = 0; i < d.shapes.size(); ++i)
        for (int32_t yy = std::max(0, d.shapes[i].y0); yy < std::min(height, d.shapes[i].y1); ++yy)
            d.byRow[size_t(yy)].push_back(i);
    return d;
}

void DrawBand(const Design& d, PDEVICE* pdev, const RECT& band) {
    for (int32_t y = band.top; y < band.bottom; ++y) {
        uint8_t* row = BitmapRow(&pdev->band, y - band.top);
        for (uint32_t i : d.byRow[size_t(y)]) DrawRow(d.shapes[i], y, row, pdev->bandWidth);
    }
}

// Stores an outline as the capture in OUTPUT does and places it in the path tree.
void AddOutline(PDEVICE* pdev, const std::vector<POINT>& points) {
    VectorPath* path = NewVectorPath(pdev, points.data(), uint16_t(points.size()));
    if (!path) return;
    StorePathPoints(pdev, path, points.data(), uint16_t(points.size()));
    InsertPath(&pdev->vectors.store.root, path);
}

struct Options {
    std::string keep;
    int16_t shoulders = 25;  // mils: 30 pixels at 1200 dpi
    int16_t widening = 2;
    bool fenced = true;
    int repeat = 3;
};

struct Result {
    double loopSeconds = 0, drawSeconds = 0, stampSeconds = 0;
    bool reference = true;  // the band loop ran the reference stamp processor
    uint64_t bytes = 0;
    int64_t pixels = 0;
    int32_t radius = 0;
};

DEVMODE Record(int16_t compression, const Options& o) {
    DEVMODE dm;
    InitSettings(&dm, "Quarrix Stamp");
    dm.dmFields |= DM_PAPERSIZE | DM_PRINTQUALITY;
    dm.dmPaperSize = 0;
    dm.dmPaperWidth = 6096;
    dm.dmPaperLength = 3810;
    dm.dmPrintQuality = 1194;
    dm.RasterPower = 60;
    dm.StampShoulders = o.shoulders;
    dm.StampBits = o.widening;
    dm.JobType = 2;
    dm.Compression = compression;
    return dm;
}

// `port` names the job file in $STAMPQRX_SPOOL, `path` is where that puts it.
bool RunJob(int16_t compression, const Options& o, const char* port, const std::string& path,
            Result* r) {
    auto pdev = std::make_unique<PDEVICE>();
    DEVMODE dm = Record(compression, o);
    if (ENABLE(pdev.get(), 0, "Quarrix Stamp", port, &dm) != 1) return false;
    PDEVICE* d = pdev.get();
    static Design cached;
    if (cached.byRow.empty()) cached = MakeDesign(d->pixelWidth, d->pixelHeight, 1200);
    const Design& des = cached;

    Clock::duration loop{}, draw{};
    auto t0 = Clock::now();
    bool ok = CONTROL(d, STARTDOC, const_cast<char*>("bench"), nullptr) == 1;
    for (const auto& outline : des.outlines) AddOutline(d, outline);
    loop += Clock::now() - t0;
    while (ok) {
        RECT band;
        POINT scale;
        auto t = Clock::now();
        CONTROL(d, NEXTBAND, &scale, &band);
        loop += Clock::now() - t;
        if (band.bottom <= band.top) break;
        t = Clock::now();
        DrawBand(des, d, band);
        draw += Clock::now() - t;
    }
    auto t = Clock::now();
    if (ok) ok = CONTROL(d, ENDDOC, nullptr, nullptr) == 1;
    loop += Clock::now() - t;
    r->loopSeconds = Seconds(loop);
    r->drawSeconds = Seconds(draw);
    r->pixels = int64_t(d->pixelWidth) * d->pixelHeight;
    r->radius = d->stamp.shoulderRadius;
    r->reference = StampProcessorOf(d) == kStampReference;

    // The stamp processing alone, on the same drawing: classify every row and clear its ring slot
    // as the band output does, without sending anything.
    ClearBand(d);
    const int32_t R = d->stamp.shoulderRadius;
    for (uint32_t slot = 0; slot < (d->stamp.ringCount ? d->stamp.ringCount : 1); ++slot)
        std::memset(d->stamp.ringRows[slot], uint8_t(d->rasterPower), size_t(d->bandWidth));
    std::memset(d->stamp.prevRow, 0xFF, d->rowBytes);
    Clock::duration stamp{};
    for (int32_t top = 0; top < d->pixelHeight; top += d->bandHeight) {
        RECT band{0, int16_t(top), d->pixelWidth,
                  int16_t(std::min<int32_t>(top + d->bandHeight, d->pixelHeight))};
        DrawBand(des, d, band);
        auto s = Clock::now();
        for (int32_t y = band.top; y < band.bottom; ++y) {
            uint8_t* row = BitmapRow(&d->band, y - band.top);
            bool last = y + 1 == band.bottom ||
                        (d->band.bmScanSegment && (y - band.top + 1) % d->band.bmScanSegment == 0);
            ClassifyRow(d, row, y, last ? nullptr : BitmapRow(&d->band, y - band.top + 1));
            if (y >= R)
                std::memset(RingRow(d, y - R), uint8_t(d->rasterPower), size_t(d->bandWidth));
        }
        stamp += Clock::now() - s;
    }
    r->stampSeconds = Seconds(stamp);
    DISABLE(d);
    std::error_code ec;
    r->bytes = ok ? uint64_t(std::filesystem::file_size(path, ec)) : 0;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--keep" && i + 1 < argc)
            o.keep = argv[++i];
        else if (a == "--shoulders" && i + 1 < argc)
            o.shoulders = int16_t(std::atoi(argv[++i]));
        else if (a == "--widening" && i + 1 < argc)
            o.widening = int16_t(std::atoi(argv[++i]));
        else if (a == "--unfenced")
            o.fenced = false;
        else if (a == "--repeat" && i + 1 < argc)
            o.repeat = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: job_bench [--keep DIR] [--repeat N] [--shoulders MILS] "
                         "[--widening PIXELS] [--unfenced]\n");
            return 2;
        }
    }
    // A private WIN.INI and job folder: the user's own are never touched.
    std::string dir = o.keep;
    bool temporary = dir.empty();
    if (temporary) {
        char pattern[] = "/tmp/job_bench.XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = pattern;
    } else {
        std::filesystem::create_directories(dir);
    }
    std::string ini = dir + "/win.ini";
    if (FILE* f = std::fopen(ini.c_str(), "w")) {
        std::fprintf(f, "[Rubber]\nFenced=%d\n", o.fenced ? 1 : 0);
        std::fclose(f);
    }
    setenv("STAMPQRX_WININI", ini.c_str(), 1);
    setenv("STAMPQRX_SPOOL", dir.c_str(), 1);

    std::printf(
        "piece 24 x 15 in at 1200 dpi (28656 x 18045 pixels), shoulders %d mils, widening %d, %s\n",
        o.shoulders, o.widening, o.fenced ? "fenced" : "unfenced");
    int status = 0;
    for (int16_t mode : {int16_t(7), int16_t(2)}) {
        const char* port = mode == 7 ? "raw" : "runs";
        std::string path = dir + "/" + port + ".prn";
        Result r;
        bool ok = true;
        for (int k = 0; k < o.repeat && ok; ++k) {
            Result one;
            ok = RunJob(mode, o, port, path, &one);
            if (k == 0) r = one;
            r.loopSeconds = std::min(r.loopSeconds, one.loopSeconds);
            r.stampSeconds = std::min(r.stampSeconds, one.stampSeconds);
            r.drawSeconds = std::min(r.drawSeconds, one.drawSeconds);
        }
        if (!ok) {
            std::fprintf(stderr, "job failed (mode %d)\n", mode);
            status = 1;
            continue;
        }
        // The stamp pass alone is the reference's; the output is what the loop spends beyond it
        // only when the loop ran the reference too.
        double output = r.reference ? r.loopSeconds - r.stampSeconds : 0;
        std::printf(
            "%-22s R %d  reference stamp %.1f Mpx/s (%.2f s)  output %.1f MB/s (%.1f MB in %.2f s) "
            " "
            "band loop %.1f Mpx/s (%.2f s; drawing %.2f s apart)\n",
            mode == 7 ? "raw (Compression 7)" : "runs (Compression 2)", r.radius,
            r.pixels / r.stampSeconds / 1e6, r.stampSeconds,
            output > 0 ? r.bytes / output / 1e6 : 0.0, r.bytes / 1e6, output,
            r.pixels / r.loopSeconds / 1e6, r.loopSeconds, r.drawSeconds);
        if (temporary) std::filesystem::remove(path);
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory %.1f MB (resident)\n", usage.ru_maxrss / 1024.0);
    if (temporary) {
        std::filesystem::remove(ini);
        std::filesystem::remove(dir);
    } else {
        std::printf("jobs kept in %s\n", dir.c_str());
    }
    return status;
}
