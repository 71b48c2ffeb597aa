/*
 * Exercises the host spooler from opening a job to its end, along with the mapping from port names
 * to files and the cancel flag. A job opened with OpenJob buffers what WriteSpool receives and
 * spills it to a temporary file beside the destination; CloseJob puts that file in place, while
 * DeleteJob or process exit removes it. Devices are the exception and are written directly. Tests
 * that use plain port names set STAMPQRX_SPOOL before opening a job, since it chooses the folder.
 */
#include "host/spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace {

// The iteration order of a directory is unspecified, so callers compare the exact result only when
// a single file is expected.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    return names;
}

// Counts bytes that have reached files, temporary ones included; data still held in the spooler's
// buffer doesn't show up.
uint64_t BytesIn(const std::string& dir) {
    uint64_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) total += e.file_size();
    return total;
}

}  // namespace

TEST(Spool, BytesArriveInOrderAcrossPagesOnlyAtClose) {
    TempDir dir;
    ScopedEnv env("STAMPQRX_SPOOL", dir.path().c_str());
    uint16_t job = OpenJob("LPT1:", "doc", 0);
    ASSERT_NE(job, 0);
    std::string expected;
    StartSpoolPage(job);
    // Many small pieces, as the rows of a band arrive: they must not reach the file one by one.
    for (int i = 0; i < 1000; ++i) {
        std::string piece = "row" + std::to_string(i) + ";";
        EXPECT_EQ(WriteSpool(job, piece.data(), uint16_t(piece.size())), int16_t(piece.size()));
        expected += piece;
        // Turns the page after every hundredth piece, at i = 99, 199 and so on. The last turn, at
        // i = 999, leaves a page open for the writes that follow the loop.
        if (i % 100 == 99) {
            EXPECT_EQ(EndSpoolPage(job), 1);
            EXPECT_EQ(StartSpoolPage(job), 1);
        }
    }
    // The thousand pieces add up to 10 * 5 + 90 * 6 + 900 * 7 = 6890 bytes, and neither that
    // amount nor the page ends may force a write.
    EXPECT_EQ(BytesIn(dir.path()), 0u) << "small writes are buffered";
    // A piece larger than the buffer, with every byte value.
    std::string big(70000, '\0');
    // 7 has no common factor with 256, so each run of 256 bytes contains every value once, zero
    // bytes included.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
    // The length is 16 bits wide, so 70000 bytes need two calls: 65535 and then 4465.
    WriteSpool(job, big.data(), 65535);
    WriteSpool(job, big.data() + 65535, uint16_t(big.size() - 65535));
    expected += big;
    WriteSpool(job, "end", 3);
    expected += "end";
    EndSpoolPage(job);
    EXPECT_FALSE(FileExists(dir.file("LPT1.prn")));
    EXPECT_EQ(CloseJob(job), 1);
    EXPECT_EQ(ReadFileBytes(dir.file("LPT1.prn")), expected);
    // The temporary file must be gone as well, leaving only the finished job.
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"LPT1.prn"});
    EXPECT_EQ(SpoolOpenJobs(), 0u);
    // The handle is spent.
    EXPECT_EQ(WriteSpool(job, "x", 1), SP_ERROR);
    EXPECT_EQ(CloseJob(job), SP_ERROR);
}

TEST(Spool, CloseReplacesAnEarlierJob) {
    TempDir dir;
    ScopedEnv env("STAMPQRX_SPOOL", dir.path().c_str());
    // Longer than the new job on purpose: overwriting in place would leave a tail of the old text
    // behind. Until the close, readers still see the old job whole.
    WriteFileBytes(dir.file("COM2.prn"), "old job that is longer");
    uint16_t job = OpenJob("COM2:", nullptr, 7);
    WriteSpool(job, "new", 3);
    EXPECT_EQ(ReadFileBytes(dir.file("COM2.prn")), "old job that is longer");
    CloseJob(job);
    EXPECT_EQ(ReadFileBytes(dir.file("COM2.prn")), "new");
}

