// The print command's options for pages, fences, cut width and piece.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "app/print_cmd.h"
#include "tests/print/print_fixture.h"

namespace {

// Runs the command inside the test process. The arguments are taken by value because argv needs
// writable pointers, which stay valid while the strings live. There is no program name in front,
// and the count leaves out the closing null.
int RunCommand(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return RunPrint(int(args.size()), argv.data());
}

using PrintOptionsTest = PrintFixture;

TEST_F(PrintOptionsTest, BadValuesAreRefusedBeforeAnythingIsWritten) {
    std::string design = STAMPQRX_SOURCE_DIR "/examples/stamp_sheet.svg";
    std::string job = dir.file("out.prn");
    const std::vector<std::string> bad[] = {
        {"--fence", "around"},  {"--cut-width", "3"}, {"--cut-width", "-1mm"},
        {"--cut-width", "2in"}, {"--pages", "0"},     {"--pages", "3-1"},
        {"--pages", "1,,2"},    {"--pages", "a"},     {"--piece", "big"},
    };
    for (const auto& option : bad) {
        // Each entry is a flag and its value, put after an otherwise complete command line, so the
        // refusal can only be due to that pair.
        std::vector<std::string> args = {design, "-o", job};
        args.insert(args.end(), option.begin(), option.end());
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(args), 2) << option[0] << " " << option[1];
        std::string said = testing::internal::GetCapturedStderr();
        // What was wrong, then the usage line.
        EXPECT_EQ(said.rfind("stampqrx print: " + option[0], 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
        EXPECT_FALSE(FileExists(job));
    }
    double inches = 0;
    EXPECT_TRUE(ParseLength("0.2mm", inches));
    // 25.4 mm make an inch, so 0.2 mm is about 0.00787 in. With 72 points to the inch, 3.6 pt is
    // 0.05 in.
    EXPECT_NEAR(inches, 0.2 / 25.4, 1e-12);
    EXPECT_TRUE(ParseLength("0.01in", inches));
    EXPECT_NEAR(inches, 0.01, 1e-12);
    EXPECT_TRUE(ParseLength("3.6pt", inches));
    EXPECT_NEAR(inches, 0.05, 1e-12);
}

TEST_F(PrintOptionsTest, AnEmptyDesignExitsOneWithOneLineAndNoJob) {
    WriteFileBytes(dir.file("empty.svg"),
                   "<svg xmlns='http://www.w3.org/2000/svg' width='96' height='96'/>");
    std::string out = dir.file("stderr.txt");
    // The built program is run through the shell here, so that its real exit status and its whole
    // standard error are seen. The quotes keep paths with spaces together, and the empty standard
    // input means it cannot wait for typing.
    std::string command = "'" STAMPQRX_BINARY_DIR "/stampqrx' print '" + dir.file("empty.svg") +
                          "' -o '" + dir.file("job.prn") + "' 2>'" + out + "' </dev/null";
    int status = std::system(command.c_str());
    // system returns a wait status, not an exit code; WEXITSTATUS has meaning only after a normal
    // exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string text = ReadFileBytes(out);
    // One newline means the reason stands alone, without the usage line that follows a bad option.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("nothing to engrave or cut"), std::string::npos) << text;
    EXPECT_FALSE(FileExists(dir.file("job.prn")));
}

// The command reads the design into memory; an SVG's pictures still come from beside the file.
TEST_F(PrintOptionsTest, PicturesBesideAnSvgArePrinted) {
    // A 1 x 1 black PNG, stretched over half the page, and the page's fence.
    const unsigned char png[] = {137, 80, 78,  71,  13, 10, 26, 10,  0,  0,  0,   13,  73,  72,
                                 68,  82, 0,   0,   0,  1,  0,  0,   0,  1,  8,   0,   0,   0,
                                 0,   58, 126, 155, 85, 0,  0,  0,   10, 73, 68,  65,  84,  120,
                                 156, 99, 96,  0,   0,  0,  2,  0,   1,  72, 175, 164, 113, 0,
                                 0,   0,  0,   73,  69, 78, 68, 174, 66, 96, 130};
    WriteFileBytes(dir.file("dot.png"),
                   std::string(reinterpret_cast<const char*>(png), sizeof png));
    // The href is relative, so it resolves only if the folder of the SVG is still known after its
    // bytes have been read.
    WriteFileBytes(dir.file("pic.svg"),
                   "<svg xmlns='http://www.w3.org/2000/svg' width='96' height='96'><image "
                   "width='48' height='96' preserveAspectRatio='none' href='dot.png'/></svg>");
    std::string job = dir.file("pic.prn");
    ASSERT_EQ(RunCommand({dir.file("pic.svg"), "-o", job, "--set", "PrintQuality=150", "--set",
                          "PieceWidth=254", "--set", "PieceLength=254"}),
              0);
    // Exit status 0 does not show that the picture was found, so the job is decoded and its power
    // examined.
    jobfile::DecodedJob decoded;
    jobfile::JobDecodeError error;
    ASSERT_TRUE(jobfile::DecodeJob(ReadFileBytes(job), decoded, error));
    EXPECT_EQ(decoded.min_power, 0);  // the picture stays raised
}

}  // namespace
