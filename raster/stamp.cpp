#include "raster/stamp.h"

#include <cstring>

#include "driver/pdevice.h"
#include "host/memory.h"
#include "raster/distance.h"

namespace {

inline void Lower(uint8_t* p, uint8_t v) {
    *p = v < *p ? v : *p;
}

inline void LowerForward(uint8_t* dst, const uint8_t* values, int32_t count) {
    for (int32_t a = 0; a < count; ++a) Lower(dst + a, values[a]);
}
inline void LowerRun(uint8_t* dst, uint8_t v, int32_t count) {
    for (int32_t a = 0; a < count; ++a) Lower(dst + a, v);
}

// Pixels of byte j that lie on the page (the row's last word may carry padding pixels).
inline uint8_t ValidMask(uint32_t j, uint32_t fullBytes, uint8_t tailMask) {
    return j < fullBytes ? 0xFF : (j == fullBytes ? tailMask : 0);
}

// The ring rows within R of page row y, looked up once per classified row: at(k) is row y + k, or
// null off the page or without memory.
struct RingWindow {
    PDEVICE* pdev;
    int32_t y, R, W;
    uint8_t* rows[2 * kMaxShoulderRadius - 1];
    uint8_t
        reversedRamp[kMaxShoulderRadius];  // ramp[R - 1 - i]: the left side runs upwards in memory

    RingWindow(PDEVICE* p, int32_t row) : pdev(p), y(row) {
        R = p->stamp.shoulderRadius < 0
                ? 0
                : (p->stamp.shoulderRadius > kMaxShoulderRadius ? kMaxShoulderRadius
                                                                : p->stamp.shoulderRadius);
        W = p->bandWidth > 0 ? p->bandWidth : 0;
        const int32_t H = p->pixelHeight;
        for (int32_t k = -(R - 1); k <= R - 1; ++k) {
            int32_t r = y + k;
            rows[k + R - 1] = (r >= 0 && r < H) ? RingRow(p, r) : nullptr;
        }
        if (R == 0) rows[0] = (y >= 0 && y < H) ? RingRow(p, y) : nullptr;
        for (int32_t i = 0; i < R; ++i) reversedRamp[i] = p->stamp.shoulderRamp[R - 1 - i];
    }
    uint8_t* at(int32_t k) const { return rows[k + (R > 0 ? R - 1 : 0)]; }
};

// The ramp up (step -1) or down (step 1) from the edge pixels x0 .. x1 - 1 of row y, a row at a
// time so that each pass runs along contiguous memory.
void SpreadColumns(const RingWindow& w, int32_t x0, int32_t x1, int32_t step) {
    if (x0 < 0) x0 = 0;
    if (x1 > w.W) x1 = w.W;
    if (x0 >= x1) return;
    const uint8_t* ramp = w.pdev->stamp.shoulderRamp;
    for (int32_t d = 0; d < w.R; ++d)
        if (uint8_t* row = w.at(step * d)) LowerRun(row + x0, ramp[d], x1 - x0);
}

// Columns a = 0 .. R-1 beside x (clipped to the page), with the quadrants above and below for a
// corner. Row b of the quadrant takes ShoulderTable[a][b] = ramp[max(a, b)]: ramp[b] for the
// columns a <= b, then ramp[a]; written that way each row is two straight runs.
void SpreadSide(const RingWindow& w, int32_t x, uint16_t flags, bool toRight) {
    const int32_t R = w.R;
    if (R <= 0 || x < 0 || x >= w.W) return;
    const int32_t count = toRight ? (w.W - x < R ? w.W - x : R) : (x + 1 < R ? x + 1 : R);
    const uint8_t* ramp = w.pdev->stamp.shoulderRamp;
    auto spread = [&](uint8_t* row, int32_t b) {
        if (!row) return;
        const int32_t flat = b + 1 < count ? b + 1 : count;
        const int32_t rest = count - flat;
        if (toRight) {
            LowerRun(row + x, ramp[b], flat);
            LowerForward(row + x + flat, ramp + flat, rest);
        } else {
            LowerRun(row + x - (flat - 1), ramp[b], flat);
            LowerForward(row + x - (count - 1), w.reversedRamp + (R - count), rest);
        }
    };
    spread(w.at(0), 0);
    for (int32_t b = 1; b < R; ++b) {
        if (flags & kEdgeTop) spread(w.at(-b), b);
        if (flags & kEdgeBottom) spread(w.at(b), b);
    }
}

// Consecutive edge pixels of one kind, spread together when the run ends.
struct EdgeRun {
    int32_t start = 0, end = 0;  // end == start: none
    void Add(const RingWindow& w, int32_t x, int32_t step) {
        if (x != end) {
            Flush(w, step);
            start = x;
        }
        end = x + 1;
    }
    void Flush(const RingWindow& w, int32_t step) {
        if (end > start) SpreadColumns(w, start, end, step);
        start = end = 0;
    }
};

}  // namespace