TEST(Spool, DestinationNeverLeavesTheSpoolFolder) {
    ScopedEnv env("STAMPQRX_SPOOL", "/spool");
    // For a plain port name one trailing colon is dropped, and dots, backslashes, inner colons and
    // control characters each become an underscore, so "C:x:" gives C_x. A slash marks a path,
    // which is used unchanged, trailing colon included. Empty and null names share one default.
    struct Case {
        const char* port;
        const char* dest;
    } cases[] = {
        {"LPT1:", "/spool/LPT1.prn"},
        {"LPT1", "/spool/LPT1.prn"},
        {"FILE:", "/spool/FILE.prn"},
        {"..", "/spool/__.prn"},
        {"..:", "/spool/__.prn"},
        {".hidden", "/spool/_hidden.prn"},
        {"a\\..\\b:", "/spool/a____b.prn"},
        {"C:x:", "/spool/C_x.prn"},
        {"tab\there\n", "/spool/tab_here_.prn"},
        {"", "/spool/stampqrx.prn"},
        {nullptr, "/spool/stampqrx.prn"},
        // A port that is a path names the file itself.
        {"out/job.prn", "out/job.prn"},
        {"/tmp/x:", "/tmp/x:"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpoolDestination(c.port), c.dest) << (c.port ? c.port : "null");
    std::string longPort(200, 'A');
    // Names are cut to 64 characters before the extension is added.
    EXPECT_EQ(SpoolDestination(longPort.c_str()), "/spool/" + std::string(64, 'A') + ".prn");
    ScopedEnv unset("STAMPQRX_SPOOL", nullptr);
    // Without the variable, jobs go to the current folder.
    EXPECT_EQ(SpoolDestination("LPT1:"), "./LPT1.prn");
}

TEST(Spool, PathPortWritesThatFile) {
    TempDir dir;
    std::string port = dir.file("job.out");
    uint16_t job = OpenJob(port.c_str(), "doc", 0);
    ASSERT_NE(job, 0);
    WriteSpool(job, "abc", 3);
    EXPECT_EQ(FilesIn(dir.path()).size(), 1u);  // only the temporary file, beside it
    EXPECT_FALSE(FileExists(port));
    EXPECT_EQ(CloseJob(job), 1);
    EXPECT_EQ(ReadFileBytes(port), "abc");
    struct stat st;
    ASSERT_EQ(stat(port.c_str(), &st), 0);
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // expected mode is 0644; a temporary file's usual 0600 would fail.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "an ordinary file, not a private temporary one";
}

TEST(Spool, DeleteJobLeavesNothing) {
    TempDir dir;
    ScopedEnv env("STAMPQRX_SPOOL", dir.path().c_str());
    WriteFileBytes(dir.file("LPT2.prn"), "previous");
    uint16_t job = OpenJob("LPT2:", "doc", 0);
    std::string many(100000, 'x');
    // Two writes of 60000 bytes exceed what the buffer holds, so the delete has both a file on
    // disk and buffered data to discard.
    WriteSpool(job, many.data(), 60000);
    WriteSpool(job, many.data(), 60000);  // some of it has reached the temporary file
    EXPECT_EQ(DeleteJob(job, 0), 1);
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"LPT2.prn"});
    EXPECT_EQ(ReadFileBytes(dir.file("LPT2.prn")), "previous");
    EXPECT_EQ(SpoolOpenJobs(), 0u);
}

TEST(Spool, UnclosedJobLeavesNothingAtExit) {
    TempDir dir;
    ScopedEnv env("STAMPQRX_SPOOL", dir.path().c_str());
    // The block runs in a child process. It exits with 0 only if the temporary file existed, so
    // the later check can't pass merely because nothing was written. std::exit doesn't destroy
    // local objects, so the child's TempDir doesn't clean up and the removal has to come from the
    // spooler's own exit handling.
    EXPECT_EXIT(
        {
            uint16_t job = OpenJob("LPT3:", "doc", 0);
            std::string many(100000, 'x');
            WriteSpool(job, many.data(), 60000);
            WriteSpool(job, many.data(), 60000);
            std::exit(FilesIn(dir.path()).size() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(FilesIn(dir.path()).empty());
}

TEST(Spool, FailuresAreCleanAndReported) {
    TempDir dir;
    // No such folder: no job, and the later calls with its handle are harmless.
    std::string port = dir.file("missing/job.prn");
    uint16_t job = OpenJob(port.c_str(), "doc", 0);
    // Handle 0 means no job, and each later call must refuse it with SP_ERROR.
    EXPECT_EQ(job, 0);
    EXPECT_EQ(StartSpoolPage(job), SP_ERROR);
    EXPECT_EQ(WriteSpool(job, "x", 1), SP_ERROR);
    EXPECT_EQ(EndSpoolPage(job), SP_ERROR);
    EXPECT_EQ(CloseJob(job), SP_ERROR);
    EXPECT_EQ(DeleteJob(job, 0), SP_ERROR);
    // A folder is not a destination.
    EXPECT_EQ(OpenJob(dir.path().c_str(), "doc", 0), 0);
    EXPECT_EQ(OpenJob((dir.path() + "/").c_str(), "doc", 0), 0);
    // Refused opens must not leave a temporary file behind either.
    EXPECT_TRUE(FilesIn(dir.path()).empty());
    // A device is written straight through and never replaced; a failed write is reported.
    job = OpenJob("/dev/null", "doc", 0);
    ASSERT_NE(job, 0);
    WriteSpool(job, "abc", 3);
    EXPECT_EQ(CloseJob(job), 1);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    // Renaming a finished file over the device would have turned it into a regular file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // Not every system has /dev/full, so this part is skipped without it. Writes to it fail for
    // lack of space, and the three buffered bytes meet that failure only at the close, which has
    // to report it.
    if (stat("/dev/full", &st) == 0) {
        job = OpenJob("/dev/full", "doc", 0);
        ASSERT_NE(job, 0);
        WriteSpool(job, "abc", 3);
        EXPECT_EQ(CloseJob(job), SP_ERROR);
    }
    // A close that fails still releases its job.
    EXPECT_EQ(SpoolOpenJobs(), 0u);
}

TEST(Spool, QueryAbortAnswersCancellationPerDeviceContext) {
    // 1 means carry on and 0 means cancelled. The flag belongs to one device context: cancelling 5
    // leaves 6 running, and clearing it lets 5 continue.
    EXPECT_EQ(QueryAbort(5, 0), 1);
    SetJobCancelled(5, true);
    EXPECT_EQ(QueryAbort(5, 0), 0);
    EXPECT_EQ(QueryAbort(6, 0), 1);
    SetJobCancelled(5, false);
    EXPECT_EQ(QueryAbort(5, 0), 1);
}
