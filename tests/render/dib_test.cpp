#include "render/dib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/entry_points.h"
#include "host/host.h"
#include "host/render.h"
#include "host/spool.h"
#include "tests/render/device_fixture.h"
#include "tests/render/render_recorder.h"

namespace {

// A picture in the caller's form: header and colour table in one exact-size block, bits in
// another, so that any read past either is caught. Pixels are given top row first.
struct Dib {
    std::unique_ptr<uint8_t[]> headerBlock;
    std::unique_ptr<uint8_t[]> bits;
    BITMAPINFOHEADER* header = nullptr;
    uint32_t rowBytes = 0;

    Dib(int bitCount, int width, int height, const std::vector<uint32_t>& palette,
        const std::function<uint32_t(int x, int y)>& pixel) {
        size_t headerBytes = sizeof(BITMAPINFOHEADER) + palette.size() * sizeof(RGBQUAD);
        headerBlock.reset(new uint8_t[headerBytes]());
        header = reinterpret_cast<BITMAPINFOHEADER*>(headerBlock.get());
        header->biSize = sizeof(BITMAPINFOHEADER);
        header->biWidth = width;
        header->biHeight = height;
        header->biPlanes = 1;
        header->biBitCount = uint16_t(bitCount);
        header->biCompression = BI_RGB;
        header->biClrUsed = uint32_t(palette.size());
        auto* table = reinterpret_cast<RGBQUAD*>(headerBlock.get() + sizeof(BITMAPINFOHEADER));
        for (size_t i = 0; i < palette.size(); ++i)
            table[i] = {uint8_t(palette[i] >> 16), uint8_t(palette[i] >> 8), uint8_t(palette[i]),
                        0};
        rowBytes = ((uint32_t(bitCount) * uint32_t(width) + 7) / 8 + 3) & ~3u;
        bits.reset(new uint8_t[size_t(rowBytes) * size_t(height) + (height ? 0 : 1)]());
        for (int y = 0; y < height; ++y) {
            uint8_t* row = bits.get() + size_t(height - 1 - y) * rowBytes;  // bottom-up
            for (int x = 0; x < width; ++x) {
                uint32_t v = pixel(x, y);
                switch (bitCount) {
                    case 1:
                        row[x / 8] |= uint8_t((v & 1) << (7 - x % 8));
                        break;
                    case 4:
                        row[x / 2] |= uint8_t((v & 15) << (x % 2 ? 0 : 4));
                        break;
                    case 8:
                        row[x] = uint8_t(v);
                        break;
                    case 24:
                        row[3 * x] = uint8_t(v >> 16);
                        row[3 * x + 1] = uint8_t(v >> 8);
                        row[3 * x + 2] = uint8_t(v);
                        break;
                }
            }
        }
    }
};

const std::vector<uint32_t> kBlackWhite{RGB(0, 0, 0), RGB(255, 255, 255)};

int16_t Stretch(PDEVICE* pdev, const Dib& dib, int dx, int dy, int dw, int dh, int sx, int sy,
                int sw, int sh, const RECT* clip = nullptr, uint32_t rop = SRCCOPY) {
    RECT page{0, 0, pdev->pixelWidth, pdev->pixelHeight};
    return STRETCHDIBITS(pdev, 0, int16_t(dx), int16_t(dy), int16_t(dw), int16_t(dh), int16_t(sx),
                         int16_t(sy), int16_t(sw), int16_t(sh), dib.bits.get(), dib.header, nullptr,
                         rop, nullptr, nullptr, clip ? clip : &page);
}

// Band rows y0..y1-1, columns x0..x1-1, as text.
std::vector<std::string> Art(const TestDevice& dev, int x0, int y0, int x1, int y1) {
    std::vector<std::string> out;
    for (int y = y0; y < y1; ++y) out.push_back(dev.Row(y, x0, x1));
    return out;
}

// A picture given as text ('#' black index 0, '.' white index 1).
Dib FromArt(int bitCount, const std::vector<std::string>& art) {
    return Dib(bitCount, int(art[0].size()), int(art.size()), kBlackWhite,
               [&](int x, int y) { return art[y][x] == '#' ? 0u : 1u; });
}

}  // namespace

