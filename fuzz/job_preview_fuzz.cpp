// The job decoder and the preview over arbitrary bytes: no crash, no overread, bounded time.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/job_decoder.h"
#include "app/preview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace jobfile;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    DecodedJob job;
    JobDecodeError error;
    if (DecodeJob(bytes, job, error)) {
        FormatJobSummary(job);
        // Every kept span holds as many powers as it is long, none above 100.
        for (const DecodedRow& row : job.rows)
            for (const DecodedSpan& span : row.spans) {
                if (span.powers.size() != size_t(span.length)) abort();
                for (uint8_t p : span.powers)
                    if (p > 100) abort();
            }
    } else {
        if (error.offset > size) abort();
        FormatDecodeError(error);
    }
    Preview preview;
    if (BuildPreview(bytes, job, preview, error, 64)) {
        if (preview.width < 1 || preview.height < 1 || preview.width > 64 || preview.height > 64)
            abort();
        if (preview.grey.size() != size_t(preview.width) * size_t(preview.height)) abort();
        PreviewRgb(preview, job);
    }
    return 0;
}
