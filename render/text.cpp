// Text: the host's fonts drawn by its text renderer, aimed at the band bitmap.
#include "driver/band.h"
#include "driver/entry_points.h"
#include "driver/pdevice.h"
#include "host/render.h"
#include "render/target.h"

namespace {
constexpr uint32_t kClippedAway = 0x80000000u;
}

STAMPQRX_EXPORT uint32_t EXTTEXTOUT(void* dest, int16_t x, int16_t y, const RECT* clip,
                                    const char* str, int16_t count, const PhysFont* font,
                                    const DRAWMODE* drawMode, const void* textXform,
                                    const int16_t* charWidths, const RECT* opaqueRect,
                                    uint16_t options) {
    if (!dest) return kClippedAway;
    if (!IsDevice(dest))
        return DMEXTTEXTOUT(static_cast<BITMAP*>(dest), x, y, clip, str, count, font, drawMode,
                            textXform, charWidths, opaqueRect, options);
    auto* pdev = static_cast<PDEVICE*>(dest);
    PointToBand(pdev, &x, &y);

    // The host's rectangles are used for every band: work on copies.
    RECT clipCopy, opaqueCopy;
    const RECT* bandClip = nullptr;
    const RECT* bandOpaque = nullptr;
    if (clip) {
        clipCopy = *clip;
        // An all-zero clip rectangle means no clipping but the band's.
        if (!clipCopy.left && !clipCopy.top && !clipCopy.right && !clipCopy.bottom)
            clipCopy = pdev->bandRect;
        if (!ClipRectToBand(pdev, &clipCopy)) return kClippedAway;
        bandClip = &clipCopy;
    }
    if (opaqueRect) {
        opaqueCopy = *opaqueRect;
        if (!ClipRectToBand(pdev, &opaqueCopy)) return kClippedAway;
        bandOpaque = &opaqueCopy;
    }
    BITMAP* band = BandTarget(pdev);
    if (!band) return kClippedAway;
    return DMEXTTEXTOUT(band, x, y, bandClip, str, count, font, drawMode, textXform, charWidths,
                        bandOpaque, options);
}

STAMPQRX_EXPORT uint32_t STRBLT(void* dest, int16_t x, int16_t y, const RECT* clip, const char* str,
                                int16_t count, const PhysFont* font, const DRAWMODE* drawMode,
                                const void* textXform) {
    return EXTTEXTOUT(dest, x, y, clip, str, count, font, drawMode, textXform, nullptr, nullptr, 0);
}

// The host enumerates its own fonts; the device has none.
STAMPQRX_EXPORT int16_t ENUMDFONTS(void* dest, const char* faceName, EnumFontsCallback callback,
                                   void* clientData) {
    DMENUMDFONTS(dest, faceName, callback, clientData);
    return -1;
}

// Measures nothing: the buffer is left as it is.
STAMPQRX_EXPORT int16_t GETCHARWIDTH(void* dest, int16_t* widths, uint16_t first, uint16_t last,
                                     const PhysFont* font, const DRAWMODE* drawMode,
                                     const void* fontXform) {
    return 1;
}
