// The print call's answers when things go wrong: outputs that cannot be written, outputs that are
// links or devices, and inputs that are no design files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "document/document.h"
#include "host/files.h"
#include "host/host.h"
#include "print/print.h"
#include "tests/support/test_env.h"

namespace {

// Provokes failing prints and checks the status, the reason and what is left on disk. Print calls
// PrintDesign in this process, where a test can swap the file services or pass odd paths. The
// signal and time limit tests instead fork and run the built program, because they judge the exit
// status of a whole process. Png and SlowPdf build their inputs in memory, so that a tiny file can
// declare a huge picture or cost a very long read. Entries lists the private directory, where a
// leftover job or temporary file would show up.
const std::string kExample = STAMPQRX_SOURCE_DIR "/examples/stamp_sheet.svg";
const std::string kBinary = STAMPQRX_BINARY_DIR "/stampqrx";

class PrintFaults : public ::testing::Test {
  protected:
    // The fixed settings keep the piece and resolution the same in each call, so outcomes differ
    // only by input, destination and the services in force.
    PrintOutcome Print(const std::string& input, const std::string& destination) {
        PrintRequest request;
        request.input = input;
        request.destination = destination;
        request.settings = {"PrintQuality=150", "PieceWidth=1016", "PieceLength=762"};
        return PrintDesign(request);
    }
    std::vector<std::string> Entries() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir;
    ScopedEnv wininiEnv{"STAMPQRX_WININI", dir.file("win.ini").c_str()};
};

// Fails every write with an error.
struct FailingWrites {
    // Static because Write is a plain function with no object to look in. The last constructed
    // instance therefore sets the error for all of them.
    static inline int error = 0;
    // Follows the contract of POSIX write: errno holds the cause and the result is -1. The comma
    // operator sets errno first and yields -1.
    static ssize_t Write(int, const void*, size_t) { return errno = error, -1; }
    FileServices services;
    // Starts from the default services and replaces write alone, so opening, renaming and deleting
    // still act on real files.
    explicit FailingWrites(int e) : services(DefaultFiles()) {
        error = e;
        services.write = Write;
    }
    // The table points into this object, which must therefore outlive any override that uses it.
    HostTable table() {
        HostTable t;
        t.files = &services;
        return t;
    }
};

// A job that could not be written whole fails, and the name holds no job afterwards, not even
// the one an earlier run left there.
TEST_F(PrintFaults, UnwrittenJobsFailAndLeaveNothingUnderTheName) {
    const std::string job = dir.file("out.prn");
    for (int error : {ENOSPC, EIO, EFBIG}) {
        SCOPED_TRACE(strerror(error));
        // Put back in each round, because the failed print of the round before has removed it.
        WriteFileBytes(job, "an older job");
        PrintOutcome outcome;
        {
            // The profile is written before the job: give it its file first.
            Print(kExample, dir.file("warm.prn"));
            FailingWrites failing(error);
            // Declared after `failing`, so it is destroyed first and no override is left pointing
            // at dead services. The block ends before the checks, which then run with the normal
            // services again.
            HostOverride o(failing.table());
            outcome = Print(kExample, job);
        }
        EXPECT_EQ(outcome.status, PrintStatus::kFailed);
        EXPECT_EQ(outcome.ExitStatus(), 1);
        EXPECT_NE(outcome.reason.find("could not be written"), std::string::npos) << outcome.reason;
        EXPECT_FALSE(FileExists(job));
        // Checks the temporary files separately from the job name: a failed write must release
        // these too.
        EXPECT_EQ(LiveTempFiles(), 0u);
    }
    struct stat st {};
    // On Linux each write to /dev/full fails with ENOSPC, which tests the same path without
    // replaced services. The part is skipped where the device does not exist.
    if (stat("/dev/full", &st) == 0) {
        PrintOutcome outcome = Print(kExample, "/dev/full");
        EXPECT_EQ(outcome.ExitStatus(), 1);
        EXPECT_NE(outcome.reason.find("could not be written"), std::string::npos);
        ASSERT_EQ(stat("/dev/full", &st), 0);
        // Clearing up after a failure must not delete or replace a device, so the name still has
        // to be a character device.
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    // A design that cannot be read leaves no older job either; a bad request touches nothing.
    WriteFileBytes(job, "an older job");
    EXPECT_EQ(Print(dir.file("missing.svg"), job).ExitStatus(), 1);
    EXPECT_FALSE(FileExists(job));
    WriteFileBytes(job, "an older job");
    PrintRequest bad;
    bad.input = kExample;
    bad.destination = job;
    bad.settings = {"RasterPower=101"};
    // Status 2 marks a request refused for its settings, while the unreadable design above gives
    // 1. Only the refused request leaves the older job in place.
    EXPECT_EQ(PrintDesign(bad).ExitStatus(), 2);
    EXPECT_EQ(ReadFileBytes(job), "an older job");
}

// A link is followed to its target, which is replaced; the link stays. The design itself is never
// the job.
TEST_F(PrintFaults, LinksKeepTheirPlaceAndTheDesignIsNeverReplaced) {
    // The target lies in a second directory, so the job has to be written where the link leads and
    // not beside the link.
    TempDir elsewhere;
    const std::string link = dir.file("link.prn");
    symlink(elsewhere.file("real.prn").c_str(), link.c_str());
    PrintOutcome outcome = Print(kExample, link);
    ASSERT_EQ(outcome.status, PrintStatus::kDone) << outcome.reason;
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and could not tell whether the link had
    // been replaced by a file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(ReadFileBytes(elsewhere.file("real.prn")).starts_with("\x1b%-12345X"));

    // As `-o /dev/stdout` with standard output on a pipe: written straight through.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string out = dir.file("stdout-like");
    // On Linux this name leads to the write end of the pipe in this very process, so opening it
    // gives a pipe and not a regular file.
    symlink(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), out.c_str());
    // Lets the read below return at once on an empty pipe, even if some write end were still open.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // Nobody reads while Print runs on this same thread. A job larger than the pipe's capacity
    // would block for ever, so the capacity is raised to 1 MiB (1 << 20).
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    outcome = Print(kExample, out);
    close(fds[1]);
    ASSERT_EQ(outcome.status, PrintStatus::kDone) << outcome.reason;
    char head[9] = {};
    EXPECT_EQ(read(fds[0], head, 9), 9);
    EXPECT_EQ(std::string(head, 9), "\x1b%-12345X");
    close(fds[0]);
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    const std::string design = dir.file("design.svg");
    WriteFileBytes(design, ReadFileBytes(kExample));
    // Naming the design as its own destination must be refused before anything is written, which
    // the byte comparison below confirms.
    outcome = Print(design, design);
    EXPECT_EQ(outcome.status, PrintStatus::kBadRequest);
    EXPECT_EQ(ReadFileBytes(design), ReadFileBytes(kExample));
}

// A PNG checksum covers the chunk's type and data but not its length, so the caller joins just
// these two.
uint32_t Crc(const std::string& type_and_data) {
    return uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(type_and_data.data()), uInt(type_and_data.size())));
}

