#include "driver/control.h"

#include <cstring>

#include "driver/entry_points.h"
#include "driver/jobstream.h"
#include "driver/pdevice.h"
#include "host/spool.h"
#include "host/system.h"
#include "raster/distance.h"
#include "raster/output.h"
#include "raster/stamp.h"
#include "vector/capture.h"
#include "vector/hpgl.h"
#include "vector/order.h"

namespace {

constexpr int16_t kSupported[] = {NEWFRAME,
                                  ABORTDOC,
                                  NEXTBAND,
                                  QUERYESCSUPPORT,
                                  SETABORTPROC,
                                  STARTDOC,
                                  ENDDOC,
                                  GETPHYSPAGESIZE,
                                  GETPRINTINGOFFSET,
                                  GETSCALINGFACTOR,
                                  SETLINECAP,
                                  SETLINEJOIN,
                                  BANDINFO,
                                  GETVECTORPENSIZE,
                                  GETVECTORBRUSHSIZE,
                                  EXT_DEVICE_CAPS,
                                  SET_BACKGROUND_COLOR};

void PutPoint(void* out, int16_t x, int16_t y) {
    POINT p{x, y};
    std::memcpy(out, &p, sizeof p);
}

int16_t NextBand(PDEVICE* pdev, void* in, void* out) {
    if (!pdev->vectors.fenceBuilt) BuildFence(pdev);
    if (pdev->bandCount) OutputBand(pdev);

    const int32_t top = pdev->nextBandTop;
    const int32_t height = pdev->pixelHeight;
    // A negative position marks a page that ended at the largest 16-bit row (see below).
    const bool exhausted = height < top || top < 0;
    RECT band{0, 0, 0, 0};
    if (!exhausted) {
        int32_t bottom = top + pdev->bandHeight;
        if (bottom > height) bottom = height;
        band = RECT{0, int16_t(top), pdev->pixelWidth, int16_t(bottom)};
    }
    pdev->bandRect = band;
    if (out)
        std::memcpy(out, &band, sizeof band);
    else if (exhausted)
        return 0;
    if (in) PutPoint(in, 0, 0);  // no band scaling

    ++pdev->bandCount;
    // Once past the page the position stays put, so that it can never wrap round into the page.
    // A page of 32767 rows cannot be passed within 16 bits: after its empty last band the position
    // becomes -1, which counts as past the page.
    if (!exhausted) {
        int32_t next = top + pdev->bandHeight;
        pdev->nextBandTop = int16_t(next <= 0x7FFF ? next : (top >= height ? -1 : 0x7FFF));
    }
    return 1;
}

// A second document on the same record starts again from the shoulder width of ENABLE: the ring
// is twice the widened radius only once BuildShoulders has added the widening.
void UndoWidening(PDEVICE* pdev) {
    if (pdev->stamp.stampBits > 0 &&
        pdev->stamp.ringCount == uint32_t(2 * pdev->stamp.shoulderRadius))
        pdev->stamp.shoulderRadius = int16_t(pdev->stamp.shoulderRadius - pdev->stamp.stampBits);
}

int16_t StartDoc(PDEVICE* pdev, const char* document) {
    // One document at a time: a second STARTDOC before ENDDOC would orphan the open job.
    if (pdev->job) return SP_ERROR;
    const char* name = document ? document : kDefaultDocumentName;
    uint16_t job = OpenJob(pdev->portName, name, pdev->hdc);
    if (!job) return SP_ERROR;
    pdev->job = job;
    StartSpoolPage(job);
    WriteJobHeader(pdev, name);
    WriteRasterSetup(pdev);

    UndoWidening(pdev);
    LimitShoulders(pdev);
    AllocStampBuffers(pdev);
    BuildShoulders(pdev);
    ChooseStampProcessor(pdev);
    pdev->stream.processedRows = 0;

    // Rows cannot be processed without every ring slot and PrevRow: rather than an engraving with
    // its raster silently missing, the job fails and leaves nothing behind.
    if (pdev->jobType != 1 && !StampBuffersReady(pdev)) {
        DeleteJob(job, 0);
        pdev->job = 0;
        ReleaseStampBuffers(pdev);
        return SP_ERROR;
    }
    return 1;
}

int16_t EndDoc(PDEVICE* pdev) {
    if (!pdev->job) {
        ReleaseScratchPoints(pdev);
        return SP_ERROR;
    }
    FlushRows(pdev);
    ReleaseScratchPoints(pdev);
    WriteVectorSetup(pdev);
    FlushVerticals(pdev);
    WriteCuts(pdev);
    WriteJobTrailer(pdev);
    EndSpoolPage(pdev->job);
    int16_t closed = CloseJob(pdev->job);
    pdev->job = 0;  // closed: ABORTDOC or another ENDDOC must not reach it again
    return closed < 0 ? SP_ERROR : int16_t(1);
}

}  // namespace

bool EscapeSupported(int16_t escape) {
    for (int16_t e : kSupported)
        if (e == escape) return true;
    return false;
}

int16_t CONTROL(PDEVICE* dest, int16_t function, void* in, void* out) {
    // A memory bitmap (or nothing) in place of the device record: only the escapes that need no
    // device state answer.
    PDEVICE* pdev = IsDevice(dest) ? dest : nullptr;
    switch (function) {
        case NEWFRAME:
            if (!pdev) return 0;
            if (pdev->job) {
                EndSpoolPage(pdev->job);
                StartSpoolPage(pdev->job);
            }
            return 1;
        case ABORTDOC:
            AbortJob(pdev);
            return 0;
        case NEXTBAND:
            return pdev ? NextBand(pdev, in, out) : 1;
        case QUERYESCSUPPORT: {
            if (!in) return 0;
            int16_t escape;
            std::memcpy(&escape, in, sizeof escape);
            return EscapeSupported(escape) ? 1 : 0;
        }
        case SETABORTPROC:
            if (!pdev) return 0;
            if (in) std::memcpy(&pdev->hdc, in, sizeof pdev->hdc);
            return 1;
        case STARTDOC:
            return pdev ? StartDoc(pdev, static_cast<const char*>(in)) : int16_t(0);
        case ENDDOC:
            return pdev ? EndDoc(pdev) : int16_t(0);
        case GETPHYSPAGESIZE:
            if (!pdev || !out) return 0;
            PutPoint(out, pdev->pixelWidth, pdev->pixelHeight);
            return 4;
        case GETPRINTINGOFFSET:
        case GETSCALINGFACTOR:
            if (!out) return 0;
            PutPoint(out, 0, 0);
            return 4;
        case BANDINFO:
            if (out) {
                const uint16_t flags[2] = {1,
                                           1};  // graphics and text; the rectangle stays as given
                std::memcpy(out, flags, sizeof flags);
            }
            return 1;
        case GETVECTORPENSIZE:
            if (!out) return 0;
            PutPoint(out, 1, 1);
            return 1;
        case GETVECTORBRUSHSIZE: {
            if ((GetVersion() >> 8) == 95 && in && out) {
                uint16_t words[2];
                std::memcpy(words, in, sizeof words);
                if (words[1] == 0) PutPoint(out, 0, 1);
            }
            return 0;
        }
        case SETLINECAP:
        case SETLINEJOIN:
        case EXT_DEVICE_CAPS:
        case SET_BACKGROUND_COLOR:
            return 1;
        default:
            return 0;
    }
}
