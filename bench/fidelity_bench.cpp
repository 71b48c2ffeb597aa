// Fidelity of printed designs against reference renderers. Each file of the corpus is printed at
// its true size with the widening off and the narrowest shoulder the settings take (1 mil, a
// pixel's slope at 600 dpi, which leaves what stays raised as it is), its job decoded into a map
// of what stays raised, and compared in cells of 1/50 inch with a reference rendering of the same
// file at the same size and resolution (rsvg-convert for SVG, Ghostscript for PDF and pictures):
// the mean difference of cell darkness (0 identical, 1 opposite), the size of the inked area along
// each axis and its offset (the shift that best lays one over the other).
// Designs are printed with the fence around everything they draw (--fence bounds). The strokes that
// are cut are left out of the comparison (a band of their width around each cut).
// The reference is engraved as the driver would engrave it: its colours reduced to grey by the
// driver's own rule, and each pixel screened by the screen the driver draws it with (the brush
// pattern of a solid fill, the threshold matrix of a picture; the page's primitives tell which),
// since the device's screens are lighter than the grey they are given and differ from each other.
//
// usage: fidelity_bench [--dpi N] [--out DIR] FILE...   (default: tests/corpus/*)
// Writes DIR/NAME.png side by side: reference | job | difference.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

#include "app/job_decoder.h"
#include "document/document.h"
#include "host/region.h"
#include "print/print.h"
#include "render/brush.h"
#include "render/dib.h"

namespace {

struct Grey {
    int w = 0, h = 0;
    std::vector<uint8_t> v;  // 0 black .. 255 white
};

void Quiet(void*, const char*) {}

bool LoadPng(const std::string& path, Grey& out) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(ctx, Quiet, nullptr);
    fz_set_error_callback(ctx, Quiet, nullptr);
    bool ok = true;
    fz_image* image = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* grey = nullptr;
    fz_var(image);
    fz_var(pix);
    fz_var(grey);
    fz_var(ok);
    fz_try(ctx) {
        image = fz_new_image_from_file(ctx, path.c_str());
        pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        // Colours become grey by the driver's own rule, as they do on their way to the driver.
        grey = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr,
                                 fz_default_color_params, 0);
        out.w = grey->w;
        out.h = grey->h;
        out.v.resize(size_t(out.w) * out.h);
        for (int y = 0; y < out.h; ++y)
            for (int x = 0; x < out.w; ++x) {
                const unsigned char* p = grey->samples + size_t(y) * grey->stride + x * grey->n;
                out.v[size_t(y) * out.w + x] =
                    GreyOf(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
            }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, grey);
        fz_drop_pixmap(ctx, pix);
        fz_drop_image(ctx, image);
    }
    fz_catch(ctx) {
        ok = false;
    }
    fz_drop_context(ctx);
    return ok;
}

bool SavePng(const std::string& path, const Grey& g) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(ctx, Quiet, nullptr);
    bool ok = true;
    fz_pixmap* pix = nullptr;
    fz_var(pix);
    fz_var(ok);
    fz_try(ctx) {
        pix = fz_new_pixmap_with_data(ctx, fz_device_gray(ctx), g.w, g.h, nullptr, 0, g.w,
                                      const_cast<unsigned char*>(g.v.data()));
        fz_save_pixmap_as_png(ctx, pix, path.c_str());
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) {
        ok = false;
    }
    fz_drop_context(ctx);
    return ok;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The reference rendering of the design's first page at `dpi`, on white.
bool Reference(const std::string& file, int dpi, const std::string& tmp, Grey& out) {
    // At the device's true resolution, which the job's pixels have.
    double rx = dpi, ry = dpi;
    jobfile::JobRealResolution(dpi, rx, ry);
    std::string ext = Lower(std::filesystem::path(file).extension().string());
    std::string png = tmp + "/ref.png";
    std::string command;
    if (ext == ".svg" || ext == ".svgz") {
        char zoom[64];
        std::snprintf(zoom, sizeof zoom, "-x %.6f -y %.6f", rx / 96.0, ry / 96.0);
        command = "rsvg-convert -b white -d 96 -p 96 " + std::string(zoom) + " -o " + Quote(png) +
                  " " + Quote(file);
    } else {
        std::string pdf = file;
        if (ext != ".pdf") {
            // A picture goes onto a page of its own physical size first.
            pdf = tmp + "/picture.pdf";
            if (std::system(
                    ("mutool convert -o " + Quote(pdf) + " " + Quote(file) + " >/dev/null 2>&1")
                        .c_str()) != 0)
                return false;
        }
        command =
            "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=png16m -dFirstPage=1 -dLastPage=1 "
            "-dTextAlphaBits=4 -dGraphicsAlphaBits=4 -r" +
            std::to_string(int(rx)) + "x" + std::to_string(int(ry)) + " -o " + Quote(png) + " " +
            Quote(pdf);
    }
    command += " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    return LoadPng(png, out);
}

