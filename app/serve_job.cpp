// Jobs of the printer server. Each document is read and printed by a job process of its own, under
// limits of processor time and memory, into a work folder; only a complete job reaches the device.
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "app/serve.h"
#include "print/print.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

void Message(pappl_job_t* job, const std::string& text) {
    papplJobSetMessage(job, "%s", text.c_str());
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", text.c_str());
}

// A fresh work folder for one job, removed with everything in it when the job is done.
class WorkDir {
  public:
    explicit WorkDir(int job_id) {
        std::string pattern = g_serve.work + "/job" + std::to_string(job_id) + "-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~WorkDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The name the engraver job carries: the document's own name, as `stampqrx print` would give it.
std::string JobName(pappl_job_t* job) {
    const char* name = nullptr;
    if (ipp_attribute_t* a = papplJobGetAttribute(job, "document-name"))
        name = ippGetString(a, 0, nullptr);
    if (!name || !*name) name = papplJobGetName(job);
    std::string n = name && *name ? fs::path(name).filename().string() : "";
    return n.empty() ? "job" + std::to_string(papplJobGetID(job)) : n;
}

std::string AttributeText(ipp_attribute_t* attr) {
    char text[1024];
    ippAttributeString(attr, text, sizeof text);
    return text;
}

// The default the printer offers for a vendor option that the profile does not keep.
std::string PrinterDefault(pappl_printer_t* printer, const std::string& name) {
    ipp_t* attrs = papplPrinterGetDriverAttributes(printer);
    std::string value;
    if (ipp_attribute_t* a = ippFindAttribute(attrs, (name + "-default").c_str(), IPP_TAG_ZERO))
        value = AttributeText(a);
    ippDelete(attrs);
    return value;
}

// The job's options as the print call's request; false with the job's message set.
bool BuildRequest(pappl_job_t* job, pappl_pr_options_t* options, PrintRequest& request) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    DriverPrinter dp = DriverPrinterOf(printer);
    request.printer = dp.printer;
    request.port = dp.port;
    std::vector<VendorOption> vendor = PrinterOptions(dp);

    JobValues values;
    for (const char* name : {"print-quality", "printer-resolution"})
        if (ipp_attribute_t* a = papplJobGetAttribute(job, name))
            values.emplace_back(name, AttributeText(a));
    if (papplJobGetAttribute(job, "media") || papplJobGetAttribute(job, "media-col")) {
        pappl_pr_options_t* own = options ? nullptr : papplJobCreatePrintOptions(job, 1, false);
        const pappl_media_col_t& media = (options ? options : own)->media;
        values.emplace_back("piece-size", std::to_string(media.size_width) + "x" +
                                              std::to_string(media.size_length));
        if (own) papplJobDeletePrintOptions(own);
    }
    for (const VendorOption& o : vendor) {
        if (ipp_attribute_t* a = papplJobGetAttribute(job, o.name)) {
            values.emplace_back(o.name, AttributeText(a));
        } else if (o.target == OptionTarget::kMirror || o.target == OptionTarget::kFence) {
            // The profile keeps neither; their defaults live with the printer.
            std::string d = PrinterDefault(printer, o.name);
            if (!d.empty()) values.emplace_back(o.name, d);
        }
    }
    std::string error;
    if (!TranslateJobValues(values, vendor, request, error)) {
        Message(job, error);
        return false;
    }
    return true;
}

std::string SignalReason(int sig) {
    switch (sig) {
        case SIGXCPU:
            return "the document needed more than " + std::to_string(g_serve.job_cpu_seconds) +
                   " s of processor time and was stopped";
        case SIGKILL:
            return "the document reader was stopped (out of memory or out of time)";
        default:
            return std::string("the document reader crashed (") + strsignal(sig) + ")";
    }
}

struct ChildResult {
    bool ok = false;
    bool cancelled = false;
    std::string reason;
    std::vector<std::string> jobs;
};

// Runs the job process on `input` and waits for it, stopping it when the job is cancelled or runs
// out of time.
ChildResult RunJobChild(pappl_job_t* job, const PrintRequest& request, const std::string& input,
                        const std::string& name, const std::string& destination) {
    ChildResult result;
    std::vector<std::string> args = {
        g_serve.self, "serve",     "--run-job", "--input",       input,    "--name",    name,
        "--dest",     destination, "--printer", request.printer, "--port", request.port};
    if (!request.preset.empty()) args.insert(args.end(), {"--preset", request.preset});
    if (request.mirror) args.push_back("--mirror");
    args.insert(args.end(), {"--fence", std::to_string(int(request.fence))});
    for (const std::string& s : request.settings) args.insert(args.end(), {"--set", s});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13)) env_store.push_back(*e);
    if (kAddressSanitizer) {
        // The sanitizer reserves far more address space than any limit would allow; it keeps the
        // job within the memory limit itself.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env_store.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                            ":hard_rss_limit_mb=" + std::to_string(g_serve.job_memory_mb) +
                            ":allocator_may_return_null=1:detect_leaks=0");
    }
    std::vector<char*> envp;
    for (std::string& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    struct rlimit cpu {
        rlim_t(g_serve.job_cpu_seconds), rlim_t(g_serve.job_cpu_seconds + 1)
    };
    struct rlimit mem {
        rlim_t(g_serve.job_memory_mb) << 20, rlim_t(g_serve.job_memory_mb) << 20
    };
    struct rlimit core {
        0, 0
    };

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        result.reason = "cannot start the job process";
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        result.reason = "cannot start the job process";
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        setrlimit(RLIMIT_CPU, &cpu);
        setrlimit(RLIMIT_CORE, &core);
        if (!kAddressSanitizer) setrlimit(RLIMIT_AS, &mem);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);

    std::string output;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(g_serve.job_wall_seconds);
    bool killed_for_time = false;
    for (;;) {
        struct pollfd p {
            fds[0], POLLIN, 0
        };
        int n = poll(&p, 1, 100);
        if (n > 0) {
            char buf[4096];
            ssize_t got = read(fds[0], buf, sizeof buf);
            if (got > 0) {
                if (output.size() < 1 << 20) output.append(buf, size_t(got));
                continue;
            }
            if (got == 0 || (errno != EINTR && errno != EAGAIN)) break;
        }
        if (papplJobIsCanceled(job)) {
            kill(pid, SIGKILL);
            result.cancelled = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            killed_for_time = true;
        }
    }
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    long cpu_ms = long(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                  long(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO,
                "Job process: %ld.%03ld s of processor time, peak memory %ld KB.", cpu_ms / 1000,
                cpu_ms % 1000, long(usage.ru_maxrss));

    std::string error_line;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (line.rfind("job ", 0) == 0) result.jobs.push_back(line.substr(4));
        if (line.rfind("error ", 0) == 0) error_line = line.substr(6);
        start = end + 1;
    }
    if (result.cancelled) {
        result.reason = "cancelled";
    } else if (killed_for_time) {
        result.reason = "the document took longer than " +
                        std::to_string(g_serve.job_wall_seconds) + " s and was stopped";
    } else if (WIFSIGNALED(status)) {
        result.reason = SignalReason(WTERMSIG(status));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !result.jobs.empty()) {
        result.ok = true;
    } else {
        result.reason = !error_line.empty() ? error_line
                                            : "the job process failed (exit status " +
                                                  std::to_string(WEXITSTATUS(status)) + ")";
    }
    return result;
}

