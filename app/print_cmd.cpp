// stampqrx print INPUT [-o JOB] [--printer NAME] [--port PORT] [--preset NAME] [--set Key=Value
// ...] [--mirror]: prints each page of a design into one engraver job.
#include "app/print_cmd.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/profile_lock.h"
#include "print/print.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}

// Progress on standard error while it is a terminal; Ctrl-C cancels.
class CommandObserver : public PrintObserver {
  public:
    explicit CommandObserver(bool tty) : tty_(tty) {}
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
    bool Cancelled() override { return g_interrupted != 0; }

  private:
    bool tty_;
    bool shown_ = false;
    int page_ = 0;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: stampqrx print INPUT [-o JOB] [--printer NAME] [--port PORT] "
                 "[--preset NAME] [--set Key=Value ...] [--mirror]\n");
    return 2;
}

std::string DefaultJobPath(const std::string& input) {
    return std::filesystem::path(input).stem().string() + ".prn";
}

}  // namespace

int RunPrint(int argc, char** argv) {
    PrintRequest request;
    bool error = false;
    for (int i = 0; i < argc; ++i) {
        std::string set;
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
                "[--preset NAME] [--set Key=Value ...] [--mirror]\n"
                "Prints each page of a PDF, SVG, PNG or JPEG design at its true size into one "
                "engraver job.\nSettings come from the profile, then the preset, then --set "
                "(profile key names).\nWithout -o the job goes to INPUT's name with .prn in the "
                "current folder.\n");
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
    struct sigaction previous {};
    g_interrupted = 0;
    sigaction(SIGINT, &action, &previous);
    // The settings are read (and mended and stored, when the profile needs it) under the profile's
    // lock; the print call then finds them stored.
    WithProfileLock([&] {
        DEVMODE dm{};
        std::string device, port;
        PrintOutcome ignored;
        ResolveSettings(request, dm, device, port, ignored);
    });
    PrintOutcome outcome;
    {
        CommandObserver observer(isatty(STDERR_FILENO));
        outcome = PrintDesign(request, &observer);
    }
    sigaction(SIGINT, &previous, nullptr);
    if (outcome.status != PrintStatus::kDone) {
        std::fprintf(stderr, "stampqrx: %s\n", outcome.reason.c_str());
        return outcome.ExitStatus();
    }
    for (const std::string& path : outcome.jobs) std::printf("%s\n", path.c_str());
    return 0;
}
