// stampqrx print INPUT [-o JOB] [--printer NAME] [--port PORT] [--preset NAME] [--set Key=Value
// ...] [--mirror] [--pages LIST] [--fence MODE] [--cut-width LENGTH] [--piece design]: prints each
// page of a design into one engraver job. INPUT "-" is standard input and JOB "-" standard output.
#include "app/print_cmd.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/input.h"
#include "app/options.h"
#include "print/print.h"

namespace {

// The signal that asked the print to stop, or 0.
volatile std::sig_atomic_t g_interrupted = 0;

// A handler may do very little, so this one just records the signal number.
// CommandObserver::Cancelled polls it during the print, and RunPrint turns it into the exit
// status.
void OnInterrupt(int sig) {
    g_interrupted = sig;
}

// RunPrint installs and restores these with loops of 3 and an array of 3 saved actions; a signal
// added here needs those changed as well.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Progress on standard error while it is a terminal; Ctrl-C, SIGTERM, SIGHUP and the time limit
// cancel, at any stage.
class CommandObserver : public PrintObserver {
  public:
    // A timeout of 0 leaves deadline_ empty, which means no limit. The steady clock keeps the
    // limit right when the system time is changed, and the cast is needed because seconds in
    // floating point do not convert to the clock's own ticks implicitly.
    CommandObserver(bool tty, double timeout) : tty_(tty) {
        if (timeout > 0)
            deadline_ = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout));
    }
    bool TimedOut() const { return timed_out_; }
    // Ends the open progress line, so that messages printed afterwards start on a line of their
    // own. RunPrint destroys the observer before it reports for this reason.
    ~CommandObserver() override {
        if (tty_ && shown_) std::fprintf(stderr, "\n");
    }
    // Rewrites one line by way of the carriage return and starts a new line when the page changes,
    // so the last figure of the earlier page stays visible.
    void Progress(int page, int pages, int32_t done, int32_t rows) override {
        if (!tty_) return;
        if (shown_ && page != page_) std::fprintf(stderr, "\n");
        page_ = page;
        shown_ = true;
        // The product is taken in 64 bits because 30,000,000 rows times 100 would overflow 32. A
        // page without rows shows 100 instead of dividing by zero.
        std::fprintf(stderr, "\rstampqrx: page %d: %3d%%", page,
                     rows > 0 ? int(int64_t(done) * 100 / rows) : 100);
    }
    // The time limit takes effect when this is polled, not by itself. Once passed it stays set in
    // timed_out_, which RunPrint reads through TimedOut to tell a time limit from a signal.
    bool Cancelled() override {
        if (g_interrupted) return true;
        if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) timed_out_ = true;
        return timed_out_;
    }

  private:
    bool tty_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool timed_out_ = false;
    bool shown_ = false;
    int page_ = 0;
};

constexpr const char* kUsage =
    "usage: stampqrx print INPUT [-o JOB] [--printer NAME] [--port PORT] [--preset NAME] "
    "[--set Key=Value ...] [--mirror] [--pages LIST] [--fence auto|outline|bounds] "
    "[--cut-width LENGTH] [--piece design] [--timeout SECONDS]";

// "1,3-5" into page numbers; false for anything else.
bool ParsePages(const std::string& text, std::vector<int>& pages) {
    size_t at = 0;
    pages.clear();
    // The comparison includes the end of the text so that a trailing comma yields one more, empty
    // item: "1," reaches at = 2 with size 2, and the empty item is refused. An empty text is
    // refused the same way.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string item =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // The split is at the first dash. In "3-5-7" the second part is "5-7", which is not all
        // digits, so it fails; "-3" fails on its empty first part.
        size_t dash = item.find('-');
        auto number = [](const std::string& t, int& v) {
            // At most six digits are let through, so std::stoi cannot overflow or throw.
            if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos)
                return false;
            v = std::stoi(t);
            return v >= 1;
        };
        int first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!number(item, first)) return false;
            last = first;
        } else if (!number(item.substr(0, dash), first) || !number(item.substr(dash + 1), last) ||
                   last < first || last - first > 100000) {
            return false;
        }
        // Pages are kept in the order given, repeats included: "1,3-5" gives 1, 3, 4, 5. The limit
        // on last - first above keeps one range to at most 100001 entries.
        for (int p = first; p <= last; ++p) pages.push_back(p);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return !pages.empty();
}

