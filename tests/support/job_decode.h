// Test side of the job stream: a spooler that keeps every job in memory, and a decoder that takes a
// whole engraver job apart (PJL lines, PCL escapes, raster rows in either transfer mode, the
// HP-GL/2 section as text).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/spool.h"

// Replaces the spooler for its lifetime. Jobs get handles 1, 2, ...; nothing touches the disk.
class SpoolCapture {
  public:
    struct Job {
        std::string port, document;
        uint16_t hdc = 0;
        std::string bytes;
        std::vector<std::string> writes;  // every write as it came
        std::string events;               // 'S' start page, 'E' end page, 'W' a write, 'C', 'D'
        bool closed = false, deleted = false;
        int openPages = 0;  // pages started and not ended
    };

    SpoolCapture();
    ~SpoolCapture();
    SpoolCapture(const SpoolCapture&) = delete;
    SpoolCapture& operator=(const SpoolCapture&) = delete;

    std::vector<Job>& jobs() { return jobs_; }
    Job& job(uint16_t handle) { return jobs_.at(handle - 1); }
    // Makes the next OpenJob fail (answer 0).
    void FailNextOpen() { failOpen_ = true; }
    // Makes the next CloseJob answer SP_ERROR (the job still counts as closed).
    void FailNextClose() { failClose_ = true; }
    // Writes to a handle that was never opened (or already closed), which a sound driver never
    // makes.
    int strayCalls() const { return stray_; }

  private:
    static uint16_t Open(const char* port, const char* document, uint16_t hdc);
    static int16_t StartPage(uint16_t job);
    static int16_t Write(uint16_t job, const void* bytes, uint16_t count);
    static int16_t EndPage(uint16_t job);
    static int16_t Close(uint16_t job);
    static int16_t Delete(uint16_t job, uint16_t flags);
    static int16_t QueryAbort(uint16_t hdc, int16_t reserved);
    Job* Live(uint16_t handle);

    static SpoolCapture* current_;
    SpoolServices services_;
    HostOverride override_;
    std::vector<Job> jobs_;
    bool failOpen_ = false;
    bool failClose_ = false;
    int stray_ = 0;
};

struct PclEscape {
    std::string key;  // parameter, group and upper-case terminator ("*pY", "&yA", "%X"), or "E"
    bool hasValue = false;
    int32_t value = 0;
    size_t offset = 0;  // of the ESC
};

struct RasterRun {
    uint32_t count = 0;  // pixels
    uint8_t first = 0, last = 0;
    bool sloped = false;
};

struct RasterSpan {
    int32_t x = 0;
    std::vector<uint8_t> power;   // decoded pixels; slopes interpolated to the nearest integer
    std::vector<RasterRun> runs;  // run-encoded spans only
};

struct RasterRow {
    int32_t y = 0;
    std::vector<RasterSpan> spans;
};

struct DecodedJob {
    bool ok = true;
    std::string error;               // first problem found, with its offset
    std::vector<std::string> pjl;    // PJL lines without their line end
    std::vector<PclEscape> escapes;  // every PCL escape in order
    int32_t transferMode = -1;       // the "*bM" value
    bool rasterStarted = false, rasterEnded = false;
    std::vector<RasterRow> rows;  // rows inside raster graphics, in stream order
    std::string hpgl;             // the HP-GL/2 section up to the next ESC
    std::string trailing;         // bytes outside any PJL line, escape or section

    // The escapes with this key, in order.
    std::vector<PclEscape> Find(const std::string& key) const;
};

DecodedJob DecodeJob(const std::string& bytes);

// Helpers for building expected streams.
std::string Esc(const std::string& rest);  // "\x1b" + rest
