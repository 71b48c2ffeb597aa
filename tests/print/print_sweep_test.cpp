// Fault sweeps over a whole print of the example: every host allocation, and every file call of
// the profile and the spooler, fails in turn. Each run must end without a crash, a leaked block or
// a stray file; a print that says it is done wrote the same job as a clean run, and one that fails
// leaves no job under its name and a profile that is the old one or the complete new one.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/files.h"
#include "host/memory.h"
#include "host/spool.h"
#include "print/print.h"
#include "tests/support/test_env.h"

namespace {

const std::string kExample = STAMPQRX_SOURCE_DIR "/examples/stamp_sheet.svg";
// A stored resolution that is no code: the print repairs it and rewrites the profile.
const std::string kProfile = "[Quarrix Stamp,LPT1]\nPrintQuality=300\nRasterPower=60\n";

class PrintSweep : public ::testing::Test {
  protected:
    PrintOutcome Print() {
        PrintRequest request;
        request.input = kExample;
        request.destination = job_;
        request.settings = {"PrintQuality=150", "PieceWidth=1016", "PieceLength=762"};
        return PrintDesign(request);
    }
    int Strays() {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path().filename().string().find(".stampqrx-") != std::string::npos) ++n;
        return n;
    }
    void Reset() {
        WriteFileBytes(ini_, kProfile);
        WriteFileBytes(job_, "an older job");
    }
    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    std::string job_ = dir_.file("out.prn");
    ScopedEnv env_{"STAMPQRX_WININI", ini_.c_str()};
};

TEST_F(PrintSweep, EveryFileCallFailingLeavesOldOrWholeResults) {
    Reset();
    uint32_t total;
    {
        FileFaults count(0, 0);
        ASSERT_EQ(Print().status, PrintStatus::kDone);
        total = count.calls();
    }
    const std::string clean_job = ReadFileBytes(job_), clean_ini = ReadFileBytes(ini_);
    ASSERT_NE(clean_ini, kProfile);
    const uint32_t blocks = GlobalLiveBlocks();
    int swept = 0, failed = 0;
    for (int error : {ENOSPC, EIO, EINTR}) {
        for (uint32_t k = 1; k <= total; ++k) {
            SCOPED_TRACE(std::string(strerror(error)) + " at call " + std::to_string(k));
            Reset();
            PrintOutcome outcome;
            {
                FileFaults fault(k, error);
                outcome = Print();
                if (!fault.failed()) continue;
            }
            ++swept;
            const std::string ini = ReadFileBytes(ini_);
            EXPECT_TRUE(ini == kProfile || ini == clean_ini);
            if (outcome.status == PrintStatus::kDone) {
                EXPECT_TRUE(ReadFileBytes(job_) == clean_job);
            } else {
                ++failed;
                EXPECT_EQ(outcome.status, PrintStatus::kFailed);
                EXPECT_FALSE(outcome.reason.empty());
                EXPECT_FALSE(FileExists(job_));
            }
            if (error == EINTR) {
                EXPECT_EQ(outcome.status, PrintStatus::kDone);
            }
            EXPECT_EQ(Strays(), 0);
            EXPECT_EQ(LiveTempFiles(), 0u);
            EXPECT_EQ(SpoolOpenJobs(), 0u);
            EXPECT_EQ(GlobalLiveBlocks(), blocks);
        }
    }
    EXPECT_GT(failed, 0);
    std::printf("file calls of a print: %u; runs with a fault: %d, of which failed: %d\n", total,
                swept, failed);
}

TEST_F(PrintSweep, EveryAllocationFailingLeavesNoTrace) {
    Reset();
    uint32_t total;
    {
        AllocationFaults count(0, false);
        ASSERT_EQ(Print().status, PrintStatus::kDone);
        total = count.allocations();
    }
    const std::string clean_job = ReadFileBytes(job_);
    const uint32_t blocks = GlobalLiveBlocks();
    int done = 0, failed = 0, differing = 0;
    for (bool persistent : {false, true}) {
        for (uint32_t k = 1; k <= total; ++k) {
            SCOPED_TRACE(std::string(persistent ? "from " : "only ") + std::to_string(k));
            Reset();
            PrintOutcome outcome;
            {
                AllocationFaults fault(k, persistent);
                outcome = Print();
            }
            if (outcome.status == PrintStatus::kDone) {
                ++done;
                // A job that lost part of its work to a failed allocation must still be a job.
                // A job that lost part of its work to a refused allocation is not a done one.
                if (ReadFileBytes(job_) != clean_job) ++differing;
                EXPECT_EQ(ReadFileBytes(job_), clean_job);
            } else {
                ++failed;
                EXPECT_FALSE(FileExists(job_));
            }
            EXPECT_EQ(Strays(), 0);
            EXPECT_EQ(SpoolOpenJobs(), 0u);
            EXPECT_EQ(GlobalLiveBlocks(), blocks);
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_EQ(differing, 0);
    std::printf("allocations of a print: %u; swept once and from then on: %d done, %d failed\n",
                total, done, failed);
}

}  // namespace
