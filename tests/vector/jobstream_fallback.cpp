// Until the job stream is in the library: weak writers with the same contract, overridden by it.
#include <cstdarg>

#include "driver/jobstream.h"
#include "driver/pdevice.h"
#include "host/spool.h"
#include "host/system.h"

__attribute__((weak)) void JobPrintf(PDEVICE* pdev, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = wvsprintf(text, format, args);
    va_end(args);
    WriteSpool(pdev->job, text, uint16_t(n));
}

__attribute__((weak)) void JobWrite(PDEVICE* pdev, const void* bytes, uint32_t count) {
    WriteSpool(pdev->job, bytes, uint16_t(count));
}
