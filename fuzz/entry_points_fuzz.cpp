// Random sequences of entry-point calls on a small page: escapes in any order, drawing with
// points, pens, brushes and clips taken from the input, then DISABLE. Nothing may crash, overrun
// or leak a block, whatever the order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/entry_points.h"
#include "driver/gdiinfo.h"
#include "fuzz/memory_profile.h"
#include "host/environment.h"
#include "host/gdi_types.h"
#include "host/memory.h"
#include "host/spool.h"
#include "settings/devmode.h"

namespace {

// Hands out the fuzz input byte by byte. Once it is used up every read gives 0, so callers need no
// length checks.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    int16_t Word() { return int16_t(Byte() | Byte() << 8); }
    // Mostly on the page, sometimes anywhere.
    int16_t Coordinate(int16_t size) {
        // Bit 14 picks the range. Clear, the value is folded to between -20 and size + 19, just
        // past both edges; set, the raw word goes through, which can be far off the page or
        // negative.
        int16_t v = Word();
        return (v & 0x4000) ? v : int16_t((v & 0x3FFF) % (size + 40) - 20);
    }
};

// A small page: 150 dpi, 20 x 15 mm, all on the port's own settings.
const char kProfile[] =
    "[Quarrix Stamp,/dev/null]\nPrintQuality=149\nPieceLength=150\nPieceWidth=200\n";

}  // namespace

// Runs one whole device life: inquire, enable, realize a pen and a brush, make up to 64 random
// calls, abandon the document, disable. Failures are reported through abort(), which the fuzzer
// records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    // One process runs many inputs, so stored settings must not carry over from the previous one.
    ClearEnvironmentStore();
    MemoryProfile profile(kProfile);
    // Counted before the first ENABLE, so that everything allocated from there on must be gone
    // after DISABLE.
    const uint32_t blocks = GlobalLiveBlocks();
    const char* port = "/dev/null";
    GDIINFO caps{};
    if (ENABLE(&caps, 1, "Quarrix Stamp", port, nullptr) != int16_t(sizeof caps)) abort();
    // Elements of 64 bits give the record the alignment its pointers need. The size is rounded up
    // with one spare element: 1001 bytes would take 127.
    std::vector<uint64_t> device((caps.dpDEVICEsize + 7) / 8 + 1, 0);
    if (ENABLE(device.data(), 0, "Quarrix Stamp", port, nullptr) != 1) abort();
    auto* pdev = reinterpret_cast<PDEVICE*>(device.data());

    // One pen and one brush, realized as the host does.
    LOGPEN lp{PS_SOLID, POINT{int16_t(in.Byte() % 8), 0}, uint32_t(in.Byte() & 1 ? 0 : 0xFFFFFF)};
    // With no output buffer the call only reports the size needed; the second call fills a buffer
    // of that size. If either fails, the pointer stays null and OUTPUT is called without a pen.
    int16_t pen_size = REALIZEOBJECT(pdev, OBJ_PEN, &lp, nullptr, nullptr);
    std::unique_ptr<uint8_t[]> pen;
    if (pen_size > 0) {
        pen = std::make_unique<uint8_t[]>(size_t(pen_size));
        if (REALIZEOBJECT(pdev, OBJ_PEN, &lp, pen.get(), nullptr) <= 0) pen.reset();
    }
    LOGBRUSH lb{BS_SOLID, uint32_t(in.Byte()) * 0x010101u, 0};
    int16_t brush_size = REALIZEOBJECT(pdev, OBJ_BRUSH, &lb, nullptr, nullptr);
    std::unique_ptr<uint8_t[]> brush;
    if (brush_size > 0) {
        brush = std::make_unique<uint8_t[]>(size_t(brush_size));
        if (REALIZEOBJECT(pdev, OBJ_BRUSH, &lb, brush.get(), nullptr) <= 0) brush.reset();
    }
    DRAWMODE mode{};
    // Covers the binary raster operations 1 to 16.
    mode.Rop2 = int16_t(1 + in.Byte() % 16);
    mode.bkMode = TRANSPARENT;

    const int16_t w = caps.dpHorzRes, h = caps.dpVertRes;
    const int16_t escapes[] = {2,  3, 9, 10,
                               11, 1};  // ABORTDOC NEXTBAND SETABORTPROC STARTDOC ENDDOC NEWFRAME
    const int16_t styles[] = {OS_POLYLINE,   OS_RECTANGLE,   OS_SCANLINES,
                              OS_ALTPOLYGON, OS_WINDPOLYGON, OS_ELLIPSE};
    uint16_t hdc = 0x100;
    for (int step = 0; step < 64 && in.n; ++step) {
        const uint8_t op = in.Byte();
        // The opcode sets the mix: 96 of 256 values send an escape, 128 draw a shape and 32 set a
        // pixel.
        if (op < 96) {
            int16_t e = escapes[op % 6];
            RECT band{};
            POINT scaling{};
            // SETABORTPROC gets the address of a device context handle and NEXTBAND a scaling
            // point, with the band rectangle as its output. STARTDOC gets the document name below,
            // and the others get null.
            void* arg = e == 9   ? static_cast<void*>(&hdc)
                        : e == 3 ? static_cast<void*>(&scaling)
                                 : nullptr;
            CONTROL(pdev, e, e == 10 ? const_cast<char*>("fuzz") : arg, e == 3 ? &band : nullptr);
        } else if (op < 224) {
            std::vector<POINT> points(1 + in.Byte() % 24);
            for (POINT& p : points) p = POINT{in.Coordinate(w), in.Coordinate(h)};
            // The corners are not sorted, so empty and inverted clips are tried too.
            RECT clip{in.Coordinate(w), in.Coordinate(h), in.Coordinate(w), in.Coordinate(h)};
            const int16_t style = styles[op % 6];
            OUTPUT(pdev, style, int16_t(points.size()), points.data(),
                   reinterpret_cast<const PhysPen*>(pen.get()),
                   reinterpret_cast<const PhysBrush*>(brush.get()), &mode,
                   (op & 1) ? &clip : nullptr);
        } else {
            // The grey goes through COLORINFO first, because PIXEL is given the physical colour it
            // stores here.
            uint32_t colour = 0;
            COLORINFO(pdev, uint32_t(in.Byte()) * 0x010101u, &colour);
            PIXEL(pdev, in.Coordinate(w), in.Coordinate(h), colour, &mode);
        }
    }
    // Must come before DISABLE, while the device record is still live, since the random steps may
    // have left a spool job open.
    CONTROL(pdev, 2, nullptr, nullptr);  // an open document is abandoned
    DISABLE(pdev);
    if (GlobalLiveBlocks() != blocks || SpoolOpenJobs() != 0) abort();
    return 0;
}
