// Times the brute-force rendering services on one band of a letter-size page at 1200 dpi, and the
// run-by-run area drawing against the plain per-pixel one. Prints milliseconds per call.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/render.h"
#include "host/render_internal.h"

namespace {

// The row count is deliberately uneven here: 64 rows in pieces of 6 make ten full pieces and a
// last one of 4 rows, so drawing down the band crosses ten piece boundaries.
constexpr int kWidth = 10200, kRows = 64, kRowsPerPiece = 6;

// A monochrome band in the segmented layout, with every bit set at the start. `bm.bmBits` points
// into `bits`, so resizing the vector or copying a Band would leave the bitmap pointing at the
// wrong storage.
struct Band {
    std::vector<uint8_t> bits;
    BITMAP bm{};
    Band() {
        // Rows are padded to 16-bit words: 10200 pixels take 638 words, or 1276 bytes.
        const int wb = ((kWidth + 15) / 16) * 2;
        // The piece count is rounded up and each piece takes a full 65536 bytes, the short last
        // one too: 11 pieces, 720896 bytes.
        bits.assign(size_t((kRows + kRowsPerPiece - 1) / kRowsPerPiece) * 65536, 0xFF);
        bm.bmWidth = kWidth;
        bm.bmHeight = kRows;
        bm.bmWidthBytes = int16_t(wb);
        bm.bmPlanes = 1;
        bm.bmBitsPixel = 1;
        bm.bmBits = bits.data();
        bm.bmScanSegment = kRowsPerPiece;
        // Bytes to skip after a piece's last row: 65536 - 6 * 1276 = 57880, which puts row 6 at
        // offset 65536.
        bm.bmFillBytes = uint16_t(65536 - kRowsPerPiece * wb);
    }
};

// Mean wall time per call, the first call included; `repeat` must be above zero.
template <typename F>
double Milliseconds(F f, int repeat) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i) f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count() /
           repeat;
}

}  // namespace

int main() {
    // The band is not reset between measurements, so each one draws over what the previous ones
    // left.
    Band band, source;
    LOGBRUSH lb{BS_SOLID, RGB(128, 128, 128), 0};
    PhysBrush brush{};
    DMREALIZEOBJECT(&band.bm, OBJ_BRUSH, &lb, &brush, nullptr);
    LOGPEN thin{PS_SOLID, {1, 0}, 0}, wide{PS_SOLID, {8, 0}, 0};
    PhysPen pen1{}, pen8{};
    DMREALIZEOBJECT(&band.bm, OBJ_PEN, &thin, &pen1, nullptr);
    DMREALIZEOBJECT(&band.bm, OBJ_PEN, &wide, &pen8, nullptr);
    DRAWMODE dm{};
    dm.Rop2 = R2_COPYPEN;
    dm.bkMode = OPAQUE;
    dm.bkColor = kPhysWhite;
    dm.TextColor = kPhysBlack;

    std::printf("band %d x %d pixels, %d rows per 64-KB piece\n", kWidth, kRows, kRowsPerPiece);
    std::printf(
        "bitblt PATCOPY, whole band     %8.2f ms\n",
        Milliseconds(
            [&] { DMBITBLT(&band.bm, 0, 0, nullptr, 0, 0, kWidth, kRows, PATCOPY, &brush, &dm); },
            20));
    std::printf("bitblt SRCCOPY, whole band     %8.2f ms\n",
                Milliseconds(
                    [&] {
                        DMBITBLT(&band.bm, 0, 0, &source.bm, 0, 0, kWidth, kRows, SRCCOPY, nullptr,
                                 &dm);
                    },
                    20));
    std::vector<POINT> ring;
    // The points span y -6968 to 7032, within int16_t, so most edges miss the 64 rows. The first
    // point is not repeated: the polyline stays open between y 10 and 32, inside the band.
    for (int i = 0; i < 2000; ++i) {
        const double a = i * 2 * M_PI / 2000;
        ring.push_back({int16_t(5100 + 5000 * std::cos(a)), int16_t(32 + 7000 * std::sin(a))});
    }
    std::printf("polygon, 2000 points           %8.2f ms\n",
                Milliseconds(
                    [&] {
                        DMOUTPUT(&band.bm, OS_ALTPOLYGON, int16_t(ring.size()), ring.data(), &pen1,
                                 &brush, &dm, nullptr);
                    },
                    5));
    std::printf("polyline, 2000 points, width 8 %8.2f ms\n",
                Milliseconds(
                    [&] {
                        DMOUTPUT(&band.bm, OS_POLYLINE, int16_t(ring.size()), ring.data(), &pen8,
                                 nullptr, &dm, nullptr);
                    },
                    5));
    POINT box[2] = {{10, -7000}, {10190, 7000}};
    // Both passes draw the same ellipse; dividing by the repeat count keeps 2 plain calls
    // comparable with 20 fast ones.
    for (bool fast : {false, true})
        std::printf("ellipse through the band, %s %8.2f ms\n", fast ? "runs " : "plain",
                    Milliseconds(
                        [&] {
                            render::DrawOutput(&band.bm, OS_ELLIPSE, 2, box, &pen8, &brush, &dm,
                                               nullptr, fast);
                        },
                        fast ? 20 : 2));
    LOGFONT lf{};
    lf.lfHeight = -200;  // 12 points at 1200 dpi
    PhysFont font{};
    // Without a realized font the text line is left out and the exit status stays 0.
    if (DMREALIZEOBJECT(&band.bm, OBJ_FONT, &lf, &font, nullptr) == 1) {
        const char* text = "The quick brown fox jumps over the lazy dog";
        std::printf("text, %zu characters, em 200   %8.2f ms\n", std::strlen(text),
                    Milliseconds(
                        [&] {
                            DMEXTTEXTOUT(&band.bm, 0, -100, nullptr, text,
                                         int16_t(std::strlen(text)), &font, &dm, nullptr, nullptr,
                                         nullptr, 0);
                        },
                        5));
    }
    return 0;
}
