// A device record filled by hand for the raster tests: page and band geometry, stamp settings, a
// ring and PrevRow in exactly sized buffers (so that any stray write is caught), and a plain
// reference of the stamp processing to compare against.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "driver/pdevice.h"
#include "raster/stamp.h"
#include "vector/order.h"

struct HandDevice {
    std::unique_ptr<PDEVICE> owner = std::make_unique<PDEVICE>();
    PDEVICE& dev = *owner;
    std::vector<std::vector<uint8_t>> ring;
    std::vector<uint8_t> prev;
    std::vector<int32_t> fenceWords;

    // width x height page; S is the shoulder width in pixels before widening.
    HandDevice(int16_t width, int16_t height, int16_t power, int16_t S, int16_t bits,
               int16_t compression = 7) {
        std::memset(&dev, 0, sizeof dev);
        dev.signature = kDeviceSignature;
        dev.pixelWidth = width;
        dev.pixelHeight = height;
        dev.bandWidth = width;
        dev.rowBytes = ((uint32_t(width) + 15) >> 4) << 1;
        dev.band.bmWidth = width;
        dev.band.bmWidthBytes = int16_t(dev.rowBytes);
        dev.rasterPower = power;
        dev.stamp.shoulderRadius = S;
        dev.stamp.stampBits = bits;
        dev.stream.compression = compression;
        dev.stream.fenced = 0;
        LimitShoulders(&dev);
        uint32_t slots = dev.stamp.ringCount ? dev.stamp.ringCount : 1;
        ring.assign(slots, std::vector<uint8_t>(size_t(width), uint8_t(power)));
        for (uint32_t s = 0; s < slots; ++s) dev.stamp.ringRows[s] = ring[s].data();
        prev.assign(dev.rowBytes, 0xFF);
        dev.stamp.prevRow = prev.data();
        BuildShoulders(&dev);
    }

    // A fence from its box and edges (x1, y1, x2, y2 with y1 < y2), sorted by y1.
    void SetFence(int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                  std::vector<FenceEdge> edges) {
        std::stable_sort(edges.begin(), edges.end(),
                         [](const FenceEdge& a, const FenceEdge& b) { return a.y1 < b.y1; });
        fenceWords = {minX, minY, maxX, maxY, int32_t(edges.size())};
        for (const FenceEdge& e : edges)
            fenceWords.insert(fenceWords.end(), {e.x1, e.y1, e.x2, e.y2});
        dev.vectors.fenceTable = reinterpret_cast<FenceTable*>(fenceWords.data());
        dev.vectors.fenceBuilt = 1;
        dev.stream.fenced = 1;
    }
};

// A page bitmap in the band format: 1 white, most significant bit leftmost.
struct PageBits {
    int32_t width, height;
    uint32_t rowBytes;
    std::vector<uint8_t> bits;
    PageBits(int32_t w, int32_t h)
        : width(w), height(h), rowBytes(((uint32_t(w) + 15) >> 4) << 1), bits(rowBytes * h, 0xFF) {}
    uint8_t* row(int32_t y) { return bits.data() + rowBytes * uint32_t(y); }
    bool black(int32_t x, int32_t y) const {
        return !(bits[rowBytes * uint32_t(y) + uint32_t(x >> 3)] & (0x80 >> (x & 7)));
    }
    void set(int32_t x, int32_t y) {
        bits[rowBytes * uint32_t(y) + uint32_t(x >> 3)] &= uint8_t(~(0x80 >> (x & 7)));
    }
    void fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {  // inclusive-exclusive
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) set(x, y);
    }
    // Random blobs, strokes and noise.
    void Scatter(uint32_t seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int32_t n) { return int32_t(rng() % uint32_t(n > 0 ? n : 1)); };
        for (int k = 0; k < 6; ++k) {
            int32_t x = pick(width), y = pick(height);
            fill(x, y, std::min(width, x + 1 + pick(width / 3)),
                 std::min(height, y + 1 + pick(height / 3)));
        }
        for (int k = 0; k < width * height / 40; ++k) set(pick(width), pick(height));
        for (int k = 0; k < 4; ++k) {  // holes
            int32_t x = pick(width), y = pick(height);
            for (int32_t yy = y; yy < std::min(height, y + 3); ++yy)
                for (int32_t xx = x; xx < std::min(width, x + 4); ++xx)
                    bits[rowBytes * uint32_t(yy) + uint32_t(xx >> 3)] |= uint8_t(0x80 >> (xx & 7));
        }
    }
};

// The stamp processing written out pixel by pixel over a whole page, straight from its definition.
// `cut` holds the rows after which the next row is not seen (ends of band pieces).
inline std::vector<std::vector<uint8_t>> ReferencePowers(const PageBits& page, const PDEVICE& d,
                                                         const std::set<int32_t>& cut = {}) {
    const int32_t W = page.width, H = page.height, R = d.stamp.shoulderRadius;
    std::vector<std::vector<uint8_t>> out(size_t(H),
                                          std::vector<uint8_t>(size_t(W), uint8_t(d.rasterPower)));
    auto lower = [&](int32_t r, int32_t c, uint8_t v) {
        if (r >= 0 && r < H && c >= 0 && c < W && v < out[r][c]) out[r][c] = v;
    };
    const int32_t rowPixels = int32_t(page.rowBytes * 8);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            if (!page.black(x, y)) continue;
            bool left = x > 0 && !page.black(x - 1, y);
            bool top = y == 0 || !page.black(x, y - 1);
            bool right = x + 1 < rowPixels && (x + 1 >= W || !page.black(x + 1, y));
            bool bottom = y + 1 >= H || cut.count(y) || !page.black(x, y + 1);
            for (int32_t k = 0; k < R; ++k) {
                if (top) lower(y - k, x, d.stamp.shoulderRamp[k]);
                if (bottom) lower(y + k, x, d.stamp.shoulderRamp[k]);
            }
            for (int side = 0; side < 2; ++side) {
                if (!(side == 0 ? left : right)) continue;
                for (int32_t a = 0; a < R; ++a) {
                    int32_t c = side == 0 ? x - a : x + a;
                    lower(y, c, d.stamp.shoulderRamp[a]);
                    for (int32_t b = 1; b < R; ++b) {
                        if (top) lower(y - b, c, d.stamp.shoulderTable[a][b]);
                        if (bottom) lower(y + b, c, d.stamp.shoulderTable[a][b]);
                    }
                }
            }
        }
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (page.black(x, y)) out[y][x] = 0;
    return out;
}

// Runs the page through ClassifyRow with the ring, taking each row out once it is final.
inline std::vector<std::vector<uint8_t>> RingPowers(HandDevice& h, PageBits& page) {
    PDEVICE& d = h.dev;
    const int32_t H = page.height, R = d.stamp.shoulderRadius;
    std::vector<std::vector<uint8_t>> out(static_cast<size_t>(H));
    auto take = [&](int32_t r) {
        uint8_t* slot = RingRow(&d, r);
        out[r].assign(slot, slot + page.width);
        std::memset(slot, uint8_t(d.rasterPower), size_t(page.width));
    };
    for (int32_t y = 0; y < H; ++y) {
        ClassifyRow(&d, page.row(y), y, y + 1 < H ? page.row(y + 1) : nullptr);
        if (y >= R) take(y - R);
    }
    for (int32_t r = std::max(0, H - R); r < H; ++r) take(r);
    return out;
}
