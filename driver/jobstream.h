// The job stream: every piece of a job is formatted with the host's wsprintf and handed to the
// spooler in one write of its exact length.
#pragma once
#include <cstdint>

struct PDEVICE;

// Formats one piece (at most 1023 bytes) and writes it in one spool write.
void JobPrintf(PDEVICE* pdev, const char* format, ...);
// Writes bytes as they are, in one spool write per 65 535 bytes.
void JobWrite(PDEVICE* pdev, const void* bytes, uint32_t count);

int16_t WriteJobHeader(PDEVICE* pdev, const char* document);
void WriteRasterSetup(PDEVICE* pdev);
void WriteJobTrailer(PDEVICE* pdev);
// Deletes the spool job, if one is open, so that nothing of it is left (ABORTDOC).
void AbortJob(PDEVICE* pdev);