// Lays out a PNG chunk as length, type, data and checksum. The length counts the data alone, so
// IEND has length 0 and takes 12 bytes in all.
std::string Chunk(const std::string& type, const std::string& data) {
    // PNG numbers are stored with the high byte first: 46000 is 0xB3B0 and becomes 00 00 B3 B0.
    auto be = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    return be(uint32_t(data.size())) + type + data + be(Crc(type + data));
}

// A grey PNG of w x h pixels declared in its header, with `rows` rows of data.
std::string Png(uint32_t w, uint32_t h, uint32_t rows) {
    auto be = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    std::string raw;
    // Each row begins with filter byte 0, meaning unfiltered, followed by w grey values that
    // change from row to row. With `rows` below h, the header promises more than the data holds.
    for (uint32_t y = 0; y < rows; ++y) raw += '\0' + std::string(w, char(y * 7));
    // compressBound gives the worst case size; compress then lowers n to the bytes really used,
    // and only those go into IDAT.
    std::vector<Bytef> packed(compressBound(uLong(raw.size())));
    uLongf n = uLongf(packed.size());
    compress(packed.data(), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    // The five bytes after the size are bit depth 8, colour type 0 (grey), and zero for
    // compression, filter and interlace. The explicit length 5 is needed because a plain C string
    // would end at the first zero byte.
    return "\x89PNG\r\n\x1a\n" +
           Chunk("IHDR", be(w) + be(h) + std::string("\x08\x00\x00\x00\x00", 5)) +
           Chunk("IDAT", std::string(reinterpret_cast<char*>(packed.data()), n)) +
           Chunk("IEND", "");
}

// Only whole design files are read: each fault is named, and none takes long or much memory.
TEST_F(PrintFaults, InputsThatAreNoDesignsAreNamed) {
    const std::string job = dir.file("out.prn");
    WriteFileBytes(dir.file("empty.svg"), "");
    // Opening a FIFO that has no writer blocks a plain reader, so the print has to find out the
    // file's type before it waits on its content.
    mkfifo(dir.file("fifo.svg").c_str(), 0600);
    const std::string good_png = Png(64, 48, 48);
    WriteFileBytes(dir.file("good.png"), good_png);
    // Twenty bytes take away the 12 byte IEND chunk and the last 8 bytes of IDAT, which are its
    // checksum and the end of the compressed data.
    WriteFileBytes(dir.file("cut.png"), good_png.substr(0, good_png.size() - 20));
    // No rows at all: the file stays well under 200 bytes though its header declares 46000 x 46000
    // pixels. A refusal must thus come from the declared size, not from the size of the file.
    WriteFileBytes(dir.file("huge.png"), Png(46000, 46000, 0));
    const struct {
        std::string input;
        const char* reason;
    } cases[] = {
        {dir.path(), "is a directory"},
        {dir.file("empty.svg"), "empty.svg: empty file"},
        {"/dev/zero", "/dev/zero: not a regular file"},
        {dir.file("fifo.svg"), "not a regular file"},
        {dir.file("cut.png"), "a truncated PNG picture"},
        {dir.file("huge.png"), "a picture of 46000 x 46000 pixels"},
    };
    EXPECT_LT(ReadFileBytes(dir.file("huge.png")).size(), 200u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto start = std::chrono::steady_clock::now();
        PrintOutcome outcome = Print(c.input, job);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(outcome.ExitStatus(), 1);
        EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
        EXPECT_FALSE(FileExists(job));
    }
    // The uncut picture prints, which shows that cut.png failed for its missing end and not for
    // being a PNG.
    PrintOutcome outcome = Print(dir.file("good.png"), job);
    EXPECT_EQ(outcome.status, PrintStatus::kDone) << outcome.reason;

    // The document reader itself refuses such a picture rather than decode 2 billion pixels.
    std::string huge = Png(46000, 46000, 0), error;
    auto doc = Document::Open("huge.png", std::vector<uint8_t>(huge.begin(), huge.end()), error);
    // Open may already turn the picture down. If it does not, LoadPage has to, with the reason and
    // within the time limit.
    if (doc) {
        const auto start = std::chrono::steady_clock::now();
        DesignPage page;
        EXPECT_FALSE(doc->LoadPage(0, DocumentOptions{}, page, error));
        EXPECT_NE(error.find("a picture of 46000 x 46000 pixels"), std::string::npos) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }

    // "-" reads the design from standard input.
    const std::string command = "'" + kBinary + "' print - -o '" + job +
                                "' --set PrintQuality=150 < '" + kExample + "' > /dev/null 2>&1";
    // The print of good.png left a job here, which could otherwise pass for the output of the
    // command.
    std::filesystem::remove(job);
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(ReadFileBytes(job).starts_with("\x1b%-12345X"));
}

// A small PDF that takes very long to read: each form draws the one below it twice, 2^26 lines.
std::string SlowPdf() {
    const int depth = 26;
    // The index is the object number. With depth 26 there are 37 slots: 1 to 4 hold the document,
    // 10 to 36 the forms, and 0 and 5 to 9 stay empty.
    std::vector<std::string> objects(11 + depth);
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    const std::string content = "/X" + std::to_string(depth) + " Do";
    // The page knows only the topmost form, X26, which is object 10 + 26 = 36.
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject << /X" +
                 std::to_string(depth) + " " + std::to_string(10 + depth) +
                 " 0 R >> >> /Contents 4 0 R >>";
    objects[4] =
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    // Form i is object 10 + i and draws form i - 1, object 9 + i, twice; form 0 draws a single
    // line. Form 1 thus draws 2 lines, form 2 draws 4, and form 26 draws 67,108,864.
    for (int i = 0; i <= depth; ++i) {
        std::string c =
            i == 0 ? "0 0 m 10 10 l S"
                   : "/X" + std::to_string(i - 1) + " Do /X" + std::to_string(i - 1) + " Do";
        std::string res = i == 0 ? ""
                                 : "/Resources << /XObject << /X" + std::to_string(i - 1) + " " +
                                       std::to_string(9 + i) + " 0 R >> >> ";
        objects[10 + i] = "<< /Type /XObject /Subtype /Form /BBox [0 0 72 72] " + res + "/Length " +
                          std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream";
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets(objects.size(), 0);
    for (size_t k = 1; k < objects.size(); ++k) {
        // Unused numbers keep offset 0, which the table below takes as the sign of a free entry.
        if (objects[k].empty()) continue;
        offsets[k] = pdf.size();
        pdf += std::to_string(k) + " 0 obj\n" + objects[k] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size()) + "\n0000000000 65535 f \n";
    for (size_t k = 1; k < objects.size(); ++k) {
        char line[32];
        // Cross-reference entries must be exactly 20 bytes long, including the space and newline
        // at the end, because readers find them by position.
        std::snprintf(line, sizeof line, "%010zu %05d %c \n", offsets[k], offsets[k] ? 0 : 65535,
                      offsets[k] ? 'n' : 'f');
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size()) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Ctrl-C, SIGTERM, SIGHUP and the time limit stop a print while its design is still being read,
// with the shell's status, no job and no reader left running.
TEST_F(PrintFaults, StopsWhileTheDesignIsRead) {
    const std::string design = dir.file("slow.pdf");
    WriteFileBytes(design, SlowPdf());
    const struct {
        // A signal gives 128 plus its number: 2, 15 and 1 make 130, 143 and 129. The time limit
        // gives 124, as the timeout command does.
        int sig;  // 0: the time limit
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {0, 124}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig ? strsignal(c.sig) : "--timeout");
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child gets no input and stays silent, so it neither waits for the terminal nor
            // mixes its messages with the test output.
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(kBinary.c_str(), "stampqrx", "print", design.c_str(), "-o",
                  dir.file("slow.prn").c_str(), "--timeout", c.sig ? "60" : "0.5", nullptr);
            // Reached only if execl fails. _exit leaves without running the test process's own
            // cleanup in the child, and 127 matches none of the expected statuses.
            _exit(127);
        }
        if (c.sig) {
            // Gives the program time to start and get into the design. A signal that came before
            // it was handled would kill the child outright, and WIFEXITED below would be false.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            kill(pid, c.sig);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(Entries(), (std::vector<std::string>{"slow.pdf", "win.ini"}));
    }
    // No page reader outlives its print.
    EXPECT_EQ(system("pgrep -f '[s]tampqrx print .*slow.pdf' > /dev/null"), 256);
}

// The same signals in the middle of writing a job: the job is deleted, its temporary file too.
TEST_F(PrintFaults, StopsWhileTheJobIsWritten) {
    std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='24in' height='15in' viewBox='0 0 1728 "
        "1080'><rect x='4' y='4' width='1720' height='1072' fill='none' stroke='#00f'/>";
    // Draws 26 rows of 42 squares, 1092 in all. At 1200 dpi the 24 x 15 inch page is 28800 x 18000
    // pixels, work enough for the signal to arrive while the job is being written.
    for (int y = 20; y < 1060; y += 40)
        for (int x = 20; x < 1700; x += 40)
            svg += "<rect x='" + std::to_string(x) + "' y='" + std::to_string(y) +
                   "' width='20' height='20' fill='#000'/>";
    svg += "</svg>";
    const std::string design = dir.file("big.svg");
    WriteFileBytes(design, svg);
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(kBinary.c_str(), "stampqrx", "print", design.c_str(), "-o",
                  dir.file("big.prn").c_str(), "--set", "PrintQuality=1200", nullptr);
            _exit(127);
        }
        bool started = false;
        // The temporary file's appearance shows that writing has begun, which a fixed delay could
        // not. The wait ends after 4000 rounds of 5 ms, about 20 seconds plus the listings.
        for (int i = 0; i < 4000 && !started; ++i) {
            for (const std::string& name : Entries())
                if (name.starts_with(".big.prn.stampqrx-")) started = true;
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(started);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        // Neither big.prn nor the temporary file seen above may remain; the profile and the design
        // do.
        EXPECT_EQ(Entries(), (std::vector<std::string>{"big.svg", "win.ini"}));
    }
}

}  // namespace
