// A decoder of our own for the engraver's job files: the PJL frame, the PCL raster set-up and rows
// in both transfer modes, the device's own escapes, and the HP-GL/2 cut section. It accepts only
// what the format allows and rejects anything else with the byte offset of the fault.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// In a namespace of its own: the tests' support code has a smaller decoder with the same names.
namespace jobfile {

struct JobPoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const JobPoint&, const JobPoint&) = default;
};

struct DecodedSpan {
    int32_t x = 0;
    int32_t length = 0;           // pixels
    std::vector<uint8_t> powers;  // one per pixel, unless DecodeOptions::keep_powers is off
};

struct DecodedRow {
    int32_t y = 0;
    size_t offset = 0;  // of the row position in the file
    std::vector<DecodedSpan> spans;
};

struct CutPath {
    std::vector<JobPoint> points;  // device pixels, the first one where the pen went down
    double length = 0;             // pixels
};

// Settings as the job announced them; absent when the job does not say.
struct JobSettings {
    std::optional<int> auto_focus;              // ESC&y#A
    std::optional<int> raster_power;            // ESC&y#P
    std::optional<int> raster_speed;            // ESC&z#S
    std::optional<int> vector_rate;             // ESC&y#R, 999 for automatic
    std::optional<int> unit_of_measure;         // ESC&u#D, dots per inch
    std::optional<int> raster_resolution;       // ESC*t#R
    std::optional<int> presentation;            // ESC*r#F
    std::optional<int> raster_height;           // ESC*r#T
    std::optional<int> raster_width;            // ESC*r#S
    std::optional<int> compression;             // ESC*b#M: 7 raw bytes, anything else run encoding
    std::optional<int> left_offset;             // ESC&l#U
    std::optional<int> top_offset;              // ESC&l#Z
    std::optional<int> vector_power;            // YP, the last one given
    std::optional<int> vector_speed;            // ZS, the last one given
    std::optional<int> pen;                     // SP
    std::optional<std::vector<int32_t>> frame;  // IP: P1 and P2
};

struct DecodedJob {
    std::string job_name;
    std::string language;  // of ENTER LANGUAGE
    JobSettings settings;
    bool raster_started = false;   // ESC*r#A
    bool raster_ended = false;     // ESC*rC
    bool hpgl_entered = false;     // ESC%#B
    bool end_of_job = false;       // @PJL EOJ
    std::vector<DecodedRow> rows;  // in stream order
    size_t span_count = 0;
    uint64_t span_pixels = 0;
    int min_power = -1;  // over every transferred pixel; -1 when none
    int max_power = -1;
    std::vector<CutPath> cuts;  // in cutting order
    double cut_length = 0;      // pixels
    size_t byte_size = 0;
};

struct JobDecodeError {
    size_t offset = 0;
    std::string message;
    bool over_limit = false;  // well formed as far as read, but past a limit of the reader
};

struct DecodeOptions {
    // Off: spans keep their position and length only, which keeps big jobs small.
    bool keep_powers = true;
    // Called once for every complete span with its power bytes.
    std::function<void(int32_t y, int32_t x, const uint8_t* powers, int32_t length)> on_span;
    // Raster pixels the job may transfer in all, 0 for no limit: a few bytes of run encoding can
    // declare billions of pixels.
    uint64_t max_pixels = 0;
};

bool DecodeJob(std::string_view bytes, DecodedJob& job, JobDecodeError& error,
               const DecodeOptions& options = {});

// "malformed job at byte N: ...", or "job too large at byte N: ..." past a limit.
std::string FormatDecodeError(const JobDecodeError& error);

// The resolution the job's coordinates are in (unit of measure, else raster resolution), 0 if none.
int JobResolution(const DecodedJob& job);

// The device's true dots per inch across and down for a job's nominal resolution (600 dpi is
// 597 x 602); the nominal value both ways for a resolution the device does not know.
void JobRealResolution(int dpi, double& x, double& y);

// The piece size in pixels: the raster size, else the HP-GL/2 frame; 0 when the job gives neither.
// A frame wider than 32 bits can hold answers INT32_MAX (or INT32_MIN when inverted).
void JobPieceSize(const DecodedJob& job, int32_t& width, int32_t& height);

// A few lines for people: resolution, piece size, powers, speeds, rate, focus, rows, spans, cuts.
std::string FormatJobSummary(const DecodedJob& job);

}  // namespace jobfile
