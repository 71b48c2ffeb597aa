// The print call on its own: repeated calls in one process, designs given as bytes, cancellation
// and page selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "print/print.h"
#include "tests/support/test_env.h"

namespace {

// Sends print requests through PrintDesign and judges them by status, exit code and the files left
// in a private directory. The fixture builds a valid request, and each test then alters it or adds
// an observer before the call. Profile and jobs share the fixture's directory, so a listing shows
// at once whether a call left something extra. One test also runs the built program through the
// shell, to compare its job with the jobs made in this process.
const std::string kExample = STAMPQRX_SOURCE_DIR "/examples/stamp_sheet.svg";
const std::string kBinary = STAMPQRX_BINARY_DIR "/stampqrx";

class PrintCall : public ::testing::Test {
  protected:
    PrintRequest Request(const std::string& job) {
        PrintRequest r;
        r.input = kExample;
        r.settings = {"PieceWidth=1016", "PieceLength=762", "PrintQuality=300"};
        r.destination = dir.file(job);
        return r;
    }
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives entries in no fixed order, so they are sorted before tests
        // compare them with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Must stay the first member: the two variables below take their values from it when they are
    // initialised, and it is destroyed after them.
    TempDir dir;
    ScopedEnv wininiEnv{"STAMPQRX_WININI", dir.file("win.ini").c_str()};
    ScopedEnv spoolEnv{"STAMPQRX_SPOOL", dir.path().c_str()};
};

// Nothing of one call stays behind for the next: a second call, a call from bytes and a fresh
// process all write the same job.
TEST_F(PrintCall, RepeatedCallsWriteTheBytesOfAFreshProcess) {
    PrintOutcome first = PrintDesign(Request("first.prn"));
    ASSERT_EQ(first.status, PrintStatus::kDone) << first.reason;
    ASSERT_EQ(first.jobs, std::vector<std::string>{dir.file("first.prn")});
    PrintOutcome second = PrintDesign(Request("second.prn"));
    ASSERT_EQ(second.status, PrintStatus::kDone) << second.reason;

    PrintRequest from_bytes = Request("bytes.prn");
    std::string svg = ReadFileBytes(kExample);
    from_bytes.bytes.assign(svg.begin(), svg.end());
    from_bytes.input = "stamp_sheet.svg";  // a name only: the bytes are the design
    PrintOutcome third = PrintDesign(from_bytes);
    ASSERT_EQ(third.status, PrintStatus::kDone) << third.reason;

    // The single quotes keep paths with spaces as one shell word. The settings repeat those of
    // Request, since any difference would change the job that is compared below.
    std::string command = "'" + kBinary + "' print '" + kExample + "' -o '" + dir.file("cli.prn") +
                          "' --set PieceWidth=1016 --set PieceLength=762 --set PrintQuality=300 "
                          ">/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const std::string job = ReadFileBytes(dir.file("first.prn"));
    // Guards the comparisons that follow: without a minimum size, four empty or stunted files
    // would count as equal.
    EXPECT_GT(job.size(), 1000u);
    EXPECT_EQ(ReadFileBytes(dir.file("second.prn")), job);
    EXPECT_EQ(ReadFileBytes(dir.file("bytes.prn")), job);
    EXPECT_EQ(ReadFileBytes(dir.file("cli.prn")), job);
}

// Cancelled at the first band, or before any: no job file, no temporary file; and the next call
// prints whole.
TEST_F(PrintCall, ACancelledCallLeavesNoFile) {
    // Cancels by counting how often the print asks, so the stopping point does not depend on
    // timing.
    struct CancelAfter : PrintObserver {
        int bands_left;
        int progress = 0;
        explicit CancelAfter(int n) : bands_left(n) {}
        void Progress(int, int, int32_t, int32_t) override { ++progress; }
        // The test sees the value before the decrement: with n = 1 the first question finds 1 and
        // answers no, the second finds 0 and answers yes. With n = 0 the first answer is already
        // yes.
        bool Cancelled() override { return bands_left-- <= 0; }
    };
    for (int after : {0, 1, 3}) {
        SCOPED_TRACE(after);
        CancelAfter observer(after);
        PrintOutcome outcome = PrintDesign(Request("job.prn"), &observer);
        EXPECT_EQ(outcome.status, PrintStatus::kCancelled);
        // 130 is 128 + 2, the shell's status for a command ended by SIGINT.
        EXPECT_EQ(outcome.ExitStatus(), 130);
        EXPECT_TRUE(outcome.jobs.empty());
        // The profile stays even when the print is cancelled. Listing the whole directory also
        // catches temporary files, whatever their names.
        EXPECT_EQ(Files(), std::vector<std::string>{"win.ini"});
    }
    PrintOutcome outcome = PrintDesign(Request("job.prn"));
    EXPECT_EQ(outcome.status, PrintStatus::kDone) << outcome.reason;
    EXPECT_EQ(Files(), (std::vector<std::string>{"job.prn", "win.ini"}));
}

TEST_F(PrintCall, RefusedRequestsWriteNothing) {
    struct Case {
        const char* what;
        PrintRequest request;
        PrintStatus status;
    };
    // Each case starts as a valid request and is then changed in place through back(), so one
    // fault alone decides the status.
    std::vector<Case> cases;
    cases.push_back({"page out of range", Request("job.prn"), PrintStatus::kBadRequest});
    cases.back().request.pages = {2};
    cases.push_back({"no destination", Request(""), PrintStatus::kBadRequest});
    cases.back().request.destination.clear();
    cases.push_back({"bad setting", Request("job.prn"), PrintStatus::kBadRequest});
    cases.back().request.settings.push_back("Copies=2");
    // Expects kFailed, not kBadRequest: the request is well formed and only the content is no
    // design. The bytes are given here, so no notes.txt has to exist.
    cases.push_back({"not a design", Request("job.prn"), PrintStatus::kFailed});
    cases.back().request.input = "notes.txt";
    cases.back().request.bytes = {'h', 'e', 'l', 'l', 'o'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrintOutcome outcome = PrintDesign(c.request);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_FALSE(outcome.reason.empty());
        EXPECT_EQ(outcome.reason.find('\n'), std::string::npos) << outcome.reason;
        EXPECT_FALSE(FileExists(dir.file("job.prn")));
    }
}

}  // namespace
