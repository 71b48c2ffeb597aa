/*
 * Checks EXTDEVICEMODE and DEVINSTALL against a profile file in a temporary directory. A call
 * builds the settings record from the profile, merges the caller's input when DM_MODIFY is given,
 * and copies the result out for DM_COPY. The tests compare the record, the file's text before and
 * after, and the copy left in the environment store. Service tables that count calls show how
 * often the profile and its file are touched. The counts are static, so a test sets them to zero
 * before the call it measures.
 */
#include "settings/extdevicemode.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/entry_points.h"
#include "host/environment.h"
#include "host/files.h"
#include "host/host.h"
#include "host/memory.h"
#include "host/profile.h"
#include "settings/settings_record.h"
#include "tests/support/test_env.h"

namespace {

// Counts every profile call while it lives.
struct ProfileCounter {
    static inline int calls = 0;
    static int16_t GetString(const char* s, const char* k, const char* d, char* o, int16_t n) {
        ++calls;
        return DefaultProfile().get_string(s, k, d, o, n);
    }
    static int16_t GetInt(const char* s, const char* k, int16_t d) {
        ++calls;
        return DefaultProfile().get_int(s, k, d);
    }
    static int16_t Write(const char* s, const char* k, const char* v) {
        ++calls;
        return DefaultProfile().write_string(s, k, v);
    }
    // The table holds a pointer to this member, so the counter has to be declared before the
    // HostOverride that uses it and so outlive it.
    ProfileServices services{GetString, GetInt, Write};
    HostTable table() {
        HostTable t;
        t.profile = &services;
        return t;
    }
};

// Counts the openings of files for reading.
struct OpenCounter {
    static inline int opens = 0;
    static int Open(const char* path, int flags, int mode) {
        // O_RDONLY is no bit of its own, so the access mode is masked out and compared. Openings
        // of directories are left out of the count.
        if ((flags & O_ACCMODE) == O_RDONLY && !(flags & O_DIRECTORY)) ++opens;
        return DefaultFiles().open(path, flags, mode);
    }
    // Only open is replaced; the other file services stay the default ones.
    FileServices services = [] {
        FileServices s = DefaultFiles();
        s.open = Open;
        return s;
    }();
    HostTable table() {
        HostTable t;
        t.files = &services;
        return t;
    }
};

class ExtDeviceMode : public ::testing::Test {
  protected:
    // The store outlives a single test, so it is emptied to keep records from one test out of the
    // next.
    ExtDeviceMode() { ClearEnvironmentStore(); }
    // The whole file as text, so that comparing it before and after a call reveals a change to any
    // key.
    std::string Ini() { return ReadFileBytes(ini_); }
    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv env_{"STAMPQRX_WININI", ini_.c_str()};
};

TEST_F(ExtDeviceMode, ModeZeroAnswersTheSizeAndTouchesNothing) {
    ProfileCounter counter;
    HostOverride o(counter.table());
    ProfileCounter::calls = 0;
    // 384 is the public part of 68 bytes plus the private part of 316; a caller can ask for it
    // without giving a buffer.
    EXPECT_EQ(EXTDEVICEMODE(0, 0, nullptr, "Quarrix Stamp", "LPT1:", nullptr, nullptr, 0), 384);
    EXPECT_EQ(ProfileCounter::calls, 0);
    EXPECT_FALSE(FileExists(ini_));
}

TEST_F(ExtDeviceMode, CopyModifyTakesTheInputAndLeavesTheProfile) {
    DEVMODE first{};
    // This first call also writes the defaults to the profile, which the comparison below relies
    // on.
    ASSERT_EQ(EXTDEVICEMODE(0, 0, &first, "Quarrix Stamp", "LPT1:", nullptr, nullptr, DM_COPY), 1);
    EXPECT_EQ(first.dmPrintQuality, 149);
    const std::string before = Ini();

    DEVMODE in = first;
    // dmFields says which public fields of the input count; here it is the print quality alone.
    in.dmFields = DM_PRINTQUALITY;
    in.dmPrintQuality = 597;
    DEVMODE out{};
    ASSERT_EQ(
        EXTDEVICEMODE(0, 0, &out, "Quarrix Stamp", "LPT1:", &in, nullptr, DM_COPY | DM_MODIFY), 1);
    EXPECT_EQ(out.dmPrintQuality, 597);
    // Without DM_UPDATE the merged value goes to the output only.
    EXPECT_EQ(Ini(), before);
    // Makes sure the text compared was a real profile holding the old value, not an empty string.
    EXPECT_NE(before.find("PrintQuality=149"), std::string::npos);
}

TEST_F(ExtDeviceMode, CopyWithoutOutputWritesNothingAndSucceeds) {
    EXPECT_EQ(EXTDEVICEMODE(0, 0, nullptr, "Quarrix Stamp", "LPT1:", nullptr, nullptr, DM_COPY), 1);
}

TEST_F(ExtDeviceMode, FailedAllocationAnswersMinusFiveAndClearsTheBusyMark) {
    for (uint32_t nth : {1u, 2u}) {
        // Taken before the fault, so that a block left over from the failed call would show in the
        // comparison below.
        uint32_t live = GlobalLiveBlocks();
        {
            // The inner block ends the faults before the checks that follow and before the next
            // round.
            AllocationFaults faults(nth, false);
            EXPECT_EQ(EXTDEVICEMODE(0, 0, nullptr, "Quarrix Stamp", "LPT1:", nullptr, nullptr,
                                    DM_UPDATE | DM_COPY),
                      -5);
            // Confirms that the call really met the failing allocation; without this, -5 could
            // have come from elsewhere.
            EXPECT_TRUE(faults.failed());
        }
        EXPECT_FALSE(ExtDeviceModeBusy());
        EXPECT_EQ(GlobalLiveBlocks(), live);
    }
    EXPECT_FALSE(FileExists(ini_));  // nothing stored
    // An ordinary call after the failures has to succeed, so no state from them may stay behind.
    EXPECT_EQ(EXTDEVICEMODE(0, 0, nullptr, "Quarrix Stamp", "LPT1:", nullptr, nullptr, DM_UPDATE),
              1);
}

}  // namespace

