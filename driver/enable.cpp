/*
 * Answers the host's two enabling calls and releases what a device record owns. ENABLE merges the
 * settings and builds the page geometry for both calls, then either describes the device in a
 * GDIINFO or initialises the PDEVICE. InitDevice copies the settings in, derives the band and
 * shoulder sizes and allocates the band; DISABLE gives back that memory and the blocks that later
 * calls attached to the record.
 */
#include "driver/enable.h"

#include <cmath>
#include <cstring>

#include "driver/band.h"
#include "driver/entry_points.h"
#include "driver/gdiinfo.h"
#include "driver/pdevice.h"
#include "host/memory.h"
#include "host/profile.h"
#include "host/system.h"
#include "raster/distance.h"
#include "settings/devmode.h"
#include "settings/settings_record.h"
#include "vector/store.h"

static_assert(sizeof(PDEVICE) <= 0xFFFF, "dpDEVICEsize is 16 bits");
// Entry points receive a device record or a memory bitmap through the same pointer; a bitmap
// starts with a 0 word, so the first word must tell them apart.
static_assert(offsetof(PDEVICE, signature) == 0, "the signature is the first word");

namespace {

struct Aspect {
    int16_t code;
    int16_t x, y, xy;
};
// dpAspectXY is the rounded hypotenuse; at 1194 the values are a tenth of the resolution pair.
constexpr Aspect kAspects[] = {
    {149, 149, 150, 211}, {-1, 149, 150, 211},   {-2, 149, 150, 211},
    {298, 298, 301, 424}, {398, 398, 401, 565},  {-3, 398, 401, 565},
    {597, 597, 602, 848}, {1194, 119, 120, 169}, {-4, 119, 120, 169},
};
constexpr Aspect kOtherAspect{0, 298, 301, 424};

const Aspect& AspectOf(int16_t code) {
    for (const Aspect& a : kAspects)
        if (a.code == code) return a;
    return kOtherAspect;
}

// A host of version 3.1 or later realizes pens up to the device's widest.
bool IsLaterHost() {
    // The major version is in the low byte. Version 3.1 reports minor 10 and passes the test; 3.0
    // does not.
    uint16_t v = GetVersion();
    uint8_t major = uint8_t(v & 0xFF), minor = uint8_t(v >> 8);
    return major > 3 || minor > 1;
}

void FillGdiInfo(GDIINFO* gi, const DEVMODE& dm, const PageGeometry& page) {
    std::memset(gi, 0, sizeof *gi);
    int16_t x, y;
    ResolutionPair(dm.dmPrintQuality, &x, &y);
    const Aspect& aspect = AspectOf(dm.dmPrintQuality);
    int16_t jobType = dm.JobType;

    gi->dpVersion = 0x030A;
    gi->dpTechnology = jobType == 0 ? DT_RASPRINTER : DT_PLOTTER;
    gi->dpHorzSize = int16_t(page.paperWidth / 10);
    gi->dpVertSize = int16_t(page.paperHeight / 10);
    gi->dpHorzRes = page.pixelWidth;
    gi->dpVertRes = page.pixelHeight;
    gi->dpBitsPixel = 1;
    gi->dpPlanes = 1;
    gi->dpNumBrushes = 17;
    gi->dpNumPens = int16_t(IsLaterHost() ? 10 * MaxPenWidth(y) : 10);
    gi->dpNumFonts = 0;
    gi->dpNumColors = 2;
    gi->dpDEVICEsize = uint16_t(sizeof(PDEVICE));
    gi->dpCurves = CC_CIRCLES | CC_ELLIPSES | CC_WIDE | CC_STYLED | CC_WIDESTYLED;
    gi->dpLines = jobType == 0 ? 0 : LC_POLYLINE | LC_WIDE | LC_STYLED | LC_WIDESTYLED;
    if (jobType == 0)
        gi->dpPolygonals = PC_POLYGON | PC_SCANLINE;
    else if (jobType == 1)
        gi->dpPolygonals = PC_RECTANGLE | PC_WIDE | PC_STYLED | PC_WIDESTYLED;
    else
        gi->dpPolygonals =
            PC_POLYGON | PC_RECTANGLE | PC_SCANLINE | PC_WIDE | PC_STYLED | PC_WIDESTYLED;
    gi->dpText = 0;
    gi->dpClip = CP_RECTANGLE;
    gi->dpRaster = RC_BITBLT | RC_BANDING | RC_SCALING | RC_BITMAP64 | RC_GDI20_OUTPUT |
                   RC_DIBTODEV | RC_STRETCHDIB;
    gi->dpAspectX = aspect.x;
    gi->dpAspectY = aspect.y;
    gi->dpAspectXY = aspect.xy;
    gi->dpStyleLen = int16_t(2 * aspect.xy);
    // Each window extent below is one inch in the units of its mapping mode (254 tenths of a
    // millimetre, 1440 twips), so one viewport, an inch in pixels, serves them all. Its y is
    // negative because these modes count upwards while device rows count downwards.
    POINT vpt{x, int16_t(-y)};
    gi->dpMLoWin = POINT{254, 254};
    gi->dpMLoVpt = vpt;
    gi->dpMHiWin = POINT{2540, 2540};
    gi->dpMHiVpt = vpt;
    gi->dpELoWin = POINT{100, 100};
    gi->dpELoVpt = vpt;
    gi->dpEHiWin = POINT{1000, 1000};
    gi->dpEHiVpt = vpt;
    gi->dpTwpWin = POINT{1440, 1440};
    gi->dpTwpVpt = vpt;
    gi->dpLogPixelsX = x;
    gi->dpLogPixelsY = y;
    gi->dpDCManage = 1;
    gi->dpCaps1 = 2;
}

// The zero fill and the limit of 31 characters keep the name terminated: a longer one is cut, a
// null one becomes empty.
void CopyName(char (&dst)[32], const char* src) {
    std::memset(dst, 0, sizeof dst);
    if (src) std::strncpy(dst, src, sizeof dst - 1);
}

int16_t Clamp16(int32_t v, int32_t lo, int32_t hi) {
    return int16_t(v < lo ? lo : v > hi ? hi : v);
}

void InitDevice(PDEVICE* pdev, const DEVMODE& dm, const PageGeometry& page, const char* device,
                const char* port) {
    // This wipes handles without freeing them, so a record that still owns memory must go through
    // DISABLE first.
    std::memset(pdev, 0, sizeof *pdev);
    pdev->signature = kDeviceSignature;
    pdev->paperWidth = page.paperWidth;
    pdev->paperHeight = page.paperHeight;
    pdev->pixelWidth = page.pixelWidth;
    pdev->pixelHeight = page.pixelHeight;
    pdev->xDpi = page.xDpi;
    pdev->yDpi = page.yDpi;

    pdev->rasterPower = dm.RasterPower;
    pdev->rasterSpeed = dm.RasterSpeed;
    pdev->vectorPower = dm.VectorPower;
    pdev->vectorSpeed = dm.VectorSpeed;
    pdev->jobType = dm.JobType;
    pdev->stamp.stampShoulders = dm.StampShoulders;
    pdev->stamp.stampMode = dm.StampMode;
    pdev->stamp.stampEdges = dm.StampEdges;
    pdev->stream.compression = dm.Compression;
    pdev->vectorRate = dm.VectorRate;
    pdev->autoRate = dm.AutoRate;
    pdev->autoFocus = dm.AutoFocus;

    pdev->bandHeight = BandHeight(RowBytes(page.pixelWidth), page.pixelHeight);
    InitVectorStore(pdev);
    SetupBandBitmap(pdev, &page, pdev->bandHeight);
    CopyName(pdev->portName, port);
    CopyName(pdev->deviceName, device);

    // The widening and the shoulder together must fit the 72-pixel shoulder tables and the
    // 144-row ring; neither field is range-checked in the settings record.
    pdev->stamp.stampBits = Clamp16(dm.StampBits, 0, kMaxShoulderRadius);
    // Thousandths of an inch become pixels: 20 at 597 dpi is 11.94, rounded to 12.
    int32_t shoulder = RoundHalfUp(double(dm.StampShoulders) * 0.001 * double(page.xDpi));
    pdev->stamp.shoulderRadius = Clamp16(shoulder, 0, kMaxShoulderRadius - pdev->stamp.stampBits);
    // The radius excludes the widening here, but the ring has room for both: radius 12 and
    // widening 3 give 30 rows. BuildShoulders adds the widening later, and UndoWidening in
    // driver/control.cpp compares the two fields to tell whether it has.
    pdev->stamp.ringCount = uint32_t(2 * (pdev->stamp.shoulderRadius + pdev->stamp.stampBits));

    pdev->vectors.fenceBuilt = 0;
    pdev->stream.fenced = uint16_t(GetProfileInt("Rubber", "Fenced", 1));
    // Needs the header and bandBytes from SetupBandBitmap. A failure does not fail ENABLE: the
    // handle stays 0, and a later AllocBand call can try again.
    AllocBand(pdev);
}

// A non-null address means that the block is locked. A repeat call does nothing, provided the
// caller has also nulled its pointer.
void FreeBlock(uint16_t* handle, void* address) {
    if (address) GlobalUnlock(*handle);
    if (*handle) GlobalFree(*handle);
    *handle = 0;
}

}  // namespace