std::string SafeFileName(const std::string& name);

// Writes complete job files to a file: target: a new file of the job's name in a folder (never
// overwriting another), or the end of a file. A write that fails takes back what it wrote.
bool WriteToFileTarget(pappl_job_t* job, const std::string& uri,
                       const std::vector<std::string>& jobs) {
    static std::mutex targets;  // jobs of two printers may name the same file
    std::lock_guard<std::mutex> lock(targets);
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, userpass,
                        sizeof userpass, host, sizeof host, &port, resource,
                        sizeof resource) < HTTP_URI_STATUS_OK) {
        Message(job, "the printer's device URI " + uri + " is not valid");
        return false;
    }
    if (char* options = std::strchr(resource, '?')) *options = '\0';
    std::error_code ec;
    bool folder = fs::is_directory(resource, ec);
    std::string path;
    int fd = -1;
    off_t start = 0;
    if (folder) {
        std::string base = std::string(resource) + "/" + SafeFileName(papplJobGetName(job));
        for (int n = 1; n < 10000 && fd < 0; ++n) {
            path = n == 1 ? base + ".prn" : base + "-" + std::to_string(n) + ".prn";
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST) break;
        }
    } else {
        path = resource;
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) start = lseek(fd, 0, SEEK_END);
    }
    if (fd < 0) {
        Message(job, "cannot write to " + path + ": " + strerror(errno));
        return false;
    }
    bool ok = true;
    for (const std::string& job_file : jobs) {
        int in = open(job_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            ok = false;
            break;
        }
        char buf[65536];
        ssize_t got;
        while (ok && (got = read(in, buf, sizeof buf)) > 0)
            for (ssize_t done = 0; ok && done < got;) {
                ssize_t n = write(fd, buf + done, size_t(got - done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0)
                    ok = false;
                else
                    done += n;
            }
        close(in);
    }
    if (!ok) {
        Message(job, "cannot write the job to " + path + ": " + strerror(errno));
        if (folder)
            unlink(path.c_str());
        else if (ftruncate(fd, start) < 0) {
        }
    }
    close(fd);
    return ok;
}

