// The page geometry and the resolution conversions that ENABLE, the band and the job stream share.
#include <cmath>

#include "driver/enable.h"
#include "settings/devmode.h"
#include "settings/settings_record.h"

// Accepts a horizontal resolution or one of the negative Windows quality codes. Each x it yields
// maps to itself again, so a converted value may be passed back in. Unlisted codes, 0 included,
// come back unchanged for both axes, and the caller must reject unusable ones. Either output may
// be null.
void ResolutionPair(int16_t code, int16_t* xDpi, int16_t* yDpi) {
    int16_t x = code, y = code;
    switch (code) {
        case 149:
        case -1:
        case -2:
            x = 149, y = 150;
            break;
        case 298:
            x = 298, y = 301;
            break;
        case 398:
        case -3:
            x = 398, y = 401;
            break;
        case 597:
            x = 597, y = 602;
            break;
        case 1194:
        case -4:
            x = 1194, y = 1203;
            break;
        default:
            break;
    }
    if (xDpi) *xDpi = x;
    if (yDpi) *yDpi = y;
}

// Turns the true horizontal resolution into the round figure written to the job stream, so 597
// gives 600. Its cases must stay in step with ResolutionPair.
int16_t NominalResolution(int16_t code) {
    switch (code) {
        case 149:
        case -1:
        case -2:
            return 150;
        case 298:
            return 300;
        case 398:
        case -3:
            return 400;
        case 597:
            return 600;
        case 1194:
        case -4:
            return 1200;
        default:
            return code;
    }
}

int32_t RoundHalfUp(double v) {
    double r = std::trunc(v + 0.5);
    // NaN fails both comparisons below, and converting it to an integer would be undefined.
    if (std::isnan(r)) return 0;
    if (r >= 2147483647.0) return 2147483647;
    if (r <= -2147483648.0) return int32_t(-2147483647 - 1);
    return int32_t(r);
}

// A twentieth of an inch in device pixels: 602 dpi gives 30.1, hence 30.
int32_t MaxPenWidth(int32_t yDpi) {
    return RoundHalfUp(0.05 * double(yDpi));
}

// A listed paper code wins over the piece size in the record. The chosen size is written back to
// the record even when the function then returns false; the page is filled only on success.
bool BuildPageGeometry(DEVMODE* dm, PageGeometry* page) {
    int16_t width, height;
    if (dm->dmPaperSize >= 1 && dm->dmPaperSize <= kPaperCount) {
        width = PaperTable[dm->dmPaperSize - 1].x;
        height = PaperTable[dm->dmPaperSize - 1].y;
    } else if (dm->dmPaperWidth > 0 && dm->dmPaperLength > 0) {
        width = dm->dmPaperWidth;
        height = dm->dmPaperLength;
    } else {
        // No paper and no usable piece: the default piece, in the record and on the page alike.
        width = kDefaultPieceWidth;
        height = kDefaultPieceHeight;
    }
    dm->dmPaperWidth = width;
    dm->dmPaperLength = height;

    int16_t x, y;
    ResolutionPair(dm->dmPrintQuality, &x, &y);
    if (x <= 0 || y <= 0) return false;
    dm->dmPrintQuality = x;
    dm->dmYResolution = y;

    // Sizes are tenths of a millimetre, 254 to the inch, and fractions are dropped: 200 at 149 dpi
    // is 29800 / 254, or 117 pixels.
    uint32_t pixelWidth = uint32_t(width) * uint32_t(x) / 254;
    uint32_t pixelHeight = uint32_t(height) * uint32_t(y) / 254;
    // Keeps the casts to int16_t below lossless.
    if (pixelWidth < 1 || pixelWidth > 32767 || pixelHeight < 1 || pixelHeight > 32767)
        return false;
    *page = PageGeometry{width, height, int16_t(pixelWidth), int16_t(pixelHeight), x, y};
    return true;
}
