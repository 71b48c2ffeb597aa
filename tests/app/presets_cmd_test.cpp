// stampqrx presets: a save is one locked, atomic update of the profile, and its status tells the
// truth.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/setup_cmd.h"
#include "host/environment.h"
#include "host/files.h"
#include "host/host.h"
#include "host/memory.h"
#include "host/profile.h"
#include "tests/support/test_env.h"

namespace {

// Every setting key a preset section holds when its paper is a piece of free size.
constexpr int kPresetKeys = 18;

// Calls RunPresets inside the test process, so that a test can swap the file services underneath
// it and see the effect on a real profile in a folder of its own. The members build on each other
// in order: dir_ gives ini_ its path, and env_ points the program at it. The constructor's body
// runs after them.
class PresetsCommand : public ::testing::Test {
  protected:
    PresetsCommand() { ClearEnvironmentStore(); }

    // Adds the port FILE:, which appears without its colon in the section names, as in "Quarrix
    // Stamp,FILE". The pointers are taken only after the last push_back, because growing the
    // vector would move the strings.
    int Run(std::vector<std::string> args) {
        args.push_back("--port");
        args.push_back("FILE:");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = RunPresets(int(argv.size()), argv.data());
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        return rc;
    }
    // A missing key and an empty value both give an empty string.
    std::string Get(const char* section, const char* key) {
        char buf[600];
        GetProfileString(section, key, "", buf, sizeof buf);
        return buf;
    }
    // With a null key GetProfileString lists the section's key names, each ended by a NUL and the
    // list by one more. "A", NUL, "B", NUL, NUL therefore counts as 2, and a missing section as 0.
    int KeysOf(const char* section) {
        char buf[2048];
        int n = 0;
        GetProfileString(section, nullptr, "", buf, sizeof buf);
        for (const char* p = buf; *p; p += std::strlen(p) + 1) ++n;
        return n;
    }
    // Temporary files left in the profile's folder.
    int Strays() {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path().filename().string().find(".stampqrx-") != std::string::npos) ++n;
        return n;
    }

    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv env_{"STAMPQRX_WININI", ini_.c_str()};
    std::string out_, err_;
};

// Counts the profile's rewrites.
struct RenameCounter {
    // Static because the service is a plain function pointer and Rename has no object to count in.
    // A test must set it to zero before it starts.
    static inline int renames = 0;
    static int Rename(const char* from, const char* to) {
        ++renames;
        return DefaultFiles().rename(from, to);
    }
    FileServices services = [] {
        FileServices s = DefaultFiles();
        s.rename = Rename;
        return s;
    }();
    // The table only points at services, so this object has to outlive the HostOverride made from
    // it. Declaring it first ensures that.
    HostTable table() {
        HostTable t;
        t.files = &services;
        return t;
    }
};

TEST_F(PresetsCommand, SaveWritesNameListAndWholeSectionInOneRewrite) {
    WriteFileBytes(ini_, "[Quarrix Stamp,FILE]\nRasterPower=70\nPresets=Oak\n");
    RenameCounter counter;
    HostOverride o(counter.table());
    RenameCounter::renames = 0;
    ASSERT_EQ(Run({"save", "Wood"}), 0) << err_;
    // List, current preset and section must reach the disk together; a rename for each would let a
    // reader see a half-finished save.
    EXPECT_EQ(RenameCounter::renames, 1);
    EXPECT_NE(out_.find("Saved"), std::string::npos);
    // The new name goes after the one already there.
    EXPECT_EQ(Get("Quarrix Stamp,FILE", "Presets"), "Oak,Wood");
    EXPECT_EQ(Get("Quarrix Stamp,FILE", "CurrentPreset"), "Wood");
    // The device's section held just a power and a list, so the remaining settings must have been
    // filled in for the preset.
    EXPECT_EQ(KeysOf("Quarrix Stamp:Wood,FILE"), kPresetKeys);
    EXPECT_EQ(Get("Quarrix Stamp:Wood,FILE", "RasterPower"), "70");
    EXPECT_EQ(Strays(), 0);
}

// Fails every rename or every write with an error.
struct FailingFiles {
    static inline int error = 0;
    // The comma operator sets errno first and then returns -1, as a failing system call does.
    static int Rename(const char*, const char*) { return errno = error, -1; }
    static ssize_t Write(int, const void*, size_t) { return errno = error, -1; }
    FileServices services;
    // The error code is shared by all instances, so the latest one decides it. A failing write
    // stops the save while the new content is being written, a failing rename only when it is to
    // replace the profile.
    FailingFiles(bool rename, int e) : services(DefaultFiles()) {
        error = e;
        if (rename)
            services.rename = Rename;
        else
            services.write = Write;
    }
    HostTable table() {
        HostTable t;
        t.files = &services;
        return t;
    }
};