// Which screen the driver draws each pixel with: solid fills are dithered with the brush pattern
// of their grey, pictures (and everything drawn through them) halftoned with the picture matrix.
// The page's primitives are replayed in order, each within its clip; the last to paint a pixel
// decides.
enum class Screen : uint8_t { kPicture, kBrush };

std::vector<Screen> ScreenMap(const DesignPage& page, int W, int H) {
    std::vector<Screen> map(size_t(W) * H, Screen::kPicture);
    auto points = [](const std::vector<DesignPoint>& path) {
        std::vector<POINT> out;
        for (const DesignPoint& p : path)
            out.push_back(POINT{int16_t(std::clamp(p.x, -32000, 32000)),
                                int16_t(std::clamp(p.y, -32000, 32000))});
        return out;
    };
    for (const DesignPrimitive& prim : page.primitives) {
        if (prim.added_fence) continue;
        Screen kind;
        std::vector<std::vector<POINT>> area;
        bool winding = true;
        if (const auto* polygon = std::get_if<DesignPolygon>(&prim.shape)) {
            kind = Screen::kBrush;
            for (const auto& path : polygon->subpaths) area.push_back(points(path));
            winding = polygon->rule == FillRule::kWinding;
        } else if (const auto* image = std::get_if<DesignImage>(&prim.shape)) {
            kind = Screen::kPicture;
            const DesignRect& d = image->dest;
            area.push_back(points(
                {{d.left, d.top}, {d.right, d.top}, {d.right, d.bottom}, {d.left, d.bottom}}));
        } else {
            continue;  // strokes: cut, or drawn with a pen, and left out of the comparison
        }
        DesignRect limit{0, 0, W, H};
        if (prim.clip)
            limit = DesignRect{std::max(0, prim.clip->left), std::max(0, prim.clip->top),
                               std::min(W, prim.clip->right), std::min(H, prim.clip->bottom)};
        if (limit.empty()) continue;
        ClipRegion shape;
        if (prim.clip_shape) {
            std::vector<std::vector<POINT>> outlines;
            for (const auto& path : prim.clip_shape->outlines) outlines.push_back(points(path));
            shape = ClipRegion::FromPolygons(outlines, true);
        }
        RECT rect{int16_t(limit.left), int16_t(limit.top), int16_t(limit.right),
                  int16_t(limit.bottom)};
        ScanPolygons(area, winding, rect, [&](int32_t y, const RegionSpans& spans) {
            RegionSpans inside = prim.clip_shape ? IntersectSpans(spans, shape.Row(y)) : spans;
            for (auto [x0, x1] : inside)
                for (int32_t x = std::max(x0, 0); x < std::min(x1, W); ++x)
                    map[size_t(y) * W + x] = kind;
        });
    }
    return map;
}

// Whether the driver's screen leaves pixel (x, y) of grey g black.
bool Black(Screen screen, int x, int y, int g) {
    if (screen == Screen::kPicture) return kHalftoneMatrix[x & 7][y & 7] > g;
    if (g >= 255) return false;
    return !(kBrushLevelPatterns[g >> 3][y & 7] & (0x80 >> (x & 7)));
}

// The darkness a screen gives a grey.
double ToneOf(Screen screen, int g) {
    int black = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) black += Black(screen, x, y, g);
    return black / 64.0;
}

struct Result {
    bool ok = false;
    std::string why;
    double diff = 0;
    double size_w = 0, size_h = 0;  // ours over the reference's
    double offset_mm = 0;
    int cuts = 0;
    int cells = 0;
};