TEST(Dib, OneBitPictureDrawsItsBlackPixels) {
    // The top row's last nine pixels agree: its last eight columns copy the ninth (the guard).
    const std::vector<std::string> art{
        "#..#.##...#.#..#..#....#########",  //
        ".#..##..#.###.....#.#.#...#..#.#",  //
        "##.......#.....####...#.#.#...##",  //
        "..#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.",  //
    };
    TestDevice dev(64, 40, 40);
    Dib dib = FromArt(1, art);
    EXPECT_EQ(Stretch(dev.pdev, dib, 5, 3, 32, 4, 0, 0, 32, 4), 4);
    EXPECT_EQ(Art(dev, 5, 3, 37, 7), art);
    EXPECT_EQ(dev.CountBlack(0, 0, 64, 40), dev.CountBlack(5, 3, 37, 7));
}

TEST(Dib, DarkGreyOneBitEntryIsNotDrawnOutsideTheGuard) {
    TestDevice dev(64, 40, 40);
    Dib dib(1, 32, 4, {RGB(64, 64, 64), RGB(255, 255, 255)}, [](int, int) { return 0u; });
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 0, 32, 4, 0, 0, 32, 4), 4);
    EXPECT_EQ(dev.CountBlack(0, 1, 64, 40), 0);
    EXPECT_EQ(dev.CountBlack(0, 0, 24, 1), 0);
    // The guard's eight columns of the top row are halftoned at grey 64: thresholds above 64 in
    // row 0 are at x mod 8 = 0, 1, 2, 7.
    EXPECT_EQ(dev.Row(0, 24, 32), "###....#");
}

// Grey 128 blackens the 16 cells of the matrix above 128, the phase restarting in every band.
TEST(Dib, Grey128IsHalftonedToSixteenOfSixtyFour) {
    const std::vector<std::string> cell{
        "##.....#", "##.....#", "##......", "........",
        "...###..", "...###..", "....##..", "........",
    };
    TestDevice dev(64, 60, 20);
    Dib dib(8, 16, 30, {RGB(128, 128, 128)}, [](int, int) { return 0u; });
    // Band 0 (rows 0-19) holds picture rows 0-9 at page rows 10-19; band 1 the other 20.
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 10, 16, 30, 0, 0, 16, 30), 30);
    for (int y = 10; y < 20; ++y) EXPECT_EQ(dev.Row(y, 0, 16), cell[y % 8] + cell[y % 8]) << y;
    EXPECT_EQ(dev.CountBlack(0, 0, 64, 10), 0);
    EXPECT_EQ(dev.CountBlack(16, 0, 64, 20), 0);
    dev.SetBand(1);
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 10, 16, 30, 0, 0, 16, 30), 30);
    for (int y = 0; y < 20; ++y) EXPECT_EQ(dev.Row(y, 0, 16), cell[y % 8] + cell[y % 8]) << y;
    EXPECT_EQ(dev.CountBlack(0, 0, 16, 8), 16 * 2);
}

TEST(Dib, EnlargesTwoToOne) {
    // Columns 6 and 7 agree in every row: the guard columns copy column 6's grey.
    const std::vector<std::string> art{"#..#.#..", ".##...##", "#.#.##..", "...#..##"};
    TestDevice dev(64, 40, 40);
    Dib dib = FromArt(8, art);
    EXPECT_EQ(Stretch(dev.pdev, dib, 4, 2, 16, 8, 0, 0, 8, 4), 4);
    for (int y = 0; y < 8; ++y) {
        std::string want;
        for (int x = 0; x < 16; ++x) want += art[y / 2][x / 2];
        EXPECT_EQ(dev.Row(2 + y, 4, 20), want) << y;
    }
    EXPECT_EQ(dev.CountBlack(0, 0, 64, 40), dev.CountBlack(4, 2, 20, 10));
}