namespace {

TEST_F(ExtDeviceMode, NullNamesReadAsNull) {
    DEVMODE out{};
    ASSERT_EQ(EXTDEVICEMODE(0, 0, &out, "Quarrix Stamp", nullptr, nullptr, nullptr, DM_COPY), 1);
    // A null port becomes the text NULL in the section name.
    EXPECT_EQ(GetProfileInt("Quarrix Stamp,NULL", "PrintQuality", 0), 149);
    ASSERT_EQ(EXTDEVICEMODE(0, 0, &out, nullptr, "LPT1:", nullptr, nullptr, DM_COPY), 1);
    EXPECT_STREQ(out.dmDeviceName, "Quarrix Stamp");  // "NULL" is no alias
}

TEST_F(ExtDeviceMode, ForeignInputResetsPrivateSettingsAndKeepsThePort) {
    // The private values differ from the defaults 50 and 25 checked below, so a reset can be told
    // from a value read from the profile.
    WriteFileBytes(ini_,
                   "[Quarrix Stamp,LPT1]\nRasterPower=80\nStamp.Shoulders=40\nPrintQuality=298\n");
    DEVMODE in{};
    // Another device name and no driver extra bytes mean that the input has no private settings
    // this driver could use.
    std::strcpy(in.dmDeviceName, "Some Other Printer");
    in.dmSpecVersion = 0x030A;
    in.dmDriverVersion = 0x0100;
    in.dmSize = 68;
    in.dmDriverExtra = 0;
    in.dmFields = DM_COPIES;
    in.dmCopies = 1;
    DEVMODE out{};
    ASSERT_EQ(
        EXTDEVICEMODE(0, 0, &out, "Quarrix Stamp", "LPT1:", &in, nullptr, DM_COPY | DM_MODIFY), 1);
    EXPECT_STREQ(out.dmDeviceName, "Quarrix Stamp");
    EXPECT_STREQ(out.PortName, "LPT1:");
    EXPECT_EQ(out.RasterPower, 50);
    EXPECT_EQ(out.StampShoulders, 25);
    EXPECT_EQ(out.dmPrintQuality, 298);  // public fields come from the profile as before
    // The reset concerns the output record; the stored value stays 80.
    EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT1", "RasterPower", 0), 80);
}

TEST_F(ExtDeviceMode, HostileInputRecordNeverLeaksPastItsFields) {
    DEVMODE first{};
    ASSERT_EQ(EXTDEVICEMODE(0, 0, &first, "Quarrix Stamp", "LPT1:", nullptr, nullptr, DM_COPY), 1);
    DEVMODE in = first;
    // These three fields are filled to the last byte, so none of them has a terminating null.
    std::memset(in.dmDeviceName, 'D', sizeof in.dmDeviceName);
    std::memset(in.CurrentPreset, 'P', sizeof in.CurrentPreset);
    std::memset(in.PortName, 'Q', sizeof in.PortName);
    in.dmFields = 0xFFFFFFFF;
    in.dmCopies = -32768;
    in.dmPrintQuality = 32767;
    in.dmPaperSize = 0;
    in.dmPaperLength = -1;
    in.dmPaperWidth = 32767;
    const std::string before = Ini();
    DEVMODE out;
    // A nonzero filling keeps a field that was never written from passing as terminated.
    std::memset(&out, 0x77, sizeof out);
    ASSERT_EQ(
        EXTDEVICEMODE(0, 0, &out, "Quarrix Stamp", "LPT1:", &in, nullptr, DM_COPY | DM_MODIFY), 1);
    // strnlen gives the full field size when it finds no null, so a smaller result proves that the
    // text ends inside its field.
    EXPECT_LT(strnlen(out.dmDeviceName, sizeof out.dmDeviceName), sizeof out.dmDeviceName);
    EXPECT_LT(strnlen(out.CurrentPreset, sizeof out.CurrentPreset), sizeof out.CurrentPreset);
    EXPECT_LT(strnlen(out.PortName, sizeof out.PortName), sizeof out.PortName);
    // The port comes from the call's own argument, not from the input record.
    EXPECT_STREQ(out.PortName, "LPT1:");
    EXPECT_EQ(out.dmPrintQuality, 32767);  // merged as given; the profile is not touched
    EXPECT_EQ(Ini(), before);

    // A long device name and port are cut to their fields.
    const std::string long_name(300, 'N'), long_port(300, 'P');
    ASSERT_EQ(
        EXTDEVICEMODE(0, 0, &out, long_name.c_str(), long_port.c_str(), nullptr, nullptr, DM_COPY),
        1);
    // The long name is not one the driver knows, so the record carries the driver's own device
    // name.
    EXPECT_STREQ(out.dmDeviceName, "Quarrix Stamp");
}

TEST_F(ExtDeviceMode, BuiltRecordIsLeftInTheEnvironmentStore) {
    DEVMODE out{};
    ASSERT_EQ(EXTDEVICEMODE(0, 0, &out, "Quarrix Stamp", "LPT1:", nullptr, nullptr, DM_COPY), 1);
    DEVMODE cached{};
    EXPECT_EQ(GetEnvironment("Quarrix Stamp", &cached, sizeof cached), 384);
    // A comparison of all 384 bytes, so the stored record must match the output exactly.
    EXPECT_EQ(std::memcmp(&cached, &out, sizeof out), 0);
    // The record is rebuilt from the profile on every call, so a changed profile is seen at once.
    WriteProfileString("Quarrix Stamp,LPT1", "RasterPower", "61");
    // A profile name is passed here, yet 61 comes from the usual profile, so the argument does not
    // change where settings are read.
    ASSERT_EQ(
        EXTDEVICEMODE(0, 0, &out, "Quarrix Stamp", "LPT1:", nullptr, "C:\\OTHER.INI", DM_COPY), 1);
    EXPECT_EQ(out.RasterPower, 61);
}

TEST_F(ExtDeviceMode, DevInstallRepairsAStoredZeroOnly) {
    WriteFileBytes(
        ini_,
        "[Quarrix Stamp,LPT1]\nStamp.Shoulders=0\n[Quarrix Stamp,LPT2]\nStamp.Shoulders=abc\n"
        "[Quarrix Stamp,LPT3]\nStamp.Shoulders=7\n[Quarrix Stamp,FILE]\nRasterPower=5\n");
    // Both ports are repaired: LPT1 holds a 0, and the text abc on LPT2 reads as 0.
    EXPECT_EQ(DEVINSTALL(0, "Quarrix Stamp", "LPT1:", "LPT2:"), 1);
    EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT1", "Stamp.Shoulders", -1), 25);
    EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT2", "Stamp.Shoulders", -1), 25);
    const std::string before = Ini();
    // LPT3 keeps its 7, and FILE has no such key, so none is added.
    EXPECT_EQ(DEVINSTALL(0, "Quarrix Stamp", "LPT3:", "FILE:"), 1);
    // The calls with a null argument, or with a port that has no section, still answer 1 and leave
    // the file as it is.
    EXPECT_EQ(DEVINSTALL(0, "Quarrix Stamp", nullptr, "LPT9:"), 1);
    EXPECT_EQ(DEVINSTALL(0, "Quarrix Stamp", "LPT1:", nullptr), 1);
    EXPECT_EQ(DEVINSTALL(0, nullptr, "LPT1:", "LPT2:"), 1);
    EXPECT_EQ(Ini(), before);
}

}  // namespace

// A record is built from one reading of the profile, not one per key: a large profile would
// otherwise be parsed some twenty times.
TEST_F(ExtDeviceMode, BuildingTheRecordReadsTheProfileOnce) {
    // The record draws on two sections, since CurrentPreset=Oak sends RasterSpeed to the second
    // one. The quality 300 is not an offered value and falls back to 149, not to the nearby 298.
    WriteFileBytes(ini_,
                   "[Quarrix Stamp,LPT1]\nPrintQuality=300\nRasterPower=70\nCurrentPreset=Oak\n"
                   "[Quarrix Stamp:Oak,LPT1]\nRasterSpeed=20\n");
    OpenCounter counter;
    HostOverride o(counter.table());
    OpenCounter::opens = 0;
    DEVMODE dm{};
    ASSERT_EQ(EXTDEVICEMODE(0, 0, &dm, "Quarrix Stamp", "LPT1:", nullptr, nullptr, DM_COPY), 1);
    EXPECT_EQ(dm.RasterSpeed, 20);
    EXPECT_EQ(dm.dmPrintQuality, 149);  // repaired and written back in the same operation
    // One opening for reading covers the base section, the preset section and the repair.
    EXPECT_EQ(OpenCounter::opens, 1);
}