// The library (1.3.1) may start a second job of a printer while one prints, when both arrive at
// once; both get the same device, which the first one's end closes. So file: targets are written
// here rather than through the library's device, and writes to other devices go one job at a
// time per printer.
bool CopyToDevice(pappl_job_t* job, pappl_device_t* device, const std::vector<std::string>& jobs) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    std::string uri = papplPrinterGetDeviceURI(printer);
    if (uri.rfind("file:", 0) == 0) return WriteToFileTarget(job, uri, jobs);

    static std::mutex map_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> per_printer;
    std::mutex* m;
    {
        std::lock_guard<std::mutex> lock(map_mutex);
        auto& slot = per_printer[papplPrinterGetName(printer)];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    std::lock_guard<std::mutex> lock(*m);
    for (const std::string& path : jobs) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Message(job, "the job file of the document is missing");
            return false;
        }
        char buf[65536];
        ssize_t got;
        while ((got = read(fd, buf, sizeof buf)) > 0)
            if (papplDeviceWrite(device, buf, size_t(got)) != got) {
                close(fd);
                Message(job, "the engraver's device would not take the job");
                return false;
            }
        close(fd);
    }
    papplDeviceFlush(device);
    return true;
}

// Prints one design file through a job process; the job files are left in `work`.
bool PrintThroughChild(pappl_job_t* job, const PrintRequest& request, const std::string& input,
                       const std::string& destination, std::vector<std::string>& jobs) {
    ChildResult r = RunJobChild(job, request, input, JobName(job), destination);
    if (!r.ok) {
        if (!r.cancelled) Message(job, r.reason);
        return false;
    }
    jobs.insert(jobs.end(), r.jobs.begin(), r.jobs.end());
    return true;
}

// One page of raster, grey (0 black, 255 white), as the job process will read it.
struct RasterJob {
    PrintRequest request;
    std::unique_ptr<WorkDir> work;
    std::vector<std::string> jobs;
    std::vector<uint8_t> page;
    unsigned width = 0, height = 0, bits = 0, space = 0, line_bytes = 0;
    unsigned dpi_x = 0, dpi_y = 0;
    bool failed = false;
};

// Pixels per metre that read back as exactly `dpi` when converted with whole-number arithmetic.
png_uint_32 PixelsPerMetre(unsigned dpi) {
    return png_uint_32((uint64_t(dpi) * 10000 + 253) / 254);
}

bool WriteGreyPng(const std::string& path, const RasterJob& r) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, r.width, r.height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_pHYs(png, info, PixelsPerMetre(r.dpi_x), PixelsPerMetre(r.dpi_y),
                     PNG_RESOLUTION_METER);
        png_write_info(png, info);
        for (unsigned y = 0; y < r.height; ++y)
            png_write_row(png, r.page.data() + size_t(y) * r.width);
        png_write_end(png, info);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

}  // namespace