Result Measure(const std::string& file, int dpi, const std::string& tmp, const std::string& out) {
    Result res;
    PrintRequest request;
    request.input = file;
    request.destination = tmp + "/job.prn";
    request.settings = {"PrintQuality=" + std::to_string(dpi), "Stamp.Shoulders=1", "Stamp.Bits=0"};
    request.piece_from_design = true;
    // Engraving reaches everything the page draws: a design's first closed outline would else be
    // its fence, and an icon's is just one of its shapes.
    request.fence = PrintRequest::Fence::kBounds;
    request.pages = {1};
    PrintOutcome outcome = PrintDesign(request);
    if (outcome.status != PrintStatus::kDone) {
        res.why = outcome.reason;
        return res;
    }
    std::FILE* f = std::fopen(outcome.jobs[0].c_str(), "rb");
    std::string bytes;
    char buf[65536];
    for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    if (f) std::fclose(f);
    jobfile::DecodedJob job;
    jobfile::JobDecodeError error;
    jobfile::DecodeOptions options;
    options.keep_powers = false;
    int32_t w = 0, h = 0;
    std::vector<uint8_t> raised;  // 1 where the job leaves the surface raised
    std::vector<std::tuple<int32_t, int32_t, std::vector<uint8_t>>> spans;
    options.on_span = [&](int32_t y, int32_t x, const uint8_t* p, int32_t n) {
        spans.emplace_back(y, x, std::vector<uint8_t>(p, p + n));
    };
    if (!jobfile::DecodeJob(bytes, job, error, options)) {
        res.why = jobfile::FormatDecodeError(error);
        return res;
    }
    jobfile::JobPieceSize(job, w, h);
    raised.assign(size_t(w) * h, 0);
    for (auto& [y, x, p] : spans)
        for (size_t i = 0; i < p.size(); ++i)
            if (y >= 0 && y < h && x + int32_t(i) >= 0 && x + int32_t(i) < w && p[i] == 0)
                raised[size_t(y) * w + x + i] = 1;
    res.cuts = int(job.cuts.size());

    Grey ref;
    if (!Reference(file, dpi, tmp, ref)) {
        res.why = "the reference renderer failed";
        return res;
    }
    int W = std::min(w, ref.w), H = std::min(h, ref.h);
    // The cut strokes, left out of the comparison: a band of their pen's width around each.
    std::vector<uint8_t> masked(size_t(W) * H, 0);
    {
        DocumentOptions doc;
        doc.dpi_x = doc.dpi_y = dpi;
        std::vector<DesignPolyline> outlines;
        std::string why;
        if (ListStrokedOutlines(file, doc, outlines, why)) {
            for (const DesignPolyline& line : outlines) {
                // Anti-aliasing in the reference reaches a little past the pen.
                double r = line.pen_width / 2.0 + 1.5 + 0.1 / 25.4 * dpi;
                for (size_t i = 0; i + 1 < line.points.size(); ++i) {
                    DesignPoint a = line.points[i], b = line.points[i + 1];
                    double len = std::hypot(b.x - a.x, b.y - a.y);
                    int steps = std::max(1, int(len));
                    for (int s = 0; s <= steps; ++s) {
                        double cx = a.x + (b.x - a.x) * s / double(steps);
                        double cy = a.y + (b.y - a.y) * s / double(steps);
                        for (int yy = int(cy - r); yy <= int(cy + r); ++yy)
                            for (int xx = int(cx - r); xx <= int(cx + r); ++xx)
                                if (xx >= 0 && yy >= 0 && xx < W && yy < H &&
                                    std::hypot(xx - cx, yy - cy) <= r)
                                    masked[size_t(yy) * W + xx] = 1;
                    }
                }
            }
        }
    }
    double rx = dpi, ry = dpi;
    jobfile::JobRealResolution(dpi, rx, ry);
    std::vector<Screen> screens;
    {
        DocumentOptions doc;
        doc.dpi_x = rx;
        doc.dpi_y = ry;
        std::vector<DesignPage> pages;
        std::string why;
        if (!LoadDesign(file, doc, pages, why) || pages.empty()) {
            res.why = why;
            return res;
        }
        screens = ScreenMap(pages[0], W, H);
    }
    int cell = std::max(1, int(std::lround(dpi / 50.0)));
    double tones[2][256];
    for (int g = 0; g < 256; ++g) {
        tones[0][g] = ToneOf(Screen::kPicture, g);
        tones[1][g] = ToneOf(Screen::kBrush, g);
    }
    // The darkness the driver engraves the reference's grey at a pixel with.
    auto tone = [&](int x, int y) {
        return tones[int(screens[size_t(y) * W + x])][ref.v[size_t(y) * ref.w + x]];
    };
    auto dot = [&](int x, int y) {
        return Black(screens[size_t(y) * W + x], x, y, ref.v[size_t(y) * ref.w + x]);
    };
    double total = 0;
    int cells = 0;
    // The inked area of each along each axis: the distance between the points that 1 % and 99 %
    // of its raised pixels lie before (cut strokes left out; the reference screened as the driver
    // would), so that a stray speck does not count and no threshold decides what is ink.
    std::vector<double> ours_x(W, 0), ours_y(H, 0), ref_x(W, 0), ref_y(H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (masked[size_t(y) * W + x]) continue;
            // The reference as the driver's halftone would engrave it, dot for dot.
            double da = raised[size_t(y) * w + x];
            double db = dot(x, y) ? 1 : 0;
            ours_x[x] += da;
            ours_y[y] += da;
            ref_x[x] += db;
            ref_y[y] += db;
        }
    auto extent = [](const std::vector<double>& hist) {
        double total = 0;
        for (double v : hist) total += v;
        if (total <= 0) return 0.0;
        auto at = [&](double share) {  // interpolated within the pixel that reaches the share
            double seen = 0;
            for (size_t i = 0; i < hist.size(); ++i) {
                if (seen + hist[i] >= share * total)
                    return double(i) + (hist[i] > 0 ? (share * total - seen) / hist[i] : 0);
                seen += hist[i];
            }
            return double(hist.size());
        };
        return at(0.99) - at(0.01);
    };
    for (int cy = 0; cy < H; cy += cell)
        for (int cx = 0; cx < W; cx += cell) {
            double a = 0, b = 0;
            int n = 0, all = 0;
            for (int y = cy; y < std::min(H, cy + cell); ++y)
                for (int x = cx; x < std::min(W, cx + cell); ++x) {
                    ++all;
                    if (masked[size_t(y) * W + x]) continue;
                    ++n;
                    a += raised[size_t(y) * w + x];
                    b += tone(x, y);
                }
            if (n * 2 < all) continue;  // mostly a cut stroke
            total += std::fabs(a / n - b / n);
            ++cells;
        }
    res.cells = cells;
    res.diff = cells ? total / cells : 0;
    double ew = extent(ref_x), eh = extent(ref_y);
    res.size_w = ew > 0 ? extent(ours_x) / ew : (extent(ours_x) > 0 ? 0 : 1);
    res.size_h = eh > 0 ? extent(ours_y) / eh : (extent(ours_y) > 0 ? 0 : 1);
    // The offset: the shift that best lays the job over the reference, found on darkness maps of
    // a quarter of the resolution (shifts up to 0.5 mm), refined between the best and its
    // neighbours.
    {
        const int f = 4;
        int w4 = W / f, h4 = H / f;
        std::vector<double> a(size_t(w4) * h4, 0), b(size_t(w4) * h4, 0);
        for (int y = 0; y < h4 * f; ++y)
            for (int x = 0; x < w4 * f; ++x) {
                if (masked[size_t(y) * W + x]) continue;
                size_t k = size_t(y / f) * w4 + x / f;
                a[k] += raised[size_t(y) * w + x];
                b[k] += tone(x, y);
            }
        int reach = std::max(1, int(std::ceil(0.5 / 25.4 * dpi / f)));
        int side = 2 * reach + 1;
        std::vector<double> cost(size_t(side) * side, 0);
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                double c = 0;
                for (int y = reach; y < h4 - reach; ++y)
                    for (int x = reach; x < w4 - reach; ++x)
                        c += std::fabs(a[size_t(y + dy) * w4 + x + dx] - b[size_t(y) * w4 + x]);
                cost[size_t(dy + reach) * side + dx + reach] = c;
            }
        int best = int(std::min_element(cost.begin(), cost.end()) - cost.begin());
        int bx = best % side, by = best / side;
        auto refine = [&](int i, int stride, int at) {
            if (at == 0 || at == side - 1) return double(at);
            double l = cost[size_t(i - stride)], m = cost[size_t(i)], r = cost[size_t(i + stride)];
            double d = l - 2 * m + r;
            return d > 0 ? at + 0.5 * (l - r) / d : double(at);
        };
        double sx = (refine(best, 1, bx) - reach) * f, sy = (refine(best, side, by) - reach) * f;
        res.offset_mm = std::hypot(sx * 25.4 / rx, sy * 25.4 / ry);
    }

    // reference screened as the driver would | job | difference of the halftone-period averages
    // (grey 128 is equal; darker: the job has more ink). Cut strokes are shown light grey.
    Grey side;
    side.w = 3 * W + 8;
    side.h = H;
    side.v.assign(size_t(side.w) * side.h, 200);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool m = masked[size_t(y) * W + x];
            uint8_t r = dot(x, y) ? 0 : 255;
            uint8_t o = raised[size_t(y) * w + x] ? 0 : 255;
            side.v[size_t(y) * side.w + x] = m ? 230 : r;
            side.v[size_t(y) * side.w + W + 4 + x] = m ? 230 : o;
            double da = 0, db = 0;
            int n = 0;
            for (int yy = std::max(0, y - 4); yy < std::min(H, y + 4); ++yy)
                for (int xx = std::max(0, x - 4); xx < std::min(W, x + 4); ++xx) {
                    da += raised[size_t(yy) * w + xx];
                    db += tone(xx, yy);
                    ++n;
                }
            int d = int(std::lround(128 - 127 * (da - db) / n));
            side.v[size_t(y) * side.w + 2 * W + 8 + x] = m ? 128 : uint8_t(std::clamp(d, 0, 255));
        }
    SavePng(out + "/" + std::filesystem::path(file).stem().string() + ".png", side);
    res.ok = true;
    return res;
}

}  // namespace