TEST(Dib, ReducesOneToTwoTakingTheSecondOfEachPair) {
    // Destination row r shows picture row 2r, column x shows column 2x + 1. Rows 0 and 2 end with
    // columns 13 and 15 alike, for the guard of the top two rows.
    const std::vector<std::string> art{
        "#.#..##.#..#.#.#", "################", "..##.#.#.##..#.#", "................",
        ".#.#.#.#########", "################", "#.#.#.#.........", "................",
    };
    TestDevice dev(64, 40, 40);
    Dib dib = FromArt(8, art);
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 0, 8, 4, 0, 0, 16, 8), 8);
    for (int y = 0; y < 4; ++y) {
        std::string want;
        for (int x = 0; x < 8; ++x) want += art[2 * y][2 * x + 1];
        EXPECT_EQ(dev.Row(y, 0, 8), want) << y;
    }
}

// The part of the picture above the band's bottom restarts its sampling where the band cuts it.
TEST(Dib, PictureStraddlingTwoBands) {
    const std::vector<std::string> art{"##......", "..##..##", "....##..", "......##"};
    TestDevice dev(64, 60, 20);
    Dib dib = FromArt(8, art);
    auto doubled = [&](int row) {
        std::string s;
        for (int x = 0; x < 16; ++x) s += art[row][x / 2];
        return s;
    };
    // Destination rows 17 to 24 at 2:1; band 0 has rows 17-19 and samples rows A, B, B (its
    // origin moved up by floor(5 x 4 / 8) = 2 source rows); band 1 rows B, C, C, D, D.
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 17, 16, 8, 0, 0, 8, 4), 4);
    EXPECT_EQ(Art(dev, 0, 17, 16, 20),
              (std::vector<std::string>{doubled(0), doubled(1), doubled(1)}));
    dev.SetBand(1);
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 17, 16, 8, 0, 0, 8, 4), 4);
    EXPECT_EQ(Art(dev, 0, 0, 16, 5), (std::vector<std::string>{doubled(1), doubled(2), doubled(2),
                                                               doubled(3), doubled(3)}));
    EXPECT_EQ(dev.CountBlack(0, 5, 64, 20), 0);
}

TEST(Dib, TwentyFourAndFourBitPictures) {
    TestDevice dev(64, 40, 40);
    // Black and white pixels in 24 bits; a 4-bit picture with a black entry at index 9.
    Dib rgb(24, 8, 2, {}, [](int x, int y) { return (x + y) % 3 ? 0x00FFFFFFu : 0u; });
    EXPECT_EQ(Stretch(dev.pdev, rgb, 0, 0, 8, 2, 0, 0, 8, 2), 2);
    EXPECT_EQ(dev.Row(0, 0, 8), "#..#..##");  // the guard column copies column 6
    EXPECT_EQ(dev.Row(1, 0, 8), "..#..#..");
    std::vector<uint32_t> palette(16, RGB(255, 255, 255));
    palette[9] = RGB(0, 0, 0);
    Dib nibbles(4, 8, 1, palette, [](int x, int) { return x == 2 || x == 5 ? 9u : 3u; });
    EXPECT_EQ(Stretch(dev.pdev, nibbles, 0, 10, 8, 1, 0, 0, 8, 1), 1);
    // The last two columns are the guard of the only row: they copy column 5's black.
    EXPECT_EQ(dev.Row(10, 0, 8), "..#..###");
}

