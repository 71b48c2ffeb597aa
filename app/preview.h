// Pictures of a decoded job: the raster power map in grey with the cut paths over it in colour.
//
// Legend: black is power 0, the raised surface that prints; white is the job's full raster power,
// the background that is burned away; pixels that the job does not engrave count as power 0. Cut
// paths are red.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/job_decoder.h"

namespace jobfile {

struct Preview {
    int32_t job_width = 0;  // the piece in job pixels
    int32_t job_height = 0;
    int32_t step = 1;  // job pixels per preview pixel, in each direction
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> grey;  // width * height, the area-averaged power map
};

// Raster pixels a preview decodes at most: a page of 32768 x 32768 pixels, beyond the largest
// the driver writes.
constexpr uint64_t kPreviewPixelBudget = uint64_t{1} << 30;
// The longest side of a piece that a preview draws, in job pixels.
constexpr int32_t kMaxPreviewSide = 1 << 24;

// Decodes the job and averages its power map down to at most `max_side` pixels on the long side.
// A job past the pixel budget or the longest side fails with JobDecodeError::over_limit.
bool BuildPreview(std::string_view bytes, DecodedJob& job, Preview& preview, JobDecodeError& error,
                  int32_t max_side = 2000);

// The preview in RGB with the cut paths drawn over it.
std::vector<uint8_t> PreviewRgb(const Preview& preview, const DecodedJob& job);

bool WritePreviewPng(const Preview& preview, const DecodedJob& job, const std::string& path,
                     std::string& error);

// The same as SVG: the power map as an embedded picture, the cut paths as exact polylines in job
// pixels, the page at its physical size.
bool WritePreviewSvg(const Preview& preview, const DecodedJob& job, const std::string& path,
                     std::string& error);

}  // namespace jobfile

// The front end: stampqrx preview JOB [-o PNG] [--svg SVG].
int RunPreview(int argc, char** argv);
