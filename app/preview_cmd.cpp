// stampqrx preview JOB [-o PNG] [--svg SVG]: checks a job file, tells what it holds and draws it.
#include <sys/stat.h>

// JOB "-" is standard input.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/input.h"
#include "app/options.h"
#include "app/preview.h"
#include "host/files.h"

namespace {

// Whether writing `out` would replace the file at `in` (the same file, or a link to it).
bool SameFile(const std::string& in, const std::string& out) {
    // The struct keyword is needed because the function stat shares the type's name.
    struct stat a {
    }, b{};
    // Device and inode together identify a file, so a link or another spelling of the path still
    // matches. An output that does not exist yet makes stat fail, which counts as a different
    // file.
    return stat(in.c_str(), &a) == 0 && stat(out.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// JOB with its extension replaced by .png, in the job's folder.
std::string DefaultPng(const std::string& job) {
    size_t slash = job.find_last_of('/');
    size_t dot = job.find_last_of('.');
    // A dot counts as an extension only after the last slash: a.b/job has its dot in the folder
    // part and becomes a.b/job.png, while a.b/job.prn also becomes a.b/job.png.
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? job.substr(0, dot)
                           : job;
    return stem + ".png";
}

// A usage error: what was wrong, then the usage line.
int UsageError(const std::string& what) {
    if (!what.empty()) std::fprintf(stderr, "stampqrx preview: %s\n", what.c_str());
    std::fprintf(stderr, "usage: stampqrx preview JOB [-o PNG] [--svg SVG]\n");
    return 2;
}

}  // namespace

// Parses the options, refuses outputs that would collide, then reads, decodes and draws in that
// order. Returns 2 for a usage error and 1 when reading, decoding or writing fails; nothing is
// written before the whole job has decoded.
int RunPreview(int argc, char** argv) {
    using namespace jobfile;
    std::string job_path, png, svg;
    bool error = false, have_job = false;
    for (int i = 0; i < argc; ++i) {
        if (TakeOption(argc, argv, i, "-o", png, error) ||
            TakeOption(argc, argv, i, "--output", png, error) ||
            TakeOption(argc, argv, i, "--svg", svg, error)) {
            if (error) return UsageError("");
            continue;
        }
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::printf(
                "usage: stampqrx preview JOB [-o PNG] [--svg SVG]\n"
                "Checks an engraver job, prints what it holds and draws it: the raster power in "
                "grey\n"
                "(black: power 0, the raised surface; white: full power, burned away) and the cut\n"
                "paths in red. Without -o the picture goes to JOB's name with .png. JOB - reads\n"
                "standard input, which then needs -o or --svg.\n\n"
                "  -o, --output PNG   the picture as PNG\n"
                "  --svg SVG          the picture as SVG, at the piece's size\n");
            return 0;
        }
        // A lone "-" passes this test and is taken as JOB, meaning standard input.
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return UsageError(std::string("unknown option '") + argv[i] + "'");
        if (have_job)
            return UsageError("one JOB only, not '" + job_path + "' and '" + argv[i] + "'");
        job_path = argv[i];
        have_job = true;
    }
    if (!have_job) return UsageError("no JOB given");
    // The default PNG applies only when neither output was named, so --svg alone writes no PNG.
    if (png.empty() && svg.empty()) {
        if (job_path == "-") return UsageError("reading standard input needs -o PNG or --svg SVG");
        png = DefaultPng(job_path);
    }

    // This runs before the job is read, and it covers the default name too: a JOB called a.png
    // gives the default a.png, which is the job itself and is refused.
    for (const std::string& out : {png, svg}) {
        if (!out.empty() && SameFile(job_path, out)) {
            std::fprintf(
                stderr,
                "stampqrx: preview: %s is the job itself; name another picture with -o or --svg\n",
                out.c_str());
            return 2;
        }
    }
    if (!png.empty() && png == svg) {
        std::fprintf(stderr, "stampqrx: preview: -o and --svg name the same file\n");
        return 2;
    }

    std::string bytes, read_error;
    // The second half runs only after a successful read of zero bytes. It assigns the message
    // inside the condition, and since that message is not empty the test holds, so both failures
    // share one report.
    if (!ReadInput(job_path, bytes, read_error) ||
        (bytes.empty() && !(read_error = InputName(job_path) + ": empty file").empty())) {
        std::fprintf(stderr, "stampqrx: %s\n", read_error.c_str());
        return 1;
    }
    DecodedJob job;
    Preview preview;
    JobDecodeError decode_error;
    if (!BuildPreview(bytes, job, preview, decode_error)) {
        std::fprintf(stderr, "stampqrx: %s: %s\n", InputName(job_path).c_str(),
                     FormatDecodeError(decode_error).c_str());
        return 1;
    }
    // The summary goes out before the pictures, so it is shown even if writing one of them fails.
    std::fputs(FormatJobSummary(job).c_str(), stdout);
    std::string write_error;
    if (!png.empty()) {
        if (!WritePreviewPng(preview, job, png, write_error)) {
            std::fprintf(stderr, "stampqrx: %s\n", write_error.c_str());
            return 1;
        }
        // The step tells how far the picture was reduced. With the default limit of 2000, a piece
        // 5000 job pixels long needs a step of at least 3, as 2 would leave 2500.
        std::printf("%-12s %s (%d x %d, 1 pixel = %d job pixels)\n", "preview", png.c_str(),
                    preview.width, preview.height, preview.step);
    }
    if (!svg.empty()) {
        if (!WritePreviewSvg(preview, job, svg, write_error)) {
            std::fprintf(stderr, "stampqrx: %s\n", write_error.c_str());
            return 1;
        }
        std::printf("%-12s %s\n", "preview", svg.c_str());
    }
    return 0;
}