TEST(Dib, RefusedRequestsDrawNothing) {
    TestDevice dev(64, 40, 40);
    Dib dib(8, 4, 4, kBlackWhite, [](int, int) { return 0u; });
    RECT page{0, 0, 64, 40};
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 0, 4, 4, 0, 0, 4, 4, nullptr, SRCINVERT), -1);
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 8, 4, -4, 0, 0, 4, 4), -1);
    EXPECT_EQ(STRETCHDIBITS(dev.pdev, 1, 0, 0, 4, 4, 0, 0, 4, 4, dib.bits.get(), dib.header,
                            nullptr, SRCCOPY, nullptr, nullptr, &page),
              -1);
    dib.header->biCompression = 1;  // run-length encoded
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 0, 4, 4, 0, 0, 4, 4), -1);
    dib.header->biCompression = BI_RGB;
    dib.header->biSize = 12;  // a header without the fields read here
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 0, 4, 4, 0, 0, 4, 4), -1);
    dib.header->biSize = sizeof(BITMAPINFOHEADER);
    dib.header->biHeight = -4;  // top-down rows
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 0, 4, 4, 0, 0, 4, 4), -1);
    dib.header->biHeight = 4;
    EXPECT_EQ(STRETCHDIBITS(&dev.pdev->band, 0, 0, 0, 4, 4, 0, 0, 4, 4, dib.bits.get(), dib.header,
                            nullptr, SRCCOPY, nullptr, nullptr, &page),
              -1);
    EXPECT_EQ(dev.CountBlack(0, 0, 64, 40), 0);
    // A clip rectangle that misses the destination: 0.
    RECT away{40, 30, 50, 35};
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 0, 4, 4, 0, 0, 4, 4, &away), 0);
    EXPECT_EQ(dev.CountBlack(0, 0, 64, 40), 0);
}

TEST(Dib, PictureOutsideTheBandAnswersTheSourceHeight) {
    TestDevice dev(64, 80, 20);
    dev.SetBand(1);
    RenderRecorder rec;
    Dib dib(8, 4, 6, kBlackWhite, [](int, int) { return 0u; });
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 50, 4, 6, 0, 0, 4, 6), 6);
    EXPECT_EQ(rec.bitblts, 0);
    EXPECT_EQ(dev.CountBlack(0, 0, 64, 20), 0);
}

// The area is cleared to white first: the picture replaces what was under it.
TEST(Dib, PictureAreaIsClearedFirst) {
    TestDevice dev(64, 40, 40);
    std::memset(BitmapRow(&dev.pdev->band, 0), 0x00, 8 * 4);  // rows 0-3 black
    Dib dib(8, 8, 2, {RGB(255, 255, 255)}, [](int, int) { return 0u; });
    EXPECT_EQ(Stretch(dev.pdev, dib, 8, 1, 16, 2, 0, 0, 8, 2), 2);
    EXPECT_EQ(dev.Row(1, 0, 32), std::string(8, '#') + std::string(16, '.') + std::string(8, '#'));
    EXPECT_EQ(dev.Row(0, 0, 32), std::string(32, '#'));
}

TEST(Dib, SetDIBitsToDevicePlacesItsScanLines) {
    TestDevice dev(64, 200, 200);
    Dib dib(1, 16, 20, kBlackWhite, [](int, int) { return 0u; });
    dib.header->biHeight = 100;  // the whole picture; the bits hold its 20 bottom rows
    RECT page{0, 0, 64, 200};
    EXPECT_EQ(SETDIBITSTODEVICE(dev.pdev, 3, 10, 0, 20, &page, nullptr, dib.bits.get(), dib.header,
                                nullptr),
              20);
    EXPECT_EQ(dib.header->biHeight, 100);
    EXPECT_EQ(dev.CountBlack(0, 0, 64, 200), 16 * 20);
    EXPECT_EQ(dev.CountBlack(3, 90, 19, 110), 16 * 20);
    // Scan lines 30 to 39 of the picture lie 30 rows higher.
    TestDevice dev2(64, 200, 200);
    Dib part(1, 16, 10, kBlackWhite, [](int, int) { return 0u; });
    part.header->biHeight = 100;
    EXPECT_EQ(SETDIBITSTODEVICE(dev2.pdev, 0, 10, 30, 10, &page, nullptr, part.bits.get(),
                                part.header, nullptr),
              10);
    EXPECT_EQ(dev2.CountBlack(0, 70, 16, 80), 160);
    EXPECT_EQ(dev2.CountBlack(0, 0, 64, 200), 160);
}