bool FilterDocument(pappl_job_t* job, pappl_device_t* device, void*) {
    PrintRequest request;
    if (!BuildRequest(job, nullptr, request)) return false;
    WorkDir work(papplJobGetID(job));
    if (!work.ok()) {
        Message(job, "cannot make a work folder for the job");
        return false;
    }
    std::vector<std::string> jobs;
    if (!PrintThroughChild(job, request, papplJobGetFilename(job), work.path() + "/job.prn", jobs))
        return false;
    if (papplJobIsCanceled(job)) return false;
    return CopyToDevice(job, device, jobs);
}

bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*) {
    auto r = std::make_unique<RasterJob>();
    if (!BuildRequest(job, options, r->request)) return false;
    r->work = std::make_unique<WorkDir>(papplJobGetID(job));
    if (!r->work->ok()) {
        Message(job, "cannot make a work folder for the job");
        return false;
    }
    papplJobSetData(job, r.release());
    return true;
}

bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
    auto* r = static_cast<RasterJob*>(papplJobGetData(job));
    if (!r) return false;
    const auto& h = options->header;
    r->width = h.cupsWidth;
    r->height = h.cupsHeight;
    r->bits = h.cupsBitsPerPixel;
    r->space = h.cupsColorSpace;
    r->line_bytes = h.cupsBytesPerLine;
    r->dpi_x = h.HWResolution[0];
    r->dpi_y = h.HWResolution[1];
    if (r->width == 0 || r->height == 0 || r->width > 32767 || r->height > 32767 ||
        uint64_t(r->width) * r->height > (uint64_t(g_serve.job_memory_mb) << 20) / 2 ||
        r->dpi_x == 0 || r->dpi_y == 0) {
        Message(job, "the raster page of " + std::to_string(r->width) + " x " +
                         std::to_string(r->height) + " pixels is larger than the engraver takes");
        r->failed = true;
        return false;
    }
    if (!(r->bits == 1 || r->bits == 8 || r->bits == 16 || r->bits == 24 || r->bits == 32)) {
        Message(job, "raster of " + std::to_string(r->bits) + " bits per pixel is not supported");
        r->failed = true;
        return false;
    }
    try {
        r->page.assign(size_t(r->width) * r->height, 255);
    } catch (const std::bad_alloc&) {
        Message(job, "no memory for the raster page");
        r->failed = true;
        return false;
    }
    return true;
}

bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y,
                     const unsigned char* line) {
    auto* r = static_cast<RasterJob*>(papplJobGetData(job));
    if (!r || r->failed || y >= r->height) return r && !r->failed;
    uint8_t* out = r->page.data() + size_t(y) * r->width;
    // Colour spaces where a high value is ink: black and its relatives.
    bool ink = r->space == CUPS_CSPACE_K;
    for (unsigned x = 0; x < r->width; ++x) {
        unsigned v;
        switch (r->bits) {
            case 1:
                v = (line[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
                break;
            case 8:
                v = ink ? 255 - line[x] : line[x];
                break;
            case 16:
                v = ink ? 255 - line[2 * x] : line[2 * x];
                break;
            default: {
                unsigned step = r->bits / 8;
                const unsigned char* p = line + size_t(x) * step;
                v = (p[0] * 299u + p[1] * 587u + p[2] * 114u) / 1000u;
                break;
            }
        }
        if (r->bits == 1 && !ink) v = 255 - v;  // 1-bit grey: a set bit is white
        out[x] = uint8_t(v);
    }
    return true;
}

bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned page) {
    auto* r = static_cast<RasterJob*>(papplJobGetData(job));
    if (!r || r->failed) return false;
    std::string base = r->work->path() + "/page-" + std::to_string(page + 1);
    if (!WriteGreyPng(base + ".png", *r)) {
        Message(job, "cannot keep the raster page for the job process");
        r->failed = true;
        return false;
    }
    r->page.clear();
    r->page.shrink_to_fit();
    if (!PrintThroughChild(job, r->request, base + ".png", base + ".prn", r->jobs)) {
        r->failed = true;
        return false;
    }
    return true;
}

bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    std::unique_ptr<RasterJob> r(static_cast<RasterJob*>(papplJobGetData(job)));
    papplJobSetData(job, nullptr);
    if (!r || r->failed || papplJobIsCanceled(job)) return false;
    if (r->jobs.empty()) {
        Message(job, "the raster document had no pages");
        return false;
    }
    return CopyToDevice(job, device, r->jobs);
}

