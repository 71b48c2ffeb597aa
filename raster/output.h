// Band-to-raster output: the rows of a finished band go through stamp processing, and every row
// that no later row can change any more (R rows back) leaves as a raster row.
#pragma once
#include <cstdint>

struct PDEVICE;

// NEXTBAND after the first: processes the band just drawn and ends its spool page. 1 when
// processed; 0 for a vector-only job, without band memory, or without an open job and its stamp
// buffers.
int16_t OutputBand(PDEVICE* pdev);

// Processes `count` consecutive band rows of one piece of band memory, the first at page row
// `firstRow`, `stride` bytes apart. Answers 1.
int16_t ProcessRows(PDEVICE* pdev, int32_t firstRow, int32_t count, uint8_t* rows, uint32_t stride);

// ENDDOC: emits, in order, the rows processed and not yet emitted.
void FlushRows(PDEVICE* pdev);