namespace {
struct CancelledSpool {
    static inline int deleted = 0;
    static inline int asked = 0;
    SpoolServices services = DefaultSpool();
    std::unique_ptr<HostOverride> override;
    CancelledSpool() {
        deleted = asked = 0;
        services.query_abort = [](uint16_t, int16_t) -> int16_t {
            ++asked;
            return 0;
        };
        services.delete_job = [](uint16_t, uint16_t) -> int16_t {
            ++deleted;
            return 1;
        };
        HostTable t;
        t.spool = &services;
        override = std::make_unique<HostOverride>(t);
    }
};
}  // namespace

TEST(Dib, CancelledJobIsAbortedWhileDrawing) {
    TestDevice dev(64, 40, 40);
    CancelledSpool spool;
    Dib dib(8, 8, 4, kBlackWhite, [](int, int) { return 0u; });
    std::memset(BitmapRow(&dev.pdev->band, 0), 0x00, 8 * 8);
    // Without a device context nothing is asked.
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 0, 8, 4, 0, 0, 8, 4), 4);
    EXPECT_EQ(spool.asked, 0);
    EXPECT_EQ(dev.CountBlack(0, 0, 8, 4), 32);

    dev.pdev->hdc = 0x200;
    dev.pdev->job = 7;
    std::memset(BitmapRow(&dev.pdev->band, 0), 0x00, 8 * 8);
    EXPECT_EQ(Stretch(dev.pdev, dib, 0, 0, 8, 4, 0, 0, 8, 4), 4);
    EXPECT_EQ(spool.asked, 1);
    EXPECT_EQ(spool.deleted, 1);
    EXPECT_EQ(dev.pdev->job, 0);
    EXPECT_EQ(dev.CountBlack(0, 0, 8, 4), 0);        // cleared, not drawn
    EXPECT_EQ(dev.CountBlack(8, 0, 64, 4), 56 * 4);  // the rest of the band untouched
}

// Edge inputs the host does not send but others might: nothing read outside what was given.
TEST(Dib, DegenerateInputsStayInBounds) {
    TestDevice dev(64, 40, 40);
    // A colour table shorter than the bit count implies: missing entries draw nothing.
    Dib shortTable(8, 4, 1, kBlackWhite, [](int x, int) { return x == 1 ? 0u : 200u; });
    EXPECT_EQ(Stretch(dev.pdev, shortTable, 0, 0, 4, 1, 0, 0, 4, 1), 1);
    EXPECT_EQ(dev.Row(0, 0, 4), ".#..");

    // Zero source extents: nothing to sample, nothing drawn.
    Dib black(8, 4, 4, kBlackWhite, [](int, int) { return 0u; });
    EXPECT_EQ(Stretch(dev.pdev, black, 0, 5, 4, 4, 0, 0, 0, 4), 4);
    EXPECT_EQ(Stretch(dev.pdev, black, 0, 5, 4, 4, 0, 0, 4, 0), 0);
    EXPECT_EQ(dev.CountBlack(0, 5, 64, 9), 0);

    // A source rectangle beyond the picture samples nothing outside it.
    EXPECT_EQ(Stretch(dev.pdev, black, 0, 10, 8, 8, 2, 2, 8, 8), 8);
    // Source y counts from the bottom: the picture's top-left 2 x 2 lands at the bottom left.
    EXPECT_EQ(dev.CountBlack(0, 16, 2, 18), 4);
    EXPECT_EQ(dev.CountBlack(0, 10, 64, 18), 4);
    Dib empty(8, 0, 0, kBlackWhite, [](int, int) { return 0u; });
    EXPECT_EQ(Stretch(dev.pdev, empty, 0, 20, 4, 4, 0, 0, 4, 4), 4);
    EXPECT_EQ(dev.CountBlack(0, 20, 64, 24), 0);

    // Rows narrower than the right-edge guard: it stays inside the picture's columns.
    Dib narrow(1, 3, 2, kBlackWhite, [](int x, int) { return x == 0 ? 0u : 1u; });
    EXPECT_EQ(Stretch(dev.pdev, narrow, 30, 30, 3, 2, 0, 0, 3, 2), 2);
    EXPECT_EQ(dev.Row(30, 29, 34), ".###.");  // the guard copies column 0 in the top row
    EXPECT_EQ(dev.Row(31, 29, 34), ".#...");
    Dib one(1, 1, 1, kBlackWhite, [](int, int) { return 0u; });
    EXPECT_EQ(Stretch(dev.pdev, one, 40, 30, 1, 1, 0, 0, 1, 1), 1);
    EXPECT_EQ(dev.Row(30, 39, 42), ".#.");
}