// ---- the job process ----

namespace {

// Test hook: a document that starts with this line makes the job process misbehave on purpose, so
// that the server's handling of a reader that crashes, spins or eats memory can be tried. Honoured
// only here, in the job process, and only when the server's environment asks for it.
constexpr char kFaultMagic[] = "%STAMPQRX-TEST-FAULT:";

[[noreturn]] void RunFault(const std::string& kind) {
    if (kind == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    }
    if (kind == "eat") {
        std::vector<std::vector<char>> heap;
        for (;;) heap.emplace_back(size_t(64) << 20, char(1));
    }
    for (;;) asm volatile("");
}

}  // namespace

int RunJobProcess(int argc, char** argv) {
    PrintRequest request;
    std::string input, name;
    for (int i = 0; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "--mirror") {
            request.mirror = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::printf("error the job process was given '%s' without a value\n", opt.c_str());
            return 2;
        }
        std::string value = argv[++i];
        if (opt == "--input")
            input = value;
        else if (opt == "--name")
            name = value;
        else if (opt == "--dest")
            request.destination = value;
        else if (opt == "--printer")
            request.printer = value;
        else if (opt == "--port")
            request.port = value;
        else if (opt == "--preset")
            request.preset = value;
        else if (opt == "--set")
            request.settings.push_back(value);
        else if (opt == "--fence" && (value == "0" || value == "1" || value == "2"))
            request.fence = PrintRequest::Fence(std::stoi(value));
        else {
            std::printf("error the job process was given '%s'\n", opt.c_str());
            return 2;
        }
    }
    try {
        std::ifstream in(input, std::ios::binary);
        request.bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (!in.good() && !in.eof()) {
            std::printf("error cannot read the document\n");
            return 1;
        }
        if (request.bytes.empty()) {
            std::printf("error the document is empty\n");
            return 1;
        }
        const char* hooks = std::getenv("STAMPQRX_SERVE_TEST_FAULTS");
        size_t magic = sizeof kFaultMagic - 1;
        if (hooks && !std::strcmp(hooks, "1") && request.bytes.size() > magic &&
            !std::memcmp(request.bytes.data(), kFaultMagic, magic)) {
            std::string kind(request.bytes.begin() + magic, request.bytes.end());
            RunFault(kind.substr(0, kind.find_first_of("\r\n")));
        }
        request.input = name;
        // The print call reads the settings as one operation under the profile's lock.
        PrintOutcome outcome = PrintDesign(request);
        if (outcome.status != PrintStatus::kDone) {
            std::printf("error %s\n", outcome.reason.c_str());
            return outcome.ExitStatus();
        }
        for (const std::string& job : outcome.jobs) std::printf("job %s\n", job.c_str());
    } catch (const std::bad_alloc&) {
        std::printf("error the document needs more memory than a job may use\n");
        return 1;
    }
    return 0;
}

// ---- file: devices ----
// A file: URI names a folder (each job becomes a file of its own there, named after the job and
// never overwriting another) or a file (jobs are appended). The jobs themselves are written by
// WriteToFileTarget; the device the library opens for a job creates nothing, so that a job that
// fails before it is written leaves nothing behind.

namespace {

struct FileDevice {
    std::string target;
    std::string name;
    bool folder = false;
    int fd = -1;
};

std::string SafeFileName(const std::string& name) {
    std::string out;
    for (unsigned char c : name.substr(0, 100))
        out += (c < 0x20 || c == 0x7F || c == '/' || c == '\\') ? '_' : char(c);
    while (!out.empty() && out[0] == '.') out[0] = '_';
    return out.empty() ? "job" : out;
}

bool FileOpen(pappl_device_t* device, const char* uri, const char* name) {
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass,
                        host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
        resource[0] != '/') {
        papplDeviceError(device, "Bad file URI '%s'.", uri);
        return false;
    }
    auto* f = new FileDevice;
    f->target = resource;
    f->name = name ? name : "job";
    std::error_code ec;
    f->folder = fs::is_directory(f->target, ec);
    if (!f->folder && !fs::is_directory(fs::path(f->target).parent_path(), ec)) {
        papplDeviceError(device, "The folder of '%s' does not exist.", resource);
        delete f;
        return false;
    }
    papplDeviceSetData(device, f);
    return true;
}

