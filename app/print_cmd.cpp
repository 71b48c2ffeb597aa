// stampqrx print INPUT [-o JOB] [--printer NAME] [--port PORT] [--preset NAME] [--set Key=Value
// ...] [--mirror] [--pages LIST] [--fence MODE] [--cut-width LENGTH] [--piece design]: prints
// each page of a design into one engraver job.
#include "app/print_cmd.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/options.h"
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

// "1,3-5" into page numbers; false for anything else.
bool ParsePages(const std::string& text, std::vector<int>& pages) {
    size_t at = 0;
    pages.clear();
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string item =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t dash = item.find('-');
        auto number = [](const std::string& t, int& v) {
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
        for (int p = first; p <= last; ++p) pages.push_back(p);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return !pages.empty();
}

int Usage() {
    std::fprintf(stderr,
                 "usage: stampqrx print INPUT [-o JOB] [--printer NAME] [--port PORT] "
                 "[--preset NAME] [--set Key=Value ...] [--mirror] [--pages LIST] [--fence MODE] "
                 "[--cut-width LENGTH] [--piece design]\n");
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
        std::string value;
        if (TakeOption(argc, argv, i, "--fence", value, error)) {
            if (error) return 2;
            if (value == "auto")
                request.fence = PrintRequest::Fence::kAuto;
            else if (value == "outline")
                request.fence = PrintRequest::Fence::kOutline;
            else if (value == "bounds")
                request.fence = PrintRequest::Fence::kBounds;
            else {
                std::fprintf(stderr,
                             "stampqrx: print: --fence takes auto, outline or bounds, not '%s'\n",
                             value.c_str());
                return 2;
            }
            continue;
        }
        if (TakeOption(argc, argv, i, "--piece", value, error)) {
            if (error) return 2;
            if (value != "design") {
                std::fprintf(stderr, "stampqrx: print: --piece takes design, not '%s'\n",
                             value.c_str());
                return 2;
            }
            request.piece_from_design = true;
            continue;
        }
        if (TakeOption(argc, argv, i, "--pages", value, error)) {
            if (error) return 2;
            if (!ParsePages(value, request.pages)) {
                std::fprintf(stderr,
                             "stampqrx: print: --pages takes page numbers and ranges such as "
                             "1,3-5, not '%s'\n",
                             value.c_str());
                return 2;
            }
            continue;
        }
        if (TakeOption(argc, argv, i, "--cut-width", value, error)) {
            if (error) return 2;
            if (!ParseLength(value, request.cut_width_in) || request.cut_width_in > 1) {
                std::fprintf(stderr,
                             "stampqrx: print: --cut-width takes a length up to 1in such as "
                             "0.2mm or 0.01in, not '%s'\n",
                             value.c_str());
                return 2;
            }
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
                "[--preset NAME] [--set Key=Value ...] [--mirror] [--pages LIST] [--fence MODE] "
                "[--cut-width LENGTH] [--piece design]\n"
                "Prints each page of a PDF, SVG, PNG or JPEG design at its true size into one "
                "engraver job.\nSettings come from the profile, then the preset, then --set "
                "(profile key names).\nWithout -o the job goes to INPUT's name with .prn in the "
                "current folder;\na design of several pages gives INPUT-1.prn... (zero-padded to "
                "the "
                "page count).\n"
                "  --pages 1,3-5        print only these pages\n"
                "  --fence auto|outline|bounds\n"
                "                       where engraving may reach: the design's first closed "
                "outline,\n"
                "                       else (auto) a rectangle around everything drawn; never "
                "cut\n"
                "  --cut-width LENGTH   strokes up to this width are cut, wider ones engraved\n"
                "                       (default 0.05in, the widest pen; e.g. 0.2mm, 0.01in)\n"
                "  --piece design       the piece takes the size of the design's page\n");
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
    PrintOutcome outcome;
    {
        CommandObserver observer(isatty(STDERR_FILENO));
        outcome = PrintDesign(request, &observer);
    }
    sigaction(SIGINT, &previous, nullptr);
    for (const std::string& warning : outcome.warnings)
        std::fprintf(stderr, "stampqrx: warning: %s\n", warning.c_str());
    if (outcome.status != PrintStatus::kDone) {
        std::fprintf(stderr, "stampqrx: %s\n", outcome.reason.c_str());
        return outcome.ExitStatus();
    }
    for (const std::string& path : outcome.jobs) std::printf("%s\n", path.c_str());
    return 0;
}
