// The example and the benchmark designs printed with each stamp processor: the jobs must be the
// same byte for byte. A few small resolutions here; bench/check_identity.sh runs every resolution.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/print_cmd.h"
#include "tests/support/test_env.h"

namespace {

// Prints one design in this process under the named processor and hands back the bytes of the job
// file. A failed print is only recorded, so the read below still runs and the caller must not take
// the result as proof of a job.
std::string PrintWith(const char* processor, const TempDir& dir, const std::string& design, int dpi,
                      int compression) {
    ScopedEnv env("STAMPQRX_STAMP", processor);
    // Named after the processor, so the two runs of a case write to different files in the shared
    // folder.
    const std::string job = dir.file(std::string(processor) + ".prn");
    std::vector<std::string> args = {design,
                                     "-o",
                                     job,
                                     "--set",
                                     "PrintQuality=" + std::to_string(dpi),
                                     "--set",
                                     "Compression=" + std::to_string(compression)};
    std::vector<char*> argv;
    // These pointers reach into the strings of args, which must stay unchanged until RunPrint
    // returns. The closing null is not counted: seven arguments give eight entries.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(RunPrint(int(args.size()), argv.data()), 0) << design;
    return ReadFileBytes(job);
}

TEST(StampProcessors, DesignsGiveTheSameJobs) {
    TempDir dir;
    // Both processors run against this one profile path, so a differing setting cannot account for
    // differing jobs.
    ScopedEnv wininiEnv{"STAMPQRX_WININI", dir.file("win.ini").c_str()};
    const std::string examples = STAMPQRX_SOURCE_DIR "/examples/";
    const std::string designs = STAMPQRX_SOURCE_DIR "/bench/designs/";
    struct Case {
        std::string design;
        int dpi, compression;
    } cases[] = {
        {examples + "stamp_sheet.svg", 150, 7}, {examples + "stamp_sheet.svg", 150, 1},
        {examples + "stamp_sheet.svg", 300, 7}, {examples + "stamp_sheet.svg", 300, 1},
        {designs + "grey_sheet.svg", 150, 1},   {designs + "photo.svg", 150, 7},
        {designs + "no_fence.svg", 150, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.design + " " + std::to_string(c.dpi) + " dpi, Compression " +
                     std::to_string(c.compression));
        const std::string reference = PrintWith("reference", dir, c.design, c.dpi, c.compression);
        const std::string distance = PrintWith("distance", dir, c.design, c.dpi, c.compression);
        // Two empty results would compare equal, so a size floor comes first.
        EXPECT_GT(reference.size(), 1000u);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary jobs on a
        // mismatch.
        EXPECT_TRUE(reference == distance);
    }
}

}  // namespace