int16_t ENABLE(void* dest, uint16_t style, const char* device, const char* port,
               const DEVMODE* init) {
    if (!dest) return 0;
    DEVMODE dm;
    std::memset(&dm, 0, sizeof dm);
    if (EXTDEVICEMODE(0, 0, &dm, device, port, init, nullptr, DM_COPY | DM_MODIFY) < 0) return 0;
    PageGeometry page;
    if (!BuildPageGeometry(&dm, &page)) return 0;
    // The host asks for the GDIINFO first, to learn dpDEVICEsize, and then calls again with a
    // record of that size.
    if (style & kInquireInfo) {
        FillGdiInfo(static_cast<GDIINFO*>(dest), dm, page);
        return kGdiInfoSize;
    }
    InitDevice(static_cast<PDEVICE*>(dest), dm, page, device, port);
    return 1;
}

void DISABLE(PDEVICE* pdev) {
    if (!IsDevice(pdev)) return;
    if (pdev->bandHandle) {
        FreeBlock(&pdev->bandHandle, pdev->band.bmBits);
        pdev->band.bmBits = nullptr;
    }
    ReleaseVectorStore(pdev);  // point blocks, paths, queued segments and the fence table
    // Slot 0 is visited even when the ring count is 0, and the cap keeps the loop inside the
    // arrays. Slots holding 0 are passed over by FreeBlock.
    uint32_t slots = pdev->stamp.ringCount == 0 ? 1 : pdev->stamp.ringCount;
    if (slots > uint32_t(kMaxRingRows)) slots = kMaxRingRows;
    for (uint32_t i = 0; i < slots; ++i) {
        FreeBlock(&pdev->stamp.ringHandles[i], pdev->stamp.ringRows[i]);
        pdev->stamp.ringRows[i] = nullptr;
    }
    FreeBlock(&pdev->stamp.prevRowHandle, pdev->stamp.prevRow);
    pdev->stamp.prevRow = nullptr;
    ReleaseStampWork(pdev);
    // ENDDOC frees the scratch points; a document that never got there still holds them.
    FreeBlock(&pdev->vectors.scratchHandle, pdev->vectors.scratchPoints);
    pdev->vectors.scratchPoints = nullptr;
    pdev->vectors.scratchCapacity = 0;
}

// Device memory belongs to each record and is released by DISABLE, so unloading does no work here.
int16_t WEP(int16_t exitCode) {
    return 1;
}