void LimitShoulders(PDEVICE* pdev) {
    int32_t bits = pdev->stamp.stampBits;
    int32_t width = pdev->stamp.shoulderRadius;
    // The widening keeps the printing surface whole, so it wins over the slope when cut.
    bits = bits < 0 ? 0 : (bits > kMaxShoulderRadius ? kMaxShoulderRadius : bits);
    width = width < 0 ? 0 : width;
    if (width > kMaxShoulderRadius - bits) width = kMaxShoulderRadius - bits;
    pdev->stamp.stampBits = int16_t(bits);
    pdev->stamp.shoulderRadius = int16_t(width);
    pdev->stamp.ringCount = uint32_t(2 * (width + bits));
}

namespace {

// A fixed block of `bytes` set to `fill`, locked for its life; handle and address stay 0 on
// failure.
void AllocFilled(uint16_t* handle, uint8_t** address, uint32_t bytes, uint8_t fill) {
    *handle = 0;
    *address = nullptr;
    uint16_t h = GlobalAlloc(GMEM_FIXED, bytes);
    if (!h) return;
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    if (!p) {
        GlobalFree(h);
        return;
    }
    std::memset(p, fill, bytes);
    *handle = h;
    *address = p;
}

void FreeLocked(uint16_t* handle, uint8_t** address) {
    if (*address) GlobalUnlock(*handle);
    if (*handle) GlobalFree(*handle);
    *handle = 0;
    *address = nullptr;
}

}  // namespace

void AllocStampBuffers(PDEVICE* pdev) {
    ReleaseStampBuffers(pdev);
    uint32_t slots = pdev->stamp.ringCount ? pdev->stamp.ringCount : 1;
    if (slots > uint32_t(kMaxRingRows)) slots = kMaxRingRows;
    const uint32_t width = pdev->bandWidth > 0 ? uint32_t(pdev->bandWidth) : 0;
    for (uint32_t s = 0; s < slots; ++s)
        AllocFilled(&pdev->stamp.ringHandles[s], &pdev->stamp.ringRows[s], width,
                    uint8_t(pdev->rasterPower));
    AllocFilled(&pdev->stamp.prevRowHandle, &pdev->stamp.prevRow, pdev->rowBytes, 0xFF);
}

void ReleaseStampBuffers(PDEVICE* pdev) {
    for (int s = 0; s < kMaxRingRows; ++s)
        FreeLocked(&pdev->stamp.ringHandles[s], &pdev->stamp.ringRows[s]);
    FreeLocked(&pdev->stamp.prevRowHandle, &pdev->stamp.prevRow);
    ReleaseStampWork(pdev);
}

void BuildShoulders(PDEVICE* pdev) {
    uint8_t* ramp = pdev->stamp.shoulderRamp;
    const int32_t power = pdev->rasterPower;
    const int32_t start = int32_t(double(power) * 0.2);
    const int32_t rise = power - start;
    const int32_t S = pdev->stamp.shoulderRadius;
    const int32_t bits = pdev->stamp.stampBits;

    for (int32_t i = 0; i <= bits && i <= kMaxShoulderRadius; ++i) ramp[i] = 0;

    // A Bresenham line from (bits, start) over S pixels up to the full power.
    const bool valueMajor = uint32_t(power) > uint32_t(S);
    const int32_t major = valueMajor ? rise : S;
    const int32_t minor = valueMajor ? S : rise;
    int32_t e = 2 * minor - major;
    int32_t i = bits;
    int32_t v = start;
    auto put = [&] {
        ++i;
        if (i >= 0 && i <= kMaxShoulderRadius) ramp[i] = uint8_t(v);
    };
    for (int32_t step = 0; step < major; ++step) {
        while (e >= 0) {
            if (valueMajor)
                put();
            else
                ++v;
            e -= 2 * major;
        }
        if (valueMajor)
            ++v;
        else
            put();
        e += 2 * minor;
    }

    pdev->stamp.shoulderRadius = int16_t(S + bits);
    const int32_t R = pdev->stamp.shoulderRadius;
    for (int32_t a = 0; a < R && a < kMaxShoulderRadius; ++a)
        for (int32_t b = 0; b < R && b < kMaxShoulderRadius; ++b)
            pdev->stamp.shoulderTable[a][b] = ramp[a > b ? a : b];
}

uint8_t* RingRow(PDEVICE* pdev, int32_t row) {
    uint32_t slots = pdev->stamp.ringCount ? pdev->stamp.ringCount : 1;
    if (slots > uint32_t(kMaxRingRows)) return nullptr;
    return pdev->stamp.ringRows[uint32_t(row) % slots];
}

