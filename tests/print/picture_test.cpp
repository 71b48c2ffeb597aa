// Pictures larger than the area they are drawn in are decoded at the job's pixels, not the file's,
// and the job comes out as from the full decode.
#include "document/picture.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "document/document.h"
#include "print/print.h"
#include "tests/support/job_decode.h"
#include "tests/support/test_env.h"

namespace {

void AppendBytes(png_structp png, png_bytep data, size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
void FlushNothing(png_structp) {}

// A PNG written by libpng, its rows made by `row(y, bytes)`, at `ppi` pixels per inch. Interlaced
// pictures are decoded whole by the document reader: the reference for the reduced decode.
std::string EncodePng(uint32_t w, uint32_t h, int type, uint32_t ppi,
                      const std::function<void(uint32_t, uint8_t*)>& row, bool interlaced = false,
                      const std::vector<png_color>& palette = {}) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendBytes, FlushNothing);
    png_set_compression_strategy(png, 3);  // runs: quick for the large pictures
    png_set_IHDR(png, info, w, h, 8, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    const uint32_t ppm = uint32_t(std::lround(ppi / 0.0254));
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    std::vector<uint8_t> line(size_t(w) * channels);
    if (interlaced) {
        std::vector<uint8_t> whole(line.size() * h);
        std::vector<png_bytep> rows(h);
        for (uint32_t y = 0; y < h; ++y) {
            rows[y] = whole.data() + line.size() * y;
            row(y, rows[y]);
        }
        png_write_image(png, rows.data());
    } else {
        for (uint32_t y = 0; y < h; ++y) {
            row(y, line.data());
            png_write_row(png, line.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Pixels that change at every step, so that a row or column sampled off by one shows.
uint8_t Noise(uint32_t x, uint32_t y, uint32_t k) {
    uint32_t v = x * 2654435761u ^ (y + 17 * k) * 40503u;
    return uint8_t(v >> 13);
}

class Pictures : public ::testing::Test {
  protected:
    PrintOutcome Print(const std::string& design, const std::string& job, bool mirror = false) {
        PrintRequest request;
        request.input = design;
        request.destination = job;
        request.mirror = mirror;
        request.settings = {"PrintQuality=150", "PieceWidth=1016", "PieceLength=762"};
        return PrintDesign(request);
    }
    TempDir dir;
    ScopedEnv wininiEnv{"STAMPQRX_WININI", dir.file("win.ini").c_str()};
};

// The engraved pixels of a job by position.
std::map<std::pair<int32_t, int32_t>, uint8_t> Engraved(const std::string& job) {
    std::map<std::pair<int32_t, int32_t>, uint8_t> power;
    for (const RasterRow& row : DecodeJob(job).rows)
        for (const RasterSpan& span : row.spans)
            for (size_t i = 0; i < span.power.size(); ++i)
                power[{row.y, span.x + int32_t(i)}] = span.power[i];
    return power;
}

// Every pixel the reduced decode keeps is the one the renderer samples from the full picture. The
// one difference is the renderer's right-edge guard (its last column repeats the pixel before it),
// which covers as many rows at the top of a band as one drawn row takes source rows: one for a
// reduced picture, so those few pixels are sampled rather than repeated.
TEST_F(Pictures, ReducedDecodeGivesTheJobOfTheFullDecode) {
    const std::vector<png_color> palette = {{0, 0, 0}, {255, 255, 255}, {200, 30, 90}, {5, 250, 7}};
    const struct {
        const char* name;
        int type, channels;
        uint32_t w, h, ppi;
    } cases[] = {
        {"grey", PNG_COLOR_TYPE_GRAY, 1, 611, 457, 555},
        {"rgb", PNG_COLOR_TYPE_RGB, 3, 503, 389, 401},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 2, 420, 600, 700},
        {"rgba", PNG_COLOR_TYPE_RGBA, 4, 389, 211, 300},
        {"palette", PNG_COLOR_TYPE_PALETTE, 1, 640, 480, 1000},
        {"narrower only", PNG_COLOR_TYPE_GRAY, 1, 900, 100, 450},
    };
    // The same name in two folders: the job names its design.
    std::filesystem::create_directory(dir.file("plain"));
    std::filesystem::create_directory(dir.file("laced"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = [&](uint32_t y, uint8_t* bytes) {
            for (uint32_t x = 0; x < c.w; ++x)
                for (int k = 0; k < c.channels; ++k) {
                    uint8_t v = Noise(x, y, k);
                    bytes[x * c.channels + k] = c.type == PNG_COLOR_TYPE_PALETTE ? v & 3 : v;
                }
        };
        const std::string plain = dir.file("plain/picture.png"),
                          laced = dir.file("laced/picture.png");
        WriteFileBytes(plain, EncodePng(c.w, c.h, c.type, c.ppi, row, false, palette));
        WriteFileBytes(laced, EncodePng(c.w, c.h, c.type, c.ppi, row, true, palette));
        const int32_t right = int32_t(std::lround(c.w * 150.0 / c.ppi));
        // Mirrored too for the colour pictures, to keep the test short.
        std::vector<bool> mirrors = {false};
        if (c.channels >= 3) mirrors.push_back(true);
        for (bool mirror : mirrors) {
            SCOPED_TRACE(mirror ? "mirrored" : "as drawn");
            PrintOutcome reduced = Print(plain, dir.file("plain.prn"), mirror);
            PrintOutcome full = Print(laced, dir.file("laced.prn"), mirror);
            ASSERT_EQ(reduced.status, PrintStatus::kDone) << reduced.reason;
            ASSERT_EQ(full.status, PrintStatus::kDone) << full.reason;
            const std::string a = ReadFileBytes(dir.file("plain.prn")),
                              b = ReadFileBytes(dir.file("laced.prn"));
            EXPECT_EQ(DecodeJob(a).hpgl, DecodeJob(b).hpgl);
            auto pa = Engraved(a), pb = Engraved(b);
            ASSERT_EQ(pa.size(), pb.size());
            ASSERT_GT(pa.size(), 5000u);
            size_t differ = 0;
            for (const auto& [at, power] : pa) {
                auto other = pb.find(at);
                ASSERT_NE(other, pb.end());
                if (other->second == power) continue;
                ++differ;
                EXPECT_LE(std::abs(at.second - right), 4) << at.first << "," << at.second;
            }
            EXPECT_LE(differ, pa.size() / 500) << differ << " of " << pa.size();
        }
    }
}

// A JPEG of w x h grey pixels at `ppi` pixels per inch.
std::string EncodeJpeg(uint32_t w, uint32_t h, uint16_t ppi) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = ppi;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> line(w);
    while (cinfo.next_scanline < h) {
        for (uint32_t x = 0; x < w; ++x)
            line[x] = ((x / 500 + cinfo.next_scanline / 500) & 1) ? 30 : 220;
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string out(reinterpret_cast<char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

struct Decoded {
    bool ok;
    int32_t width, height;
    uint64_t largest_buffer;
    long peak_growth_kb;
};

// Reads the design's page at 150 dpi in a child, so that its peak memory is measured alone.
Decoded DecodeApart(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Decoded d{};
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        TakeLargestPictureBuffer();
        std::string error;
        auto doc =
            Document::Open("picture", std::vector<uint8_t>(bytes.begin(), bytes.end()), error);
        DesignPage page;
        DocumentOptions options;
        options.dpi_x = options.dpi_y = 150;
        d.ok = doc && doc->LoadPage(0, options, page, error) && page.primitives.size() == 1;
        if (d.ok) {
            const auto& image = std::get<DesignImage>(page.primitives[0].shape);
            d.width = image.width;
            d.height = image.height;
        }
        d.largest_buffer = TakeLargestPictureBuffer();
        getrusage(RUSAGE_SELF, &after);
        d.peak_growth_kb = after.ru_maxrss - before.ru_maxrss;
        ssize_t n = write(fds[1], &d, sizeof d);
        _exit(n == ssize_t(sizeof d) ? 0 : 1);
    }
    close(fds[1]);
    Decoded d{};
    EXPECT_EQ(read(fds[0], &d, sizeof d), ssize_t(sizeof d));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return d;
}

// Squares of 1000 pixels: compresses well, yet every row is decoded.
const std::string& HugePng() {
    static const std::string png = [] {
        const uint32_t side = 8000;
        std::vector<uint8_t> even(side), odd(side);
        for (uint32_t x = 0; x < side; ++x) {
            even[x] = (x / 1000) & 1 ? 0 : 255;
            odd[x] = uint8_t(255 - even[x]);
        }
        return EncodePng(side, side, PNG_COLOR_TYPE_GRAY, 4800, [&](uint32_t y, uint8_t* bytes) {
            std::memcpy(bytes, ((y / 1000) & 1 ? odd : even).data(), side);
        });
    }();
    return png;
}

// An 8000 x 8000 picture (64 MB of pixels) at 4800 pixels per inch, the finest the reader takes as
// given: 1.67 inches, decoded as 250 x 250 at 150 dpi.
TEST_F(Pictures, AHugePictureIsDecodedAtTheJobsPixels) {
    const std::string png = HugePng();
    EXPECT_LT(png.size(), size_t(1) << 20);
    Decoded d = DecodeApart(png);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.width, 250);
    EXPECT_EQ(d.height, 250);
    EXPECT_LT(d.largest_buffer, uint64_t(1) << 18);
    EXPECT_LT(d.peak_growth_kb, 24 * 1024) << d.peak_growth_kb;  // the full decode: 64 MB

    // A JPEG one inch wide: scaled by 1/8 as it is decoded, then halved, 250 x 250 for the 150
    // pixels it is drawn at, rather than 4000 x 4000.
    Decoded j = DecodeApart(EncodeJpeg(4000, 4000, 4000));
    EXPECT_TRUE(j.ok);
    EXPECT_EQ(j.width, 250);
    EXPECT_EQ(j.height, 250);
    EXPECT_LT(j.largest_buffer, uint64_t(1) << 20);

    WriteFileBytes(dir.file("huge.png"), png);
    PrintOutcome outcome = Print(dir.file("huge.png"), dir.file("huge.prn"));
    EXPECT_EQ(outcome.status, PrintStatus::kDone) << outcome.reason;
}

// A picture cut short, or whose pixel data stops before its last row, is refused and nothing is
// written.
TEST_F(Pictures, ACutPictureIsRefused) {
    const std::string png = HugePng();
    // The chunks up to the middle of the pixel data, then a proper end: the file looks whole.
    std::string short_data = png.substr(0, 8);
    size_t at = 8, idat_seen = 0, idat_total = 0;
    for (size_t p = 8; p + 8 <= png.size();) {
        uint32_t n = uint32_t(uint8_t(png[p])) << 24 | uint32_t(uint8_t(png[p + 1])) << 16 |
                     uint32_t(uint8_t(png[p + 2])) << 8 | uint8_t(png[p + 3]);
        if (png.compare(p + 4, 4, "IDAT") == 0) ++idat_total;
        p += 12 + n;
    }
    ASSERT_GT(idat_total, 2u);
    while (at + 8 <= png.size()) {
        uint32_t n = uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                     uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
        bool idat = png.compare(at + 4, 4, "IDAT") == 0;
        if (!idat || ++idat_seen <= idat_total / 2) short_data += png.substr(at, 12 + n);
        at += 12 + n;
    }
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut.png", png.substr(0, png.size() / 2)},
        {"short.png", short_data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = DecodeApart(c.bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_LT(d.largest_buffer, uint64_t(1) << 18);
        WriteFileBytes(dir.file(c.name), c.bytes);
        PrintOutcome outcome = Print(dir.file(c.name), dir.file("cut.prn"));
        EXPECT_EQ(outcome.status, PrintStatus::kFailed);
        EXPECT_NE(outcome.reason.find("PNG picture"), std::string::npos) << outcome.reason;
        EXPECT_FALSE(FileExists(dir.file("cut.prn")));
    }
}

}  // namespace