TEST_F(PresetsCommand, SaveFailsWhenTheProfileCannotBeWritten) {
    const std::string before = "[Quarrix Stamp,FILE]\nPrintQuality=149\nPresets=Oak\n";
    const struct {
        const char* what;
        int error;  // 0: no fault; the profile's folder is missing instead
        bool rename;
    } cases[] = {{"folder missing", 0, false},
                 {"rename EIO", EIO, true},
                 {"write ENOSPC", ENOSPC, false},
                 {"write EFBIG", EFBIG, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearEnvironmentStore();
        WriteFileBytes(ini_, before);
        if (c.error == 0) {
            // Points the program at a path whose folder does not exist, for this block only. The
            // profile in ini_ is left out of it and serves as a check that nothing else was
            // written.
            ScopedEnv missing("STAMPQRX_WININI", dir_.file("no/such/folder/win.ini").c_str());
            EXPECT_EQ(Run({"save", "Wood"}), 1);
        } else {
            FailingFiles failing(c.rename, c.error);
            HostOverride o(failing.table());
            EXPECT_EQ(Run({"save", "Wood"}), 1);
        }
        // A failed save must leave the old profile byte for byte.
        EXPECT_EQ(ReadFileBytes(ini_), before);
        EXPECT_EQ(out_.find("Saved"), std::string::npos);
        EXPECT_NE(err_.find("could not be written"), std::string::npos) << err_;
        EXPECT_EQ(Strays(), 0);
    }
}

TEST_F(PresetsCommand, SaveRefusesNamesThatCannotFormASection) {
    const std::string before = "[Quarrix Stamp,FILE]\nPrintQuality=149\n";
    WriteFileBytes(ini_, before);
    std::string long_port(250, 'P');
    // Called without Run, which would add a second --port to the arguments.
    std::vector<std::string> args = {"save", "Wood", "--port", long_port};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunPresets(int(argv.size()), argv.data()), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("too long"), std::string::npos) << err;
    EXPECT_EQ(ReadFileBytes(ini_), before);

    // A port that fits alone but not with the preset's name: the preset would land elsewhere.
    std::string port(238, 'Q');
    // "Quarrix Stamp," and 238 letters make 252 characters; with ":Wood" in the name it is 257.
    // The limit lies between the two, so only the preset's section is too long.
    args = {"save", "Wood", "--port", port};
    // The old pointers refer to strings that the assignment above has replaced.
    argv.clear();
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = RunPresets(int(argv.size()), argv.data());
    // The text is not needed, but the capture has to be ended.
    testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1);
    EXPECT_NE(err.find("too long"), std::string::npos) << err;
}

// Two saves at once: the lock keeps both names and both whole sections.
TEST_F(PresetsCommand, ConcurrentSavesLoseNothing) {
    // Repeated because one round may happen not to overlap.
    for (int round = 0; round < 5; ++round) {
        WriteFileBytes(ini_, "[Quarrix Stamp,FILE]\nPrintQuality=149\n");
        std::vector<pid_t> children;
        for (const char* name : {"Alpha", "Beta", "Gamma"}) {
            // Real processes, since the saves of separate program runs are what the lock has to
            // keep apart.
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                std::string n = name;
                // _exit skips the destructors and exit handlers, so a child does not remove the
                // folder its parent and the others are still using.
                _exit(Run({"save", n}));
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            // All children must have ended before the profile is read.
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::string list = Get("Quarrix Stamp,FILE", "Presets");
        for (const char* name : {"Alpha", "Beta", "Gamma"}) {
            // The names may be in any order, depending on which child got the lock first, so each
            // is only searched for.
            EXPECT_NE(list.find(name), std::string::npos) << list;
            std::string section = std::string("Quarrix Stamp:") + name + ",FILE";
            EXPECT_EQ(KeysOf(section.c_str()), kPresetKeys) << section;
        }
        EXPECT_EQ(Strays(), 0);
    }
}

// Fails each file call of a save in turn: every run either stores the whole new profile and says
// so, or fails, says so and leaves the profile as it was, with no temporary file and no block.
TEST_F(PresetsCommand, FileFaultSweepLeavesOldOrNewProfile) {
    const std::string before =
        "[Quarrix Stamp,FILE]\nPrintQuality=598\nRasterPower=70\nPresets=Oak\nCurrentPreset=Oak\n"
        "[Quarrix Stamp:Oak,FILE]\nPrintQuality=597\n";
    WriteFileBytes(ini_, before);
    // A run without faults supplies the expected new profile.
    ASSERT_EQ(Run({"save", "Wood"}), 0);
    const std::string after = ReadFileBytes(ini_);
    // If both were equal, the sweep could not tell a stored profile from an untouched one.
    ASSERT_NE(after, before);

    // Taken after a complete save, so that anything such a save keeps allocated is part of the
    // baseline.
    const uint32_t blocks = GlobalLiveBlocks();
    int swept = 0;
    for (int error : {ENOSPC, EIO, EINTR}) {
        // Has no fixed end: k grows until a run finishes without reaching the k-th call, so the
        // sweep follows the code when its number of file calls changes.
        for (uint32_t k = 1;; ++k) {
            WriteFileBytes(ini_, before);
            ClearEnvironmentStore();
            int rc;
            bool failed;
            {
                // The inner block ends the faults before the checks, which read files themselves;
                // failed() is asked while the object still exists.
                FileFaults fault(k, error);
                rc = Run({"save", "Wood"});
                failed = fault.failed();
            }
            if (!failed) break;
            ++swept;
            SCOPED_TRACE(std::string(strerror(error)) + " at call " + std::to_string(k));
            const std::string now = ReadFileBytes(ini_);
            // Success despite a failed call is allowed, provided that the complete new profile is
            // there.
            if (rc == 0) {
                EXPECT_EQ(now, after);
                EXPECT_NE(out_.find("Saved"), std::string::npos);
            } else {
                EXPECT_EQ(now, before);
                EXPECT_EQ(out_.find("Saved"), std::string::npos);
                EXPECT_FALSE(err_.empty());
            }
            // An interrupted call is no real failure and must be tried again, so here the save has
            // to succeed.
            if (error == EINTR) {
                EXPECT_EQ(rc, 0);
            }
            EXPECT_EQ(Strays(), 0);
            EXPECT_EQ(LiveTempFiles(), 0u);
            EXPECT_EQ(GlobalLiveBlocks(), blocks);
        }
    }
    // Guards against a sweep that stops at once and so proves nothing. The count covers all three
    // error codes together.
    EXPECT_GT(swept, 15);
    std::printf("file calls swept: %d\n", swept);
}

}  // namespace
