/*
 * Turns a job into a greyscale picture of its engraving with the cut paths in red, written as PNG
 * or SVG. BuildPreview decodes the same bytes twice, first to learn the size and then to add up
 * powers per block of step x step job pixels, which become grey means. The PNG writer paints the
 * cuts into an RGB copy of that grey, while the SVG writer embeds the grey picture and keeps the
 * cuts as polylines in job pixels. Both need the Preview and the DecodedJob from the same
 * successful BuildPreview call.
 */
#include "app/preview.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/files.h"

extern "C" {
#include <mupdf/fitz.h>
}

namespace jobfile {
namespace {

// The same red as the #e60000 stroke in WritePreviewSvg; change both together.
const uint8_t kCutColour[3] = {230, 0, 0};

// Where the piece ends when the job gives no size: just past everything it engraves or cuts.
void ExtentOf(const DecodedJob& job, int32_t& width, int32_t& height) {
    // Positions count from 0, so a row at y = 9 needs a height of 10. Negative positions do not
    // move the origin, and a job with no rows or cuts stays 0 x 0.
    width = height = 0;
    for (const DecodedRow& row : job.rows) {
        height = std::max(height, row.y + 1);
        for (const DecodedSpan& span : row.spans) width = std::max(width, span.x + span.length);
    }
    // Points lie within +-2^30, so one more stays in range.
    for (const CutPath& cut : job.cuts)
        for (const JobPoint& p : cut.points) {
            width = std::max(width, p.x + 1);
            height = std::max(height, p.y + 1);
        }
}

// Cuts may run outside the piece, so clipping happens here, pixel by pixel.
void Plot(std::vector<uint8_t>& rgb, int32_t w, int32_t h, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    std::copy(kCutColour, kCutColour + 3, p);
}

void DrawLine(std::vector<uint8_t>& rgb, int32_t w, int32_t h, double x0, double y0, double x1,
              double y1) {
    // One step per pixel along the longer axis leaves no gaps: (0,0) to (3,1) takes 3 steps and
    // plots 4 points.
    double steps = std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)));
    // Written as a negation so that NaN is refused too; the limit also keeps the cast to int in
    // range.
    if (!(steps < 1e7)) return;  // far off the picture
    // At least one step, or a segment of no length would divide by zero below.
    int n = std::max(1, static_cast<int>(steps));
    for (int i = 0; i <= n; ++i) {
        double t = static_cast<double>(i) / n;
        // Rounding down keeps -0.5 at -1, off the picture; a bare cast would pull it into column
        // 0.
        Plot(rgb, w, h, static_cast<int32_t>(std::floor(x0 + (x1 - x0) * t)),
             static_cast<int32_t>(std::floor(y0 + (y1 - y0) * t)));
    }
}

// PNG bytes of 1 (grey) or 3 (RGB) channel samples.
bool EncodePng(const std::vector<uint8_t>& samples, int32_t w, int32_t h, int channels,
               std::string& png, std::string& error) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
    if (!ctx) {
        error = "cannot start the picture writer";
        return false;
    }
    fz_pixmap* pix = nullptr;
    fz_buffer* buf = nullptr;
    bool ok = true;
    char message[256] = "";
    // MuPDF reports errors by a long jump, after which locals changed inside fz_try are unreliable
    // unless marked with fz_var.
    fz_var(pix);
    fz_var(buf);
    fz_var(ok);
    fz_try(ctx) {
        fz_colorspace* cs = channels == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx);
        // The pixmap borrows the samples and does not free them, so the vector must outlive it.
        // Rows are packed without padding or alpha.
        pix = fz_new_pixmap_with_data(ctx, cs, w, h, nullptr, 0, w * channels,
                                      const_cast<unsigned char*>(samples.data()));
        buf = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
    }
    fz_catch(ctx) {
        ok = false;
        // The text belongs to the context, so it is copied before the context is dropped.
        std::snprintf(message, sizeof message, "%s", fz_caught_message(ctx));
    }
    if (ok) {
        unsigned char* data = nullptr;
        size_t size = fz_buffer_storage(ctx, buf, &data);
        png.assign(reinterpret_cast<const char*>(data), size);
    }
    // Dropping null is allowed, so this also serves a failure before either object existed. The
    // context goes last because the other drops need it.
    fz_drop_buffer(ctx, buf);
    fz_drop_pixmap(ctx, pix);
    fz_drop_context(ctx);
    if (!ok) error = std::string("cannot encode the picture: ") + message;
    return ok;
}