bool StampBuffersReady(const PDEVICE* pdev) {
    const int32_t R = pdev->stamp.shoulderRadius;
    if (R < 0 || R > kMaxShoulderRadius || !pdev->stamp.prevRow) return false;
    // Every row within R of the one being classified needs a slot of its own.
    if (pdev->stamp.ringCount != uint32_t(2 * R) && !(R == 0 && pdev->stamp.ringCount <= 1))
        return false;
    uint32_t slots = pdev->stamp.ringCount ? pdev->stamp.ringCount : 1;
    for (uint32_t s = 0; s < slots; ++s)
        if (!pdev->stamp.ringRows[s]) return false;
    return true;
}

void SpreadUp(PDEVICE* pdev, int32_t y, int32_t x) {
    SpreadColumns(RingWindow(pdev, y), x, x + 1, -1);
}
void SpreadDown(PDEVICE* pdev, int32_t y, int32_t x) {
    SpreadColumns(RingWindow(pdev, y), x, x + 1, 1);
}
void SpreadLeft(PDEVICE* pdev, int32_t y, int32_t x, uint16_t flags) {
    SpreadSide(RingWindow(pdev, y), x, flags, false);
}
void SpreadRight(PDEVICE* pdev, int32_t y, int32_t x, uint16_t flags) {
    SpreadSide(RingWindow(pdev, y), x, flags, true);
}

void ClassifyRow(PDEVICE* pdev, uint8_t* row, int32_t y, const uint8_t* below) {
    const int32_t W = pdev->bandWidth > 0 ? pdev->bandWidth : 0;
    uint32_t n = uint16_t(pdev->band.bmWidthBytes);
    if (n > pdev->rowBytes) n = pdev->rowBytes;
    const uint32_t fullBytes = uint32_t(W) >> 3;
    const uint8_t tailMask = uint8_t(0xFF00 >> (W & 7));
    uint8_t* prev = pdev->stamp.prevRow;
    uint8_t* ring = RingRow(pdev, y);
    if (!prev || !ring) return;
    const RingWindow window(pdev, y);
    EdgeRun tops, bottoms;

    bool leftBlack = true;  // column 0 is never a left edge
    uint32_t j = 0;
    while (j < n) {
        if (j + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, row + j, 8);
            if (word == ~uint64_t(0)) {
                std::memcpy(prev + j, &word, 8);
                leftBlack = false;
                j += 8;
                continue;
            }
        }
        const uint8_t d = row[j];
        if (d == 0xFF) {
            prev[j] = 0xFF;
            leftBlack = false;
            ++j;
            continue;
        }
        row[j] = 0xFF;
        const uint8_t p = prev[j];
        prev[j] = d;
        const uint8_t black = uint8_t(~d & ValidMask(j, fullBytes, tailMask));
        if (!black) {
            leftBlack = false;
            ++j;
            continue;
        }
        const uint8_t white = uint8_t(~black);
        uint8_t nextWhiteMsb = 0;  // the row's last pixel has no right neighbour
        if (j + 1 < n) {
            uint8_t next = uint8_t(~row[j + 1] & ValidMask(j + 1, fullBytes, tailMask));
            nextWhiteMsb = (next & 0x80) ? 0 : 1;
        }
        const uint8_t top = black & p;
        const uint8_t bottom = below ? uint8_t(black & below[j]) : black;
        const uint8_t left = black & uint8_t((white >> 1) | (leftBlack ? 0 : 0x80));
        const uint8_t right = black & uint8_t((white << 1) | nextWhiteMsb);
        const uint8_t edges = top | bottom | left | right;
        const int32_t x0 = int32_t(j * 8);
        uint8_t* powers = ring + x0;
        if (black == 0xFF && edges == 0) {
            std::memset(powers, 0, 8);
        } else {
            for (int k = 0; k < 8; ++k) {
                const uint8_t bit = uint8_t(0x80 >> k);
                if (!(black & bit)) continue;
                if (edges & bit) {
                    uint16_t flags = 0;
                    if (left & bit) flags |= kEdgeLeft;
                    if (top & bit) flags |= kEdgeTop;
                    if (right & bit) flags |= kEdgeRight;
                    if (bottom & bit) flags |= kEdgeBottom;
                    const int32_t x = x0 + k;
                    // Top and bottom edges come in runs; their ramps go out a run at a time.
                    if (flags & kEdgeTop) tops.Add(window, x, -1);
                    if (flags & kEdgeBottom) bottoms.Add(window, x, 1);
                    if (flags & kEdgeLeft) SpreadSide(window, x, flags, false);
                    if (flags & kEdgeRight) SpreadSide(window, x, flags, true);
                }
                powers[k] = 0;
            }
        }
        leftBlack = (black & 1) != 0;
        ++j;
    }
    tops.Flush(window, -1);
    bottoms.Flush(window, 1);
}