void FileClose(pappl_device_t* device) {
    auto* f = static_cast<FileDevice*>(papplDeviceGetData(device));
    if (!f) return;
    if (f->fd >= 0) close(f->fd);
    delete f;
    papplDeviceSetData(device, nullptr);
}

ssize_t FileRead(pappl_device_t*, void*, size_t) {
    return 0;
}

ssize_t FileWrite(pappl_device_t* device, const void* buffer, size_t bytes) {
    auto* f = static_cast<FileDevice*>(papplDeviceGetData(device));
    if (!f) return -1;
    if (f->fd < 0) {
        if (f->folder) {
            std::string base = f->target + "/" + SafeFileName(f->name);
            for (int n = 1; n < 10000 && f->fd < 0; ++n) {
                std::string path = n == 1 ? base + ".prn" : base + "-" + std::to_string(n) + ".prn";
                f->fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (f->fd < 0 && errno != EEXIST) break;
            }
        } else {
            f->fd = open(f->target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
        if (f->fd < 0) {
            papplDeviceError(device, "Cannot write to '%s': %s", f->target.c_str(),
                             strerror(errno));
            return -1;
        }
    }
    const char* p = static_cast<const char*>(buffer);
    size_t left = bytes;
    while (left > 0) {
        ssize_t n = write(f->fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        left -= size_t(n);
    }
    return ssize_t(bytes);
}

pappl_preason_t FileStatus(pappl_device_t*) {
    return PAPPL_PREASON_NONE;
}

}  // namespace

// The library's own device schemes. It registers them together with its file: scheme, whose
// folder mode opens (and truncates) the job's file before the job has printed, and only when
// nothing is registered yet; registering ours first and then its network and USB schemes keeps
// socket:, dnssd:, snmp: and usb: from it. These two are exported by libpappl 1.3.1, though not
// in its headers.
extern "C" void _papplDeviceAddNetworkSchemes(void);
extern "C" void _papplDeviceAddUSBScheme(void);

void AddFileDevices() {
    papplDeviceAddScheme("file", PAPPL_DEVTYPE_FILE, nullptr, FileOpen, FileClose, FileRead,
                         FileWrite, FileStatus, nullptr);
    _papplDeviceAddNetworkSchemes();
    _papplDeviceAddUSBScheme();
}

// ---- one thread per job ----
// The library (1.3.1) starts a job's thread from every check for pending jobs, and a job stays
// pending until its thread has begun; two checks close together (two jobs arriving at once, or one
// arriving as another ends) start two threads for the same job, which then print it twice and end
// it twice. The library makes its threads through pthread_create, so this program's own
// definition, which the library's calls reach, lets one thread per job through and gives a second
// one nothing to do.

namespace {

using ThreadStart = void* (*)(void*);
using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, ThreadStart, void*);

std::mutex g_jobs_mutex;
std::set<void*> g_jobs_running;

struct JobThread {
    ThreadStart process;
    void* job;
};

void* NothingToDo(void*) {
    return nullptr;
}

void* RunJobOnce(void* arg) {
    std::unique_ptr<JobThread> t(static_cast<JobThread*>(arg));
    void* result = t->process(t->job);
    std::lock_guard<std::mutex> lock(g_jobs_mutex);
    g_jobs_running.erase(t->job);
    return result;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, ThreadStart start,
                              void* arg) {
    static const CreateFn real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    static const ThreadStart job_process =
        reinterpret_cast<ThreadStart>(dlsym(RTLD_DEFAULT, "_papplJobProcess"));
    if (!job_process || start != job_process) return real(thread, attr, start, arg);
    {
        std::lock_guard<std::mutex> lock(g_jobs_mutex);
        if (!g_jobs_running.insert(arg).second) return real(thread, attr, NothingToDo, nullptr);
    }
    auto* t = new JobThread{start, arg};
    int status = real(thread, attr, RunJobOnce, t);
    if (status != 0) {
        delete t;
        std::lock_guard<std::mutex> lock(g_jobs_mutex);
        g_jobs_running.erase(arg);
    }
    return status;
}
