#include "driver/jobstream.h"

#include <cstdarg>
#include <cstring>

#include "driver/band.h"
#include "driver/enable.h"
#include "driver/pdevice.h"
#include "host/spool.h"
#include "host/system.h"

namespace {

constexpr int kPieceBuffer = 1024;  // the formatter's limit, NUL included
constexpr char kUel[] = "\x1b%-12345X";
constexpr char kReset[] =
    "\x1b"
    "E";
constexpr char kEnterPcl[] = "@PJL ENTER LANGUAGE=PCL \r\n";
constexpr char kEoj[] = "@PJL EOJ \r\n ";  // the blank after the line end is part of the trailer
constexpr char kJobLine[] = "@PJL JOB NAME=%s \r\n";
// Longest name that still leaves the JOB line its line end inside the formatter's buffer.
constexpr size_t kMaxJobName = kPieceBuffer - 1 - (sizeof(kJobLine) - 1 - 2);

// Fixed texts contain '%' and go out as they are.
void WriteFixed(PDEVICE* pdev, const char* text, uint32_t count) {
    JobWrite(pdev, text, count);
}

}  // namespace

void JobPrintf(PDEVICE* pdev, const char* format, ...) {
    char piece[kPieceBuffer];
    va_list args;
    va_start(args, format);
    int length = wvsprintf(piece, format, args);
    va_end(args);
    if (length > 0) JobWrite(pdev, piece, uint32_t(length));
}

void JobWrite(PDEVICE* pdev, const void* bytes, uint32_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        uint16_t chunk = count > 0xFFFF ? 0xFFFF : uint16_t(count);
        WriteSpool(pdev->job, p, chunk);
        p += chunk;
        count -= chunk;
    }
}

int16_t WriteJobHeader(PDEVICE* pdev, const char* document) {
    // Control bytes would break the PJL line; the name is also cut so the line keeps its end.
    char name[kMaxJobName + 1];
    size_t n = 0;
    for (const char* s = document ? document : "Lumivane"; *s && n < kMaxJobName; ++s)
        if (static_cast<unsigned char>(*s) >= 0x20) name[n++] = *s;
    name[n] = '\0';

    WriteFixed(pdev, kUel, 9);
    JobPrintf(pdev, kJobLine, name);
    WriteFixed(pdev, kReset, 2);
    WriteFixed(pdev, kEnterPcl, 26);
    JobPrintf(pdev, "\x1b&y%01dA", pdev->autoFocus ? 1 : 0);
    WriteFixed(pdev, "\x1b&l0U", 5);
    WriteFixed(pdev, "\x1b&l0Z", 5);
    JobPrintf(pdev, "\x1b&u%dD", NominalResolution(pdev->xDpi));
    return 1;
}

void WriteRasterSetup(PDEVICE* pdev) {
    int16_t nominal = NominalResolution(pdev->xDpi);
    JobPrintf(pdev, "\x1b*p%dX\x1b*p%dY", 0, 0);
    JobPrintf(pdev, "\x1b*t%dR\x1b*r0F", nominal);
    if (pdev->jobType == 1) return;  // vector only: no raster graphics at all
    JobPrintf(pdev, "\x1b&y%03dP\x1b&z%03dS", pdev->rasterPower,
              pdev->rasterSpeed ? pdev->rasterSpeed : 25);
    JobPrintf(pdev, "\x1b*r%dT\x1b*r%dS", pdev->pixelHeight, pdev->pixelWidth);
    WriteFixed(pdev, "\x1b*r1A", 5);
    JobPrintf(pdev, "\x1b*b%dM", pdev->stream.compression);
    AllocBand(pdev);
}

void WriteJobTrailer(PDEVICE* pdev) {
    WriteFixed(pdev, kReset, 2);
    WriteFixed(pdev, kUel, 9);
    WriteFixed(pdev, kEoj, 12);
}

void AbortJob(PDEVICE* pdev) {
    if (pdev && pdev->job) {
        DeleteJob(pdev->job, 0);
        pdev->job = 0;
    }
}
