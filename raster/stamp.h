// Stamp processing: each monochrome band row becomes laser power values in the row ring: 0 under
// the drawing, the raster power for the background, and a sloped shoulder (after a widening kept at
// 0) around every drawn shape.
#pragma once
#include <cstdint>

struct PDEVICE;

// Edge flags of a black pixel: which of its neighbours are white.
enum EdgeFlags : uint16_t {
    kEdgeLeft = 1,
    kEdgeTop = 2,
    kEdgeRight = 4,
    kEdgeBottom = 8,
};

// Brings the shoulder width (ShoulderRadius, before widening) and StampBits into 0..72 together, so
// that their sum fits the ramp, the table and the ring, and sets the ring row count to twice the
// sum. Settings that escaped validation would otherwise overrun the fixed tables.
void LimitShoulders(PDEVICE* pdev);

// STARTDOC: allocates the ring slots (band width bytes each, filled with the raster power) and
// PrevRow (white), after freeing any left from an earlier document on this record. A slot whose
// allocation fails keeps handle and address 0 (see StampBuffersReady).
void AllocStampBuffers(PDEVICE* pdev);
// Unlocks and frees the ring slots and PrevRow.
void ReleaseStampBuffers(PDEVICE* pdev);

// STARTDOC: builds ShoulderRamp and ShoulderTable and widens ShoulderRadius by StampBits.
void BuildShoulders(PDEVICE* pdev);

// The ring row of page row `row`, or null when that slot has no memory.
uint8_t* RingRow(PDEVICE* pdev, int32_t row);

// True when every ring slot and PrevRow have memory and the ring is as deep as the shoulders need.
bool StampBuffersReady(const PDEVICE* pdev);

// Classifies one band row (page row y) and spreads its edges into the ring; `below` is the next
// band row or null. Afterwards the band row is white and PrevRow holds its pixels. Needs
// StampBuffersReady.
void ClassifyRow(PDEVICE* pdev, uint8_t* row, int32_t y, const uint8_t* below);

void SpreadUp(PDEVICE* pdev, int32_t y, int32_t x);
void SpreadDown(PDEVICE* pdev, int32_t y, int32_t x);
void SpreadLeft(PDEVICE* pdev, int32_t y, int32_t x, uint16_t flags);
void SpreadRight(PDEVICE* pdev, int32_t y, int32_t x, uint16_t flags);