// A usage error: what was wrong, then the usage line.
int UsageError(const std::string& what) {
    if (!what.empty()) std::fprintf(stderr, "stampqrx print: %s\n", what.c_str());
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
}

// The folder of the input is dropped along with its last extension: designs/plate.svg gives
// plate.prn in the current folder.
std::string DefaultJobPath(const std::string& input) {
    return std::filesystem::path(input).stem().string() + ".prn";
}

// Copies a finished job to standard output.
bool CopyToStdout(const std::string& path, std::string& error) {
    std::string bytes;
    if (!ReadInput(path, bytes, error, SIZE_MAX)) return false;
    size_t done = 0;
    // A pipe may take less than it is offered, so the loop goes on from what was accepted until
    // the whole job is out.
    while (done < bytes.size()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        // A signal that arrives before a byte was written is no failure; the same piece is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("cannot write standard output: ") + std::strerror(errno);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// A private folder for a job on its way to standard output; removed with what it holds.
class ScratchFolder {
  public:
    bool Create(std::string& error) {
        std::error_code ec;
        // mkdtemp replaces the six X in place, so the pattern must be a writable string;
        // afterwards it holds the real path. The folder it makes is open to its owner alone.
        std::string pattern =
            (std::filesystem::temp_directory_path(ec) / "stampqrx-XXXXXX").string();
        // The lookup of the temporary folder is checked first, so mkdtemp does not run on a path
        // that was not found, and the message then comes from whichever of the two failed.
        if (ec || !mkdtemp(pattern.data())) {
            error = std::string("cannot make a temporary folder: ") +
                    (ec ? ec.message() : std::strerror(errno));
            return false;
        }
        // Set only after the folder exists, so the destructor has nothing to remove when Create
        // failed or was not called.
        path_ = pattern;
        return true;
    }
    ~ScratchFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

// Fills a PrintRequest from the options, checks the settings, reads the design, prints it under
// the stop signals and the time limit, and reports the outcome. Its own statuses are 2 for usage,
// 1 for reading, recognising or copying failures, 124 for the time limit and 128 plus the number
// for a signal; other failures use the outcome's status.
int RunPrint(int argc, char** argv) {
    PrintRequest request;
    bool error = false, have_input = false;
    double timeout = 0;
    for (int i = 0; i < argc; ++i) {
        std::string set, limit;
        if (TakeOption(argc, argv, i, "--timeout", limit, error)) {
            if (error) return 2;
            char* end = nullptr;
            errno = 0;
            timeout = std::strtod(limit.c_str(), &end);
            // The text must be a number to its end: "5m" stops at the m and is refused. Writing
            // the test as !(timeout > 0) also catches a NaN, and the upper bound refuses infinity.
            if (errno || end == limit.c_str() || *end || !(timeout > 0) || timeout > 1e6) {
                std::fprintf(stderr, "stampqrx: --timeout needs a number of seconds, not '%s'\n",
                             limit.c_str());
                return 2;
            }
            continue;
        }
        if (TakeOption(argc, argv, i, "-o", request.destination, error) ||
            TakeOption(argc, argv, i, "--output", request.destination, error) ||
            TakeOption(argc, argv, i, "--printer", request.printer, error) ||
            TakeOption(argc, argv, i, "--port", request.port, error) ||
            TakeOption(argc, argv, i, "--preset", request.preset, error)) {
            if (error) return UsageError("");
            continue;
        }
        std::string value;
        if (TakeOption(argc, argv, i, "--fence", value, error)) {
            if (error) return UsageError("");
            if (value == "auto")
                request.fence = PrintRequest::Fence::kAuto;
            else if (value == "outline")
                request.fence = PrintRequest::Fence::kOutline;
            else if (value == "bounds")
                request.fence = PrintRequest::Fence::kBounds;
            else
                return UsageError("--fence takes auto, outline or bounds, not '" + value + "'");
            continue;
        }
        if (TakeOption(argc, argv, i, "--piece", value, error)) {
            if (error) return UsageError("");
            if (value != "design") return UsageError("--piece takes design, not '" + value + "'");
            request.piece_from_design = true;
            continue;
        }
        if (TakeOption(argc, argv, i, "--pages", value, error)) {
            if (error) return UsageError("");
            if (!ParsePages(value, request.pages))
                return UsageError("--pages takes page numbers and ranges such as 1,3-5, not '" +
                                  value + "'");
            continue;
        }
        if (TakeOption(argc, argv, i, "--cut-width", value, error)) {
            if (error) return UsageError("");
            // The request holds the width in inches, so the limit of 1 is one inch; 30 mm is about
            // 1.18 in and is refused.
            if (!ParseLength(value, request.cut_width_in) || request.cut_width_in > 1)
                return UsageError(
                    "--cut-width takes a length up to 1in such as 0.2mm or 0.01in, "
                    "not '" +
                    value + "'");
            continue;
        }
        if (TakeOption(argc, argv, i, "--set", set, error)) {
            if (error) return UsageError("");
            // Repeated --set options collect in the order they were given.
            request.settings.push_back(set);
            continue;
        }
        if (!std::strcmp(argv[i], "--mirror")) {
            request.mirror = true;
            continue;
        }
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::printf(
                "%s\n"
                "Prints each page of a PDF, SVG, PNG or JPEG design at its true size into one "
                "engraver job.\nSettings come from the profile, then the preset, then --set "
                "(profile key names; 'stampqrx settings --help' lists them).\nWithout -o the job "
                "goes to INPUT's name with .prn in the current folder. INPUT - reads standard\n"
                "input; -o - writes the job to standard output.\n\n"
                "  -o, --output JOB   the job file (- for standard output)\n"
                "  --printer NAME     whose stored settings (default: the profile's default "
                "printer)\n"
                "  --port PORT        the printer's port\n"
                "  --preset NAME      a stored preset over the printer's settings\n"
                "  --set Key=Value    one setting over both\n"
                "  --mirror           flip the design left to right\n"
                "  --pages LIST       only these pages, such as 1,3-5; several pages give\n"
                "                     JOB-1.prn ..., zero-padded to the page count\n"
                "  --fence MODE       where engraving may reach: auto (the design's first closed\n"
                "                     outline, else a rectangle around everything drawn), outline\n"
                "                     (only the design's own) or bounds (always the rectangle);\n"
                "                     an added fence is never cut\n"
                "  --cut-width LENGTH strokes up to this width are cut, wider ones engraved\n"
                "                     (default 0.05in, the widest pen; e.g. 0.2mm, 0.01in)\n"
                "  --piece design     the piece takes the size of the design's page\n"
                "  --timeout SECONDS  give up after this long\n"
                "Ctrl-C, SIGTERM, SIGHUP and --timeout stop the print at any stage and leave no "
                "job.\n",
                kUsage);
            return 0;
        }
        // A lone "-" is let through as INPUT for standard input.
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return UsageError(std::string("unknown option '") + argv[i] + "'");
        if (have_input)
            return UsageError("one INPUT only, not '" + request.input + "' and '" + argv[i] + "'");
        request.input = argv[i];
        have_input = true;
    }
    if (!have_input) return UsageError("no INPUT given");
    if (request.input.empty()) return UsageError("INPUT is an empty name");
    const bool from_stdin = request.input == "-";
    if (request.destination.empty()) {
        if (from_stdin)
            return UsageError("reading standard input needs -o JOB (or -o - for standard output)");
        request.destination = DefaultJobPath(request.input);
    }

    // Settings are usage: a wrong one is refused before anything is read.
    std::string bytes, why;
    for (const std::string& setting : request.settings) {
        // Each setting is tried on a fresh zeroed record that is then thrown away. This checks the
        // text only; PrintDesign receives the settings themselves in the request.
        DEVMODE scratch{};
        if (!ApplySetting(scratch, setting, why)) return UsageError(why);
    }
    // The design is read here, whole and bounded, so that a file that is none says so.
    if (!ReadInput(request.input, bytes, why)) {
        std::fprintf(stderr, "stampqrx: %s\n", why.c_str());
        return 1;
    }
    if (SniffDesign(bytes) == DesignKind::kNone) {
        std::fprintf(stderr, "stampqrx: %s is no PDF, SVG, PNG or JPEG file\n",
                     InputName(request.input).c_str());
        return 1;
    }
    request.bytes.assign(bytes.begin(), bytes.end());
    // Swapping with an empty temporary releases the buffer, which clearing need not do, so the
    // design is not held in memory twice during the print.
    std::string().swap(bytes);
    if (from_stdin)
        request.input = "stdin";
    else
        request.base_path = request.input;  // pictures beside the design

    // Decided before the destination is replaced by the scratch path below, after which "-" can no
    // longer be seen.
    const bool to_stdout = request.destination == "-";
    // Lives until RunPrint returns, so the job outlasts the copy to standard output and the folder
    // is removed on each return path after this.
    ScratchFolder scratch;
    if (to_stdout) {
        // A job is binary data, so it is not sent to a screen.
        if (isatty(STDOUT_FILENO))
            return UsageError("standard output is a terminal; give -o JOB or redirect it");
        if (!scratch.Create(why)) {
            std::fprintf(stderr, "stampqrx: %s\n", why.c_str());
            return 1;
        }
        request.destination = scratch.path() + "/job.prn";
    }

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous[3]{};
    // Cleared before the handlers go in, so a signal that arrives right after installation is not
    // lost. The zeroed flags leave out SA_RESTART, so a blocking system call can end with EINTR
    // instead of being restarted.
    g_interrupted = 0;
    for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &action, &previous[i]);
    PrintOutcome outcome;
    bool timed_out = false;
    {
        CommandObserver observer(isatty(STDERR_FILENO), timeout);
        outcome = PrintDesign(request, &observer);
        timed_out = observer.TimedOut();
    }
    // Puts back what the caller had, so the signals are no longer merely recorded once the print
    // has ended.
    for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &previous[i], nullptr);
    // A cancelled outcome with neither cause recorded falls through to the general failure report
    // below.
    if (outcome.status == PrintStatus::kCancelled) {
        // The status a shell expects: 128 + the signal, 124 for the time limit.
        if (g_interrupted) {
            std::fprintf(stderr, "stampqrx: %s; no job written\n", strsignal(g_interrupted));
            // SIGINT is 2 and gives 130; SIGTERM is 15 and gives 143. The signal is looked at
            // before the time limit, so it decides the status when both happened.
            return 128 + g_interrupted;
        }
        if (timed_out) {
            std::fprintf(stderr, "stampqrx: no job written within %g seconds\n", timeout);
            return 124;
        }
    }
    // Warnings are shown for failed prints as well as finished ones, ahead of the reason for a
    // failure.
    for (const std::string& warning : outcome.warnings)
        std::fprintf(stderr, "stampqrx: warning: %s\n", warning.c_str());
    if (outcome.status != PrintStatus::kDone) {
        std::fprintf(stderr, "stampqrx: %s\n", outcome.reason.c_str());
        return outcome.ExitStatus();
    }
    if (to_stdout) {
        // Several jobs run together on one stream could not be told apart, so a design that gave
        // more than one is refused here, after printing, when the count is known.
        if (outcome.jobs.size() != 1) {
            std::fprintf(stderr,
                         "stampqrx: %s has %zu pages, and standard output takes one job; give -o "
                         "JOB\n",
                         InputName(from_stdin ? "-" : request.input).c_str(), outcome.jobs.size());
            return 2;
        }
        if (!CopyToStdout(outcome.jobs[0], why)) {
            std::fprintf(stderr, "stampqrx: %s\n", why.c_str());
            return 1;
        }
        return 0;
    }
    // The paths go to standard output, one on each line, apart from the messages on standard
    // error.
    for (const std::string& path : outcome.jobs) std::printf("%s\n", path.c_str());
    return 0;
}
