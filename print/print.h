// The print call: a design and its settings in, engraver jobs out. The command line and the
// printer server both print through it; it keeps no state between calls, so a second call in the
// same process writes the same bytes as the first.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "settings/devmode.h"

struct PrintRequest {
    std::string input;                  // the design's path, or its name when `bytes` holds it
    std::vector<uint8_t> bytes;         // the design itself (empty: read `input`)
    std::string printer;                // whose stored settings (empty: the default printer)
    std::string port;                   // (empty: the default printer's port)
    std::string preset;                 // applied over the stored settings (empty: none)
    std::vector<std::string> settings;  // Key=Value over both, with the profile's key names
    std::string destination;  // the job file; a design of several pages gives JOB-1.prn...
    std::vector<int> pages;   // 1-based page numbers to print (empty: every page)
    bool mirror = false;      // left to right, as stamps need
    // Strokes up to this width (inches) are cut; wider ones are engraved as the area they cover.
    double cut_width_in = 0.05;
    // Where engraving may reach when the design has no closed outline of its own: `kAuto` the
    // design's first closed outline, else a rectangle around everything the page draws;
    // `kOutline` only the design's own; `kBounds` always the rectangle.
    enum class Fence { kAuto, kOutline, kBounds } fence = Fence::kAuto;
    bool piece_from_design = false;  // the piece takes the page's size
    // The file `bytes` came from, when they came from one: an SVG's pictures may be read from
    // beside it. Empty: only pictures inside the design (data: URIs).
    std::string base_path;
};

// Hears how a call goes and may stop it. Both are called between bands, on the caller's thread.
class PrintObserver {
  public:
    virtual ~PrintObserver() = default;
    // `page` counts from 1 among the `pages` being printed.
    virtual void Progress(int page, int pages, int32_t rowsDone, int32_t rows) {}
    virtual bool Cancelled() { return false; }
};

enum class PrintStatus {
    kDone,        // every job file is complete
    kBadRequest,  // an option or setting was wrong; nothing was written
    kFailed,      // the design or a job could not be read or written; nothing is left behind
    kCancelled,   // the observer cancelled; nothing is left behind
};

struct PrintOutcome {
    PrintStatus status = PrintStatus::kFailed;
    std::string reason;                 // one line, when not done
    std::vector<std::string> jobs;      // the job files written, in page order
    std::vector<std::string> warnings;  // one line each, for a design that was printed anyway
    int ExitStatus() const;             // 0, 2, 1 and 130 for the statuses above
};

// A design is read whole into memory, up to this size.
constexpr size_t kMaxDesignBytes = size_t{512} << 20;

// Prints the request. The design is a regular file, or standard input when `input` is "-" (or the
// request's `bytes`). When the outcome is not done, no file is left under the job names, not even
// an older job.
PrintOutcome PrintDesign(const PrintRequest& request, PrintObserver* observer = nullptr);

// The settings a request prints with: the stored record of its printer and port, then its preset,
// then its Key=Value settings. Also answers the device name and port the record belongs to.
bool ResolveSettings(const PrintRequest& request, DEVMODE& dm, std::string& device,
                     std::string& port, PrintOutcome& failure);

// A length such as "0.2mm", "0.01in", "1cm" or "2pt" in inches; false for anything else.
bool ParseLength(const std::string& text, double& inches);

// Checks one Key=Value against the record's fields and applies it; false with a one-line reason.
bool ApplySetting(DEVMODE& dm, const std::string& assignment, std::string& error);
