// Where a drawing entry point draws: the band bitmap of the device, or the host's memory bitmap.
#pragma once
#include "driver/pdevice.h"
#include "host/bitmap.h"

// The band bitmap, or null while the band memory could not be had.
inline BITMAP* BandTarget(PDEVICE* pdev) {
    return pdev->band.bmBits ? &pdev->band : nullptr;
}