// The whole picture or nothing: a failed write leaves the old file, not a part.
bool WriteFile(const std::string& path, const std::string& bytes, std::string& error) {
    if (!ReplaceFile(path, bytes)) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string Base64(const std::string& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes fill 24 bits and give four digits; absent bytes count as zero and their
        // digits become '='. "Ma" gives 0x4D6100 and so "TWE=".
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

}  // namespace

bool BuildPreview(std::string_view bytes, DecodedJob& job, Preview& preview, JobDecodeError& error,
                  int32_t max_side) {
    // First pass for the piece size, second to average the powers without keeping them.
    DecodeOptions sizing;
    sizing.keep_powers = false;
    sizing.max_pixels = kPreviewPixelBudget;
    if (!DecodeJob(bytes, job, error, sizing)) return false;
    // Cleared only after the first pass succeeds, so a malformed job leaves the caller's preview
    // as it was; later failures leave it partly filled.
    preview = Preview{};
    JobPieceSize(job, preview.job_width, preview.job_height);
    if (preview.job_width <= 0 || preview.job_height <= 0)
        ExtentOf(job, preview.job_width, preview.job_height);
    // Checked before the sums are allocated, since a few bytes can announce a huge piece. No
    // single byte is at fault, hence offset 0.
    if (preview.job_width > kMaxPreviewSide || preview.job_height > kMaxPreviewSide) {
        error = JobDecodeError{0,
                               "a piece of " + std::to_string(preview.job_width) + " x " +
                                   std::to_string(preview.job_height) +
                                   " pixels; a preview draws at most " +
                                   std::to_string(kMaxPreviewSide) + " pixels a side",
                               true};
        return false;
    }
    // An empty job becomes one pixel, which keeps the step at 1 or more and the divisions below
    // valid.
    preview.job_width = std::max(preview.job_width, 1);
    preview.job_height = std::max(preview.job_height, 1);
    max_side = std::max(max_side, 1);
    int32_t longest = std::max(preview.job_width, preview.job_height);
    // Rounded up so that the longest side fits: 2500 pixels with max_side 1000 give step 3 and a
    // side of 834.
    preview.step = (longest + max_side - 1) / max_side;
    preview.width = (preview.job_width + preview.step - 1) / preview.step;
    preview.height = (preview.job_height + preview.step - 1) / preview.step;

    // 64 bits because a block of 5000 x 5000 pixels at 255 already sums to about 6.4 billion.
    std::vector<uint64_t> sums(static_cast<size_t>(preview.width) * preview.height, 0);
    DecodeOptions averaging;
    averaging.keep_powers = false;
    averaging.max_pixels = kPreviewPixelBudget;
    const int32_t step = preview.step, pw = preview.width, ph = preview.height;
    const int32_t jw = preview.job_width, jh = preview.job_height;
    averaging.on_span = [&](int32_t y, int32_t x, const uint8_t* powers, int32_t length) {
        // Must come before the row pointer is formed, which would otherwise point outside the
        // sums. Columns are tested one by one because a span can straddle the piece's edge.
        if (y < 0 || y >= jh) return;
        uint64_t* row = &sums[static_cast<size_t>(y / step) * pw];
        for (int32_t i = 0; i < length; ++i) {
            int32_t c = x + i;
            if (c >= 0 && c < jw) row[c / step] += powers[i];
        }
    };
    if (!DecodeJob(bytes, job, error, averaging)) return false;

    // The power shown as white: the job's raster power, else the highest power transferred, else
    // 100, so the division below never meets zero.
    int full = job.settings.raster_power.value_or(0);
    if (full <= 0) full = job.max_power > 0 ? job.max_power : 100;
    preview.grey.resize(sums.size());
    for (int32_t py = 0; py < ph; ++py) {
        // Blocks at the far edges may be cut short: with height 2500 and step 3 the last one has 1
        // row. Dividing by the full step would darken the edge.
        int32_t rows = std::min(step, jh - py * step);
        for (int32_t px = 0; px < pw; ++px) {
            int32_t cols = std::min(step, jw - px * step);
            double mean = static_cast<double>(sums[static_cast<size_t>(py) * pw + px]) /
                          (static_cast<double>(rows) * cols);
            // Rounds to nearest: a mean of 40 with full power 80 gives 127.5 and so 128. The cap
            // covers overlapping spans and powers above `full`.
            preview.grey[static_cast<size_t>(py) * pw + px] =
                static_cast<uint8_t>(std::min(255.0, std::floor(mean * 255.0 / full + 0.5)));
        }
    }
    return true;
}

std::vector<uint8_t> PreviewRgb(const Preview& preview, const DecodedJob& job) {
    std::vector<uint8_t> rgb(preview.grey.size() * 3);
    for (size_t i = 0; i < preview.grey.size(); ++i)
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = preview.grey[i];
    double s = preview.step;
    for (const CutPath& cut : job.cuts) {
        const std::vector<JobPoint>& p = cut.points;
        // A path of one point has no segment for the loop below to draw, so it gets a single dot.
        if (p.size() == 1)
            Plot(rgb, preview.width, preview.height, static_cast<int32_t>(p[0].x / s),
                 static_cast<int32_t>(p[0].y / s));
        // The half aims at the middle of the job pixel: x = 4 at step 3 gives 1.5, which lands in
        // column 1.
        for (size_t i = 1; i < p.size(); ++i)
            DrawLine(rgb, preview.width, preview.height, (p[i - 1].x + 0.5) / s,
                     (p[i - 1].y + 0.5) / s, (p[i].x + 0.5) / s, (p[i].y + 0.5) / s);
    }
    return rgb;
}

bool WritePreviewPng(const Preview& preview, const DecodedJob& job, const std::string& path,
                     std::string& error) {
    std::string png;
    if (!EncodePng(PreviewRgb(preview, job), preview.width, preview.height, 3, png, error))
        return false;
    return WriteFile(path, png, error);
}

bool WritePreviewSvg(const Preview& preview, const DecodedJob& job, const std::string& path,
                     std::string& error) {
    std::string png;
    if (!EncodePng(preview.grey, preview.width, preview.height, 1, png, error)) return false;
    int dpi = JobResolution(job);
    std::string w = std::to_string(preview.job_width), h = std::to_string(preview.job_height);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    // Without a resolution the SVG has no physical size, only the viewBox. With one, the true dots
    // per inch count: at nominal 600, 597 pixels across come to 25.400 mm.
    if (dpi > 0) {
        double real_x, real_y;
        JobRealResolution(dpi, real_x, real_y);
        char size[128];
        std::snprintf(size, sizeof size, " width=\"%.3fmm\" height=\"%.3fmm\"",
                      preview.job_width * 25.4 / real_x, preview.job_height * 25.4 / real_y);
        svg += size;
    }
    // User units are job pixels, so cut points go in unscaled whatever the preview's step.
    svg += " viewBox=\"0 0 " + w + " " + h + "\">\n";
    svg +=
        "<!-- black: power 0 (raised surface), white: full raster power (burned), red: cut paths "
        "-->\n";
    // The aspect ratio is released because rounding up can make the grid larger than the piece:
    // 834 columns of step 3 stand for 2502 pixels, not 2500.
    svg += "<image x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + h +
           "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" "
           "xlink:href=\"data:image/png;base64,";
    svg += Base64(png);
    // One preview pixel wide, so cuts stay visible when a large piece is scaled down.
    svg += "\"/>\n<g fill=\"none\" stroke=\"#e60000\" stroke-width=\"" +
           std::to_string(std::max(1, preview.step)) +
           "\" stroke-linejoin=\"round\" stroke-linecap=\"round\">\n";
    for (const CutPath& cut : job.cuts) {
        svg += "<polyline points=\"";
        for (size_t i = 0; i < cut.points.size(); ++i) {
            if (i) svg += ' ';
            svg += std::to_string(cut.points[i].x) + "," + std::to_string(cut.points[i].y);
        }
        svg += "\"/>\n";
    }
    svg += "</g>\n</svg>\n";
    return WriteFile(path, svg, error);
}

}  // namespace jobfile