// Rows above 8191 bytes are drawn: row sizes are 32-bit here.
TEST(Dib, WidePictureRowsAreDrawn) {
    TestDevice dev(64, 40, 40);
    Dib wide(8, 9000, 2, kBlackWhite, [](int x, int) { return x < 4500 ? 0u : 1u; });
    ASSERT_GT(wide.rowBytes, 8191u);
    EXPECT_EQ(Stretch(dev.pdev, wide, 0, 0, 64, 2, 0, 0, 9000, 2), 2);
    EXPECT_EQ(dev.Row(0, 0, 64), std::string(32, '#') + std::string(32, '.'));
    EXPECT_EQ(dev.Row(1, 0, 64), std::string(32, '#') + std::string(32, '.'));
}

// Random greys at every column phase and at whole enlargements: each pixel is black exactly where
// the halftone's threshold at (x mod 8, y mod 8) is above its source pixel's grey; the top row's
// guard columns take the grey of the last column sampled.
TEST(Dib, GreysAreHalftonedAtEveryColumnPhase) {
    std::vector<uint32_t> greys;
    for (uint32_t i = 0; i < 256; ++i) greys.push_back(RGB(i, i, i));
    uint32_t seed = 20261221;
    auto random = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int scale = 1; scale <= 3; ++scale) {
        for (int dx = 0; dx < 16; ++dx) {
            const int sw = 20 + int(random() % 50), sh = 3 + int(random() % 4);
            std::vector<uint8_t> grey(size_t(sw * sh));
            for (uint8_t& g : grey) g = uint8_t(random());
            Dib dib(8, sw, sh, greys, [&](int x, int y) { return grey[size_t(y * sw + x)]; });
            const int dw = sw * scale, dh = sh * scale, dy = 5;
            TestDevice dev(256, 40, 40);
            ASSERT_EQ(Stretch(dev.pdev, dib, dx, dy, dw, dh, 0, 0, sw, sh), sh);
            auto source = [](int k, int s, int d) { return (s * (k + 1) + d - 1) / d - 1; };
            for (int y = 0; y < dh; ++y) {
                const int fromBottom = source(dh - 1 - y, sh, dh);
                const int row = sh - 1 - fromBottom;
                std::string want;
                for (int x = 0; x < dw; ++x) {
                    const int k = y == 0 && x >= dw - scale ? dw - scale - 1 : x;
                    const uint8_t g = grey[size_t(row * sw + source(k, sw, dw))];
                    const int px = dx + x, py = dy + y;
                    want += kHalftoneMatrix[px & 7][py & 7] > g ? '#' : '.';
                }
                EXPECT_EQ(dev.Row(dy + y, dx, dx + dw), want)
                    << "scale " << scale << " dx " << dx << " row " << y;
            }
            EXPECT_EQ(dev.CountBlack(0, 0, 256, 40), dev.CountBlack(dx, dy, dx + dw, dy + dh));
        }
    }
}
