// stampqrx preview JOB [-o PNG] [--svg SVG]: checks a job file, tells what it holds and draws it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/options.h"
#include "app/preview.h"
#include "host/files.h"

namespace {

// A job is a file of at most this many bytes: a whole 1200 dpi page of raw rows is about half.
constexpr size_t kMaxJobBytes = size_t{1} << 30;

bool ReadJobFile(const std::string& path, std::string& bytes, std::string& why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && S_ISDIR(st.st_mode)) {
        why = "is a directory";
        ok = false;
    }
    bool cut = false;
    if (ok && !ReadAll(fd, bytes, kMaxJobBytes, &cut)) {
        why = std::strerror(errno);
        ok = false;
    }
    if (ok && cut) {
        why = "larger than " + std::to_string(kMaxJobBytes) + " bytes, not a job";
        ok = false;
    }
    if (ok && bytes.empty()) {
        why = "empty file";
        ok = false;
    }
    close(fd);
    return ok;
}

// Whether writing `out` would replace the file at `in` (the same file, or a link to it).
bool SameFile(const std::string& in, const std::string& out) {
    struct stat a {
    }, b{};
    return stat(in.c_str(), &a) == 0 && stat(out.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// JOB with its extension replaced by .png, in the job's folder.
std::string DefaultPng(const std::string& job) {
    size_t slash = job.find_last_of('/');
    size_t dot = job.find_last_of('.');
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? job.substr(0, dot)
                           : job;
    return stem + ".png";
}

int Usage() {
    std::fprintf(stderr, "usage: stampqrx preview JOB [-o PNG] [--svg SVG]\n");
    return 2;
}

}  // namespace

int RunPreview(int argc, char** argv) {
    using namespace jobfile;
    std::string job_path, png, svg;
    bool error = false;
    for (int i = 0; i < argc; ++i) {
        if (TakeOption(argc, argv, i, "-o", png, error) ||
            TakeOption(argc, argv, i, "--svg", svg, error)) {
            if (error) return 2;
            continue;
        }
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::printf(
                "usage: stampqrx preview JOB [-o PNG] [--svg SVG]\n"
                "Checks an engraver job, prints what it holds and draws it: the raster power in "
                "grey\n"
                "(black: power 0, the raised surface; white: full power, burned away) and the cut\n"
                "paths in red. Without -o the picture goes to JOB's name with .png.\n");
            return 0;
        }
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "stampqrx: preview: unknown option '%s'\n", argv[i]);
            return Usage();
        }
        if (!job_path.empty()) return Usage();
        job_path = argv[i];
    }
    if (job_path.empty()) return Usage();
    if (png.empty() && svg.empty()) png = DefaultPng(job_path);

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

    std::string bytes, why;
    if (!ReadJobFile(job_path, bytes, why)) {
        std::fprintf(stderr, "stampqrx: %s: %s\n", job_path.c_str(), why.c_str());
        return 1;
    }
    DecodedJob job;
    Preview preview;
    JobDecodeError decode_error;
    if (!BuildPreview(bytes, job, preview, decode_error)) {
        std::fprintf(stderr, "stampqrx: %s: %s\n", job_path.c_str(),
                     FormatDecodeError(decode_error).c_str());
        return 1;
    }
    std::fputs(FormatJobSummary(job).c_str(), stdout);
    std::string write_error;
    if (!png.empty()) {
        if (!WritePreviewPng(preview, job, png, write_error)) {
            std::fprintf(stderr, "stampqrx: %s\n", write_error.c_str());
            return 1;
        }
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
