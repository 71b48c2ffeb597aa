// libpng reports errors with longjmp: the functions that set its jump buffer hold no C++ objects,
// and what they call between setjmp and longjmp only writes into buffers allocated beforehand.
#include "document/picture.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

std::atomic<size_t> g_largest_buffer{0};

struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
    char message[160];
};

void ReadFromMemory(png_structp png, png_bytep out, size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->pos) png_error(png, "a truncated PNG picture");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

void OnPngError(png_structp png, png_const_charp message) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (src && !src->message[0])
        std::snprintf(src->message, sizeof src->message, "%s", message ? message : "bad PNG data");
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

struct PngLayout {
    uint32_t width, height;
    int channels;  // after the expansions below: 1 to 4
    size_t row_bytes;
    bool interlaced;
};

// The header, with the data brought to 8-bit grey or RGB with or without alpha, as the document
// reader sees it: 16-bit samples keep their high byte, palettes and low depths are expanded, a
// transparent colour becomes alpha; no gamma is applied.
bool ReadLayout(png_structp png, png_infop info, PngLayout* layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    int type = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_packing(png);
    layout->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_read_update_info(png, info);
    layout->width = png_get_image_width(png, info);
    layout->height = png_get_image_height(png, info);
    layout->channels = png_get_channels(png, info);
    layout->row_bytes = png_get_rowbytes(png, info);
    return true;
}

// Where each decoded row goes; plain data, filled in before the rows are read.
struct RowSink {
    const int32_t* column_source;  // per output column, the source column sampled
    const int32_t* row_order;      // output rows in the order their source rows arrive
    const int32_t* row_source;     // per output row, the source row sampled
    int32_t out_w, out_h, cursor;
    int in_channels, out_channels;
    float opacity;
    uint8_t* pixels;
};

inline int Mul255(int a, int b) {
    int x = a * b + 128;
    x += x >> 8;
    return x >> 8;
}

// As the page reader composites a picture: premultiplied, then over white.
void TakeRow(RowSink* s, int32_t source_row, const uint8_t* row) {
    const int colours = s->out_channels;
    const bool alpha = s->in_channels > colours;
    while (s->cursor < s->out_h && s->row_source[s->row_order[s->cursor]] == source_row) {
        uint8_t* dst = s->pixels + size_t(s->row_order[s->cursor]) * s->out_w * colours;
        for (int32_t x = 0; x < s->out_w; ++x) {
            const uint8_t* p = row + size_t(s->column_source[x]) * s->in_channels;
            int a = alpha ? p[s->in_channels - 1] : 255;
            for (int k = 0; k < colours; ++k) {
                int v = std::min(255, Mul255(p[k], a) + 255 - a);
                if (s->opacity < 1) v = 255 - static_cast<int>(std::lround((255 - v) * s->opacity));
                dst[x * colours + k] = static_cast<uint8_t>(v);
            }
        }
        ++s->cursor;
    }
}

// Every row, then the rest of the file up to its end chunk: a truncated picture fails.
bool ReadRows(png_structp png, uint32_t height, uint8_t* row, RowSink* sink) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (uint32_t y = 0; y < height; ++y) {
        png_read_row(png, row, nullptr);
        TakeRow(sink, int32_t(y), row);
    }
    png_read_end(png, nullptr);
    return true;
}

struct PngHandle {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngHandle() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// The source index the renderer samples for output index k of n, from s source pixels: the pixel
// under the right (or bottom) edge of the output pixel.
int32_t Sampled(int64_t k, int64_t n, int64_t s) {
    return int32_t((s * (k + 1) + n - 1) / n - 1);
}

std::string Reason(const PngSource& source) {
    std::string said = source.message;
    if (said.find("truncated") != std::string::npos) return said;
    return "a damaged PNG picture (" + (said.empty() ? std::string("bad data") : said) + ")";
}

}  // namespace

PictureDecode DecodePngReduced(const uint8_t* data, size_t size, int32_t out_w, int32_t out_h,
                               bool flip_x, bool flip_y, float opacity, DesignImage& out,
                               std::string& why) {
    PngSource source{data, size, 0, ""};
    PngHandle h;
    h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnPngError, OnPngWarning);
    if (!h.png) throw std::bad_alloc();
    h.info = png_create_info_struct(h.png);
    if (!h.info) throw std::bad_alloc();
    png_set_read_fn(h.png, &source, ReadFromMemory);
    // Checksums are not checked, as the full decode does not check them: a picture decodes alike
    // at either size.
    png_set_crc_action(h.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    PngLayout layout{};
    if (!ReadLayout(h.png, h.info, &layout)) {
        why = Reason(source);
        return PictureDecode::kFailed;
    }
    if (layout.interlaced) return PictureDecode::kNotHandled;
    const int64_t sw = layout.width, sh = layout.height;
    if (out_w <= 0 || out_h <= 0 || out_w > sw || out_h > sh || layout.channels < 1 ||
        layout.channels > 4)
        return PictureDecode::kNotHandled;
    const int colours = layout.channels >= 3 ? 3 : 1;

    // Output row i shows picture row t (top down) as the renderer would pick it, counting its
    // rows from the bottom; the picture is mirrored before it is sampled.
    std::vector<int32_t> column_source(static_cast<size_t>(out_w)),
        row_source(static_cast<size_t>(out_h)), row_order(static_cast<size_t>(out_h));
    for (int32_t k = 0; k < out_w; ++k) {
        int32_t s = Sampled(k, out_w, sw);
        column_source[size_t(k)] = flip_x ? int32_t(sw - 1 - s) : s;
    }
    for (int32_t i = 0; i < out_h; ++i) {
        int32_t t = int32_t(sh - 1 - Sampled(out_h - 1 - i, out_h, sh));
        row_source[size_t(i)] = flip_y ? int32_t(sh - 1 - t) : t;
        row_order[size_t(i)] = flip_y ? out_h - 1 - i : i;
    }
    std::vector<uint8_t> row(layout.row_bytes);
    DesignImage image;
    image.width = out_w;
    image.height = out_h;
    image.channels = colours;
    image.pixels.resize(size_t(out_w) * out_h * colours);
    NotePictureBuffer(image.pixels.size() + row.size());
    RowSink sink{column_source.data(),
                 row_order.data(),
                 row_source.data(),
                 out_w,
                 out_h,
                 0,
                 layout.channels,
                 colours,
                 opacity,
                 image.pixels.data()};
    if (!ReadRows(h.png, layout.height, row.data(), &sink)) {
        why = Reason(source);
        return PictureDecode::kFailed;
    }
    image.dest = out.dest;
    out = std::move(image);
    return PictureDecode::kDone;
}

size_t TakeLargestPictureBuffer() {
    return g_largest_buffer.exchange(0);
}

void NotePictureBuffer(size_t bytes) {
    size_t seen = g_largest_buffer.load();
    while (bytes > seen && !g_largest_buffer.compare_exchange_weak(seen, bytes)) {
    }
}
