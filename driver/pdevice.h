// The device record: everything the driver keeps for one device context. The host allocates it with
// the size ENABLE reports and passes it to every entry point; ENABLE clears and fills it.
#pragma once
#include <cstddef>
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

// Dither patterns of realized solid brushes (render/brush.cpp).
struct BrushCacheState {
    uint32_t brushMask;
    BrushCacheEntry brushCache[kBrushCacheEntries];
};

// Captured outlines, their store and the fence (vector/).
struct VectorState {
    // Scratch point buffer of the vector capture
    uint16_t scratchCapacity;
    uint16_t scratchHandle;
    POINT* scratchPoints;

    uint16_t penDown;  // pen-lowered flag of the HP-GL/2 writer

    VectorStore store;

    uint16_t fenceBuilt;
    uint16_t fenceHandle;
    FenceTable* fenceTable;
};

// Stamp processing: the shoulder settings, the power-row ring and the shoulder tables (raster/).
struct StampState {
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

    // The distance processor of this document, or null when the reference processes the rows.
    StampWork* distance;
};

// What the raster rows of the job stream need: the fence option, the row last sent, the transfer
// mode and the rows processed so far (raster/rows.cpp).
struct JobStreamState {
    uint16_t fenced;
    int32_t outputRow;
    int16_t compression;
    // Page rows processed by the band output of this document; 0 again once FlushRows has sent the
    // last of them.
    int32_t processedRows;
};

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

    // Copied from EngraveSettings at ENABLE
    int16_t autoRate;
    int16_t vectorRate;
    int16_t autoFocus;

    BITMAP band;  // header of the band bitmap
    uint16_t bandHandle;

    // The state of each module, in a group of its own.
    BrushCacheState brushes;
    VectorState vectors;
    StampState stamp;
    JobStreamState stream;
};

// The start of the record, which the host and every module read, keeps its bytes.
static_assert(offsetof(PDEVICE, signature) == 0);
static_assert(offsetof(PDEVICE, paperWidth) == 2);
static_assert(offsetof(PDEVICE, pixelWidth) == 6);
static_assert(offsetof(PDEVICE, xDpi) == 10);
static_assert(offsetof(PDEVICE, yDpi) == 12);
static_assert(offsetof(PDEVICE, hdc) == 14);
static_assert(offsetof(PDEVICE, bandRect) == 16);
static_assert(offsetof(PDEVICE, bandCount) == 24);
static_assert(offsetof(PDEVICE, nextBandTop) == 26);
static_assert(offsetof(PDEVICE, bandWidth) == 28);
static_assert(offsetof(PDEVICE, job) == 30);
static_assert(offsetof(PDEVICE, bandHeight) == 32);
static_assert(offsetof(PDEVICE, bandBytes) == 36);
static_assert(offsetof(PDEVICE, rowBytes) == 40);
static_assert(offsetof(PDEVICE, rasterPower) == 44);
static_assert(offsetof(PDEVICE, jobType) == 52);
static_assert(offsetof(PDEVICE, deviceName) == 54);
static_assert(offsetof(PDEVICE, portName) == 86);

// Entry points receive either a device record or a host memory bitmap; the first word tells which.
inline bool IsDevice(const void* dest) {
    return dest && *static_cast<const uint16_t*>(dest) == kDeviceSignature;
}
