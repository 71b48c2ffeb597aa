// The command as a Unix tool: --version and help, --help on every command, standard input and
// output for designs and jobs, and errors that say what was wrong.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace {

// Run changes into the test's folder before it starts the program, so both paths have to be usable
// from there. The macros must expand to string literals, since each is joined at compile time with
// the literal after it.
const std::string kExample = STAMPQRX_SOURCE_DIR "/examples/stamp_sheet.svg";
const std::string kBinary = STAMPQRX_BINARY_DIR "/stampqrx";
// Starts with a space so that it can be appended straight after the last argument. The print runs
// whose jobs are compared byte for byte share it, because another piece size would change the job.
const std::string kSmallPiece = " --set PieceWidth=1016 --set PieceLength=762";

// Each test gets a folder of its own and drives the real program as a child process, which
// inherits the two variables set here. The order of the members matters: dir has to exist before
// wininiEnv and spoolEnv take their paths from it.
class Command : public ::testing::Test {
  protected:
    struct Result {
        int status;
        std::string out, err;
    };
    // Runs `stampqrx ARGS` through the shell in the test's folder; `redirect` may feed stdin.
    Result Run(const std::string& args, const std::string& redirect = "</dev/null") {
        // Each Run overwrites the same two capture files, so their contents are copied into the
        // Result before the next one starts.
        std::string out = dir.file("stdout"), err = dir.file("stderr");
        std::string command = "cd '" + dir.path() + "' && '" + kBinary + "' " + args + " " +
                              redirect + " >'" + out + "' 2>'" + err + "'";
        int status = std::system(command.c_str());
        // std::system returns a wait status and not the exit code: on Linux an exit with 2 comes
        // back as 512, so it has to pass through WEXITSTATUS.
        EXPECT_TRUE(WIFEXITED(status)) << command;
        return {WEXITSTATUS(status), ReadFileBytes(out), ReadFileBytes(err)};
    }
    TempDir dir;
    ScopedEnv wininiEnv{"STAMPQRX_WININI", dir.file("win.ini").c_str()};
    ScopedEnv spoolEnv{"STAMPQRX_SPOOL", dir.path().c_str()};
};

