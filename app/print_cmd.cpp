// stampqrx print INPUT [-o JOB] [--printer NAME] [--port PORT] [--preset NAME] [--set Key=Value
// ...] [--mirror]: prints each page of a design into one engraver job.
#include "app/print_cmd.h"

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

#include "app/options.h"
#include "print/print.h"

namespace {

// The signal that asked the print to stop, or 0.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int sig) {
    g_interrupted = sig;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Progress on standard error while it is a terminal; Ctrl-C, SIGTERM, SIGHUP and the time limit
// cancel, at any stage.
class CommandObserver : public PrintObserver {
  public:
    CommandObserver(bool tty, double timeout) : tty_(tty) {
        if (timeout > 0)
            deadline_ = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout));
    }
    bool TimedOut() const { return timed_out_; }
    ~CommandObserver() override {
        if (tty_ && shown_) std::fprintf(stderr, "\n");
    }
    void Progress(int page, int pages, int32_t done, int32_t rows) override {
        if (!tty_) return;
        if (shown_ && page != page_) std::fprintf(stderr, "\n");
        page_ = page;
        shown_ = true;
        std::fprintf(stderr, "\rstampqrx: page %d: %3d%%", page,
                     rows > 0 ? int(int64_t(done) * 100 / rows) : 100);
    }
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

int Usage() {
    std::fprintf(stderr,
                 "usage: stampqrx print INPUT [-o JOB] [--printer NAME] [--port PORT] "
                 "[--preset NAME] [--set Key=Value ...] [--mirror] [--timeout SECONDS]\n");
    return 2;
}

std::string DefaultJobPath(const std::string& input) {
    return std::filesystem::path(input).stem().string() + ".prn";
}

}  // namespace

int RunPrint(int argc, char** argv) {
    PrintRequest request;
    bool error = false;
    double timeout = 0;
    for (int i = 0; i < argc; ++i) {
        std::string set, limit;
        if (TakeOption(argc, argv, i, "--timeout", limit, error)) {
            if (error) return 2;
            char* end = nullptr;
            errno = 0;
            timeout = std::strtod(limit.c_str(), &end);
            if (errno || end == limit.c_str() || *end || !(timeout > 0) || timeout > 1e6) {
                std::fprintf(stderr, "stampqrx: --timeout needs a number of seconds, not '%s'\n",
                             limit.c_str());
                return 2;
            }
            continue;
        }
        if (TakeOption(argc, argv, i, "-o", request.destination, error) ||
            TakeOption(argc, argv, i, "--printer", request.printer, error) ||
            TakeOption(argc, argv, i, "--port", request.port, error) ||
            TakeOption(argc, argv, i, "--preset", request.preset, error)) {
            if (error) return 2;
            continue;
        }
        if (TakeOption(argc, argv, i, "--set", set, error)) {
            if (error) return 2;
            request.settings.push_back(set);
            continue;
        }
        if (!std::strcmp(argv[i], "--mirror")) {
            request.mirror = true;
            continue;
        }
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::printf(
                "usage: stampqrx print INPUT [-o JOB] [--printer NAME] [--port PORT] "
                "[--preset NAME] [--set Key=Value ...] [--mirror] [--timeout SECONDS]\n"
                "Prints each page of a PDF, SVG, PNG or JPEG design at its true size into one "
                "engraver job.\nSettings come from the profile, then the preset, then --set "
                "(profile key names).\nWithout -o the job goes to INPUT's name with .prn in the "
                "current folder; INPUT - reads standard input.\nCtrl-C, SIGTERM, SIGHUP and "
                "--timeout stop the print at any stage and leave no job.\n");
            return 0;
        }
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "stampqrx: print: unknown option '%s'\n", argv[i]);
            return Usage();
        }
        if (!request.input.empty()) return Usage();
        request.input = argv[i];
    }
    if (request.input.empty()) return Usage();
    if (request.destination.empty()) request.destination = DefaultJobPath(request.input);

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous[3]{};
    g_interrupted = 0;
    for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &action, &previous[i]);
    PrintOutcome outcome;
    bool timed_out = false;
    {
        CommandObserver observer(isatty(STDERR_FILENO), timeout);
        outcome = PrintDesign(request, &observer);
        timed_out = observer.TimedOut();
    }
    for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &previous[i], nullptr);
    if (outcome.status == PrintStatus::kCancelled) {
        // The status a shell expects: 128 + the signal, 124 for the time limit.
        if (g_interrupted) {
            std::fprintf(stderr, "stampqrx: %s; no job written\n", strsignal(g_interrupted));
            return 128 + g_interrupted;
        }
        if (timed_out) {
            std::fprintf(stderr, "stampqrx: no job written within %g seconds\n", timeout);
            return 124;
        }
    }
    if (outcome.status != PrintStatus::kDone) {
        std::fprintf(stderr, "stampqrx: %s\n", outcome.reason.c_str());
        return outcome.ExitStatus();
    }
    for (const std::string& path : outcome.jobs) std::printf("%s\n", path.c_str());
    return 0;
}
