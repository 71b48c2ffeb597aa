// Raster row transfer: a finished power row leaves as a positioned PCL raster row, cut into spans
// at the fence crossings, each span sent raw (Compression 7) or as runs of constant or sloped
// power.
#pragma once
#include <cstdint>

struct PDEVICE;

constexpr int16_t kRawTransfer = 7;
constexpr int kMaxCrossings = 32;  // crossings a row keeps in its list

// Collects the pieces of one row and hands them to the spooler in a few large writes; the byte
// stream is the same as one write per piece.
// With a sink, the bytes go to that memory instead of the spooler (rows encoded side by side and
// sent in order later); `overflow` tells that they did not fit.
struct RowWriter {
    PDEVICE* pdev;
    uint32_t used;
    uint8_t bytes[4096];
    uint8_t* sink = nullptr;
    uint32_t sinkUsed = 0, sinkCapacity = 0;
    bool overflow = false;
};

void RowWriterPut(RowWriter* writer, const void* bytes, uint32_t count);
void RowWriterFlush(RowWriter* writer);

// Emits page row OutputRow from its ring slot: row position, then each span inside the fence
// (or the whole row when not fenced). Writes nothing for a row outside the fence or before it
// exists.
void EmitRow(PDEVICE* pdev);
// The same for page row r with the power row `powers` (band width bytes), into `writer`.
void EmitRowTo(RowWriter* writer, int32_t r, const uint8_t* powers);

// Sends the power bytes start .. end-1 of `powers` as one span in the job's transfer mode.
void EmitSpan(PDEVICE* pdev, const uint8_t* powers, int32_t start, int32_t end);
void EmitSpanTo(RowWriter* writer, const uint8_t* powers, int32_t start, int32_t end);

// The runs of one span: EQUAL, UP or DOWN stretches, each "\x1b*b<n>W" with one value byte, or two
// (the first with bit 7 set) for a slope. Never reads outside start .. end-1; an empty span sends
// nothing.
void EncodeRuns(RowWriter* writer, const uint8_t* powers, int32_t start, int32_t end);
