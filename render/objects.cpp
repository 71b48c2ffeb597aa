// REALIZEOBJECT, COLORINFO and ENUMOBJ: the host's physical objects, with grey levels, the driver's
// brush patterns and the pen limit on top.
#include "driver/band.h"
#include "driver/enable.h"
#include "driver/entry_points.h"
#include "driver/pdevice.h"
#include "host/render.h"
#include "host/system.h"
#include "render/brush.h"

namespace {

// The host's physical objects are made for the band bitmap on the device.
BITMAP* ObjectTarget(void* dest) {
    // Null is not handled here, so each entry point tests dest before calling.
    if (IsDevice(dest)) return &static_cast<PDEVICE*>(dest)->band;
    return static_cast<BITMAP*>(dest);
}

int16_t WidestEnumeratedPen(const PDEVICE* pdev) {
    uint16_t v = GetVersion();
    uint8_t major = uint8_t(v), minor = uint8_t(v >> 8);
    if (major > 3 || minor >= 2) return int16_t(MaxPenWidth(pdev->yDpi));
    return 1;
}

// Offers each style in white, then black, at every width from 0 through widest. With widest at 1
// that is 5 x 2 x 2 = 20 calls, unless the callback answers 0, which ends the enumeration at once.
int16_t EnumeratePens(const PDEVICE* pdev, EnumObjCallback callback, void* data) {
    const int16_t widest = WidestEnumeratedPen(pdev);
    const uint32_t colours[2] = {0x00FFFFFF, 0x00000000};
    int16_t answer = 1;
    for (uint16_t style = PS_SOLID; style <= PS_DASHDOTDOT; ++style)
        for (uint32_t colour : colours)
            for (int16_t w = 0; w <= widest; ++w) {
                LOGPEN pen{style, {w, 0}, colour};
                answer = callback(&pen, data);
                if (answer == 0) return 0;
            }
    return answer;
}

int16_t EnumerateBrushes(EnumObjCallback callback, void* data) {
    // Two solids, six hatches in each of two colours and one hollow brush fill all 15 slots, so a
    // further brush needs a larger array.
    LOGBRUSH brushes[2 + 6 + 6 + 1];
    int n = 0;
    brushes[n++] = {BS_SOLID, 0x00000000, 0};
    brushes[n++] = {BS_SOLID, 0x00FFFFFF, 0};
    const uint32_t colours[2] = {0x00000000, 0x00FFFFFF};
    for (uint32_t colour : colours)
        for (int16_t hatch = HS_HORIZONTAL; hatch <= HS_DIAGCROSS; ++hatch)
            brushes[n++] = {BS_HATCHED, colour, hatch};
    brushes[n++] = {BS_HOLLOW, 0x00FFFFFF, 0};
    int16_t answer = 1;
    for (int i = 0; i < n; ++i) {
        answer = callback(&brushes[i], data);
        if (answer == 0) return 0;
    }
    return answer;
}

}  // namespace

STAMPQRX_EXPORT int16_t REALIZEOBJECT(void* dest, int16_t style, const void* in, void* out,
                                      const void* textXform) {
    if (!dest) return 0;
    if (!IsDevice(dest)) return DMREALIZEOBJECT(ObjectTarget(dest), style, in, out, textXform);
    auto* pdev = static_cast<PDEVICE*>(dest);
    // The band is allocated on first use, because the host realizes the object against the band
    // bitmap.
    if (!pdev->bandHandle) AllocBand(pdev);
    BITMAP* band = &pdev->band;
    switch (style) {
        case OBJ_PEN: {
            auto* pen = static_cast<const LOGPEN*>(in);
            // A pen wider than the limit is refused before the host sees it; one exactly at
            // MaxPenWidth passes.
            if (pen && pen->lopnWidth.x > MaxPenWidth(pdev->yDpi)) return 0;
            break;
        }
        case OBJ_BRUSH: {
            // The host goes first because the pattern is filed with the finished object in out.
            // When out is null there is no object to file, and only the host's answer goes back.
            int16_t answer = DMREALIZEOBJECT(band, style, in, out, textXform);
            // A brush the host failed to make is never deleted, so it takes no cache entry.
            if (out && answer > 0) AddBrushPattern(pdev, static_cast<const LOGBRUSH*>(in), out);
            return answer;
        }
        // The negative style deletes a brush: its pattern is dropped first, then the break leads
        // on to the host's own deletion below.
        case -OBJ_BRUSH:
            RemoveBrushPattern(pdev, in);
            break;
        default:
            break;
    }
    return DMREALIZEOBJECT(band, style, in, out, textXform);
}

STAMPQRX_EXPORT uint32_t COLORINFO(void* dest, uint32_t color, uint32_t* physColor) {
    if (!dest) return 0;
    BITMAP* target = ObjectTarget(dest);
    uint32_t answer = DMCOLORINFO(target, color, physColor);
    // This holds for one-plane memory bitmaps as well as the band. The three colour bytes become
    // the grey and the top byte stays the host's: a grey of 0x80 answers 0x00808080. Without
    // physColor the host's answer goes back unchanged.
    if (target->bmPlanes == 1 && physColor) {
        uint32_t g = GreyOf(color);
        uint32_t grey = g | g << 8 | g << 16;
        *physColor = (*physColor & 0xFF000000u) | grey;
        return grey;
    }
    return answer;
}

STAMPQRX_EXPORT int16_t ENUMOBJ(void* dest, int16_t style, EnumObjCallback callback,
                                void* clientData) {
    if (!dest) return 0;
    if (!IsDevice(dest)) return DMENUMOBJ(ObjectTarget(dest), style, callback, clientData);
    auto* pdev = static_cast<PDEVICE*>(dest);
    // Tested before the callback, so other styles answer 1 even when the callback is null.
    if (style != OBJ_PEN && style != OBJ_BRUSH) return 1;
    if (!callback) return 0;
    if (style == OBJ_PEN) return EnumeratePens(pdev, callback, clientData);
    return EnumerateBrushes(callback, clientData);
}