int main(int argc, char** argv) {
    int dpi = 600;
    std::string out = "fidelity";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dpi" && i + 1 < argc) {
            dpi = std::atoi(argv[++i]);
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        for (const auto& e : std::filesystem::directory_iterator(STAMPQRX_CORPUS_DIR)) {
            std::string ext = Lower(e.path().extension().string());
            if (ext == ".svg" || ext == ".pdf" || ext == ".png" || ext == ".jpg")
                files.push_back(e.path().string());
        }
        std::sort(files.begin(), files.end());
    }
    std::filesystem::create_directories(out);
    char tmpl[] = "/tmp/fidelity.XXXXXX";
    std::string tmp = mkdtemp(tmpl);
    setenv("STAMPQRX_WININI", (tmp + "/win.ini").c_str(), 1);
    std::printf("%d dpi, cells of 1/50 inch; side-by-side pictures in %s/\n", dpi, out.c_str());
    std::printf("%-36s %7s %9s %9s %9s %5s\n", "file", "diff", "width", "height", "offset", "cuts");
    int failed = 0;
    for (const std::string& file : files) {
        Result r = Measure(file, dpi, tmp, out);
        std::string name = std::filesystem::path(file).filename().string();
        if (!r.ok) {
            std::printf("%-36s failed: %s\n", name.c_str(), r.why.c_str());
            ++failed;
            continue;
        }
        bool good = r.diff <= 0.05 && std::fabs(r.size_w - 1) <= 0.01 &&
                    std::fabs(r.size_h - 1) <= 0.01 && r.offset_mm <= 0.2;
        failed += !good;
        std::printf("%-36s %7.4f %8.2f%% %8.2f%% %6.3f mm %5d%s\n", name.c_str(), r.diff,
                    (r.size_w - 1) * 100, (r.size_h - 1) * 100, r.offset_mm, r.cuts,
                    good ? "" : "  over target");
    }
    std::filesystem::remove_all(tmp);
    std::printf("%zu files, %d over target (diff 0.05, size 1 %%, offset 0.2 mm)\n", files.size(),
                failed);
    return 0;
}
