// The device record: everything the driver keeps for one device context. The host allocates it with
// the size ENABLE reports and passes it to every entry point; ENABLE clears and fills it.
#pragma once
#include <cstdint>

#include "host/bitmap.h"
#include "host/types.h"
#include "vector/store_types.h"

constexpr uint16_t kDeviceSignature = 0x103F;
constexpr int kMaxShoulderRadius = 72;
constexpr int kMaxRingRows = 2 * kMaxShoulderRadius;
constexpr int kBrushCacheEntries = 16;

struct BrushCacheEntry {
    uint16_t inUse;
    uint8_t pattern[32];  // 16 rows of 16 pixels, 1 = white
    const void* key;      // the host's physical brush
};

struct FenceTable;  // built from the fence outline by the vector ordering
struct StampWork;   // the distance processor's buffers (raster/distance.cpp)

struct PDEVICE {
    uint16_t signature;  // kDeviceSignature; a memory bitmap has 0 here

    // Page geometry
    int16_t paperWidth;  // tenths of a millimetre
    int16_t paperHeight;
    int16_t pixelWidth;
    int16_t pixelHeight;
    int16_t xDpi;
    int16_t yDpi;

    uint16_t hdc;  // from SETABORTPROC, 0 until then

    RECT bandRect;
    uint16_t bandCount;
    int16_t nextBandTop;
    int16_t bandWidth;
    uint16_t job;  // spool job handle

    int32_t bandHeight;
    uint32_t bandBytes;
    uint32_t rowBytes;

    // Job settings copied at ENABLE
    int16_t rasterPower;
    int16_t rasterSpeed;
    int16_t vectorPower;
    int16_t vectorSpeed;
    int16_t jobType;

    char deviceName[32];
    char portName[32];

    uint32_t brushMask;
    BrushCacheEntry brushCache[kBrushCacheEntries];

    // Scratch point buffer of the vector capture
    uint16_t scratchCapacity;
    uint16_t scratchHandle;
    POINT* scratchPoints;

    uint16_t penDown;  // pen-lowered flag of the HP-GL/2 writer

    VectorStore store;

    int16_t autoRate;
    int16_t vectorRate;
    int16_t autoFocus;

    BITMAP band;  // header of the band bitmap
    uint16_t bandHandle;

    int16_t stampBits;
    int16_t shoulderRadius;
    int16_t stampShoulders;  // shoulder width in mils, as set
    int16_t stampMode;
    int16_t stampEdges;

    uint16_t ringHandles[kMaxRingRows];
    uint8_t* ringRows[kMaxRingRows];
    uint32_t ringCount;  // 0 means a single row

    uint16_t prevRowHandle;
    uint8_t* prevRow;

    uint8_t shoulderRamp[kMaxShoulderRadius + 1];
    uint8_t shoulderTable[kMaxShoulderRadius][kMaxShoulderRadius];

    uint16_t fenced;

    uint16_t fenceBuilt;
    uint16_t fenceHandle;
    FenceTable* fenceTable;

    int32_t outputRow;

    int16_t compression;

    // Page rows processed by the band output of this document; 0 again once FlushRows has sent the
    // last of them.
    int32_t processedRows;

    // The distance processor of this document, or null when the reference processes the rows.
    StampWork* stampWork;
};

// Entry points receive either a device record or a host memory bitmap; the first word tells which.
inline bool IsDevice(const void* dest) {
    return dest && *static_cast<const uint16_t*>(dest) == kDeviceSignature;
}