TEST_F(Command, VersionAndHelpAnswerOnStandardOutputWithStatusZero) {
    Result version = Run("--version");
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
    EXPECT_EQ(version.out.rfind("stampqrx ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.back(), '\n');

    for (const char* args : {"help", "--help", "-h"}) {
        Result help = Run(args);
        EXPECT_EQ(help.status, 0) << args;
        EXPECT_NE(help.out.find("usage: stampqrx COMMAND"), std::string::npos) << args;
        EXPECT_TRUE(help.err.empty()) << help.err;
    }
    for (const char* command : {"print", "preview", "settings", "setup", "presets", "caps"}) {
        SCOPED_TRACE(command);
        std::string usage = std::string("usage: stampqrx ") + command;
        for (const std::string& args :
             {std::string(command) + " --help", std::string(command) + " -h",
              std::string("help ") + command}) {
            Result help = Run(args);
            EXPECT_EQ(help.status, 0) << args;
            EXPECT_EQ(help.out.rfind(usage, 0), 0u) << args << ": " << help.out;
        }
    }
    // Nothing was printed or stored on the way.
    EXPECT_FALSE(FileExists(dir.file("win.ini")));
}

TEST_F(Command, StandardInputAndOutput) {
    // This run makes the reference job for the rest of the test, hence the ASSERT.
    ASSERT_EQ(Run("print '" + kExample + "' -o file.prn" + kSmallPiece).status, 0);
    const std::string job = ReadFileBytes(dir.file("file.prn"));
    // Keeps the comparisons below from passing on two empty or stunted jobs.
    ASSERT_GT(job.size(), 1000u);

    // -o - writes exactly the job to standard output, and nothing else.
    Result to_stdout = Run("print '" + kExample + "' --output -" + kSmallPiece);
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, job);

    // - reads the design from standard input; the job names it "stdin".
    Result from_stdin = Run("print - -o stdin.prn" + kSmallPiece, "<'" + kExample + "'");
    EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
    std::string piped = ReadFileBytes(dir.file("stdin.prn"));
    const std::string named = "NAME=stamp_sheet.svg", unnamed = "NAME=stdin";
    // Without this stop a missing name would hand npos to replace, which throws.
    ASSERT_NE(piped.find(unnamed), std::string::npos);
    // Only the first occurrence is swapped, so the name may be the one difference between the two
    // jobs.
    piped.replace(piped.find(unnamed), unnamed.size(), named);
    EXPECT_EQ(piped, job);

    // Both at once, and a job previewed from standard input.
    Result pipe = Run("print - -o -" + kSmallPiece, "<'" + kExample + "'");
    EXPECT_EQ(pipe.status, 0) << pipe.err;
    // Compared with stdin.prn and not with file.prn, because both of these jobs carry the name
    // "stdin".
    EXPECT_EQ(pipe.out, ReadFileBytes(dir.file("stdin.prn")));
    Result preview = Run("preview - -o job.png", "<file.prn");
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_NE(preview.out.find("job size     " + std::to_string(job.size()) + " bytes"),
              std::string::npos)
        << preview.out;
    EXPECT_TRUE(FileExists(dir.file("job.png")));
}

TEST_F(Command, ErrorsSayWhatWasWrong) {
    WriteFileBytes(dir.file("notes.txt"), "shopping: eggs, rubber\n");
    // The extension says SVG but the content is HTML, so the case below shows that the name alone
    // is not enough.
    WriteFileBytes(dir.file("fake.svg"), "<html><body>no picture</body></html>");
    // Status 1 stands for an input that cannot be read or used, 2 for a wrong command line. The
    // file a.svg does not exist, yet its cases expect 2: the arguments are checked before the file
    // is opened. Likewise Copies=2 is refused before notes.txt is found to be no design.
    struct Case {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"print missing.svg", 1, "stampqrx: cannot read missing.svg: No such file or directory\n"},
        {"print notes.txt", 1, "stampqrx: notes.txt is no PDF, SVG, PNG or JPEG file\n"},
        {"print fake.svg", 1, "stampqrx: fake.svg is no PDF, SVG, PNG or JPEG file\n"},
        {"print .", 1, "stampqrx: cannot read .: Is a directory\n"},
        {"preview missing.prn", 1, "stampqrx: cannot read missing.prn: No such file or directory"},
        {"print", 2, "stampqrx print: no INPUT given\nusage: stampqrx print"},
        {"print a.svg b.svg", 2, "stampqrx print: one INPUT only, not 'a.svg' and 'b.svg'\n"},
        {"print a.svg --bogus", 2, "stampqrx print: unknown option '--bogus'\n"},
        {"print a.svg -o", 2, "stampqrx: -o needs a value\nusage: stampqrx print"},
        {"print -", 2, "stampqrx print: reading standard input needs -o JOB"},
        {"print notes.txt --set Copies=2", 2, "Copies must be 1, not '2'"},
        {"preview", 2, "stampqrx preview: no JOB given\n"},
        {"preview -", 2, "reading standard input needs -o PNG or --svg SVG"},
        {"presets bogus", 2, "stampqrx presets: unknown action 'bogus'\n"},
        {"presets save", 2, "stampqrx presets: save needs a NAME\n"},
        {"bogus", 2, "stampqrx: unknown command 'bogus'\n"},
        {"", 2, "stampqrx: no command given\n"},
        {"help bogus", 2, "stampqrx: help: no command 'bogus'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Messages belong on standard error alone, so that a pipeline reading the output gets
        // nothing from a failed run.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // No job, preview or temporary file was left behind.
    for (const char* name : {"missing.prn", "notes.prn", "fake.prn", "a.prn", "job.prn"})
        EXPECT_FALSE(FileExists(dir.file(name))) << name;
}

}  // namespace
