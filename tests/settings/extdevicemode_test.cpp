#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/entry_points.h"
#include "host/environment.h"
#include "host/host.h"
#include "host/memory.h"
#include "host/profile.h"
#include "settings/extdevicemode.h"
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
    ProfileServices services{GetString, GetInt, Write};
    HostTable table() {
        HostTable t;
        t.profile = &services;
        return t;
    }
};

class ExtDeviceMode : public ::testing::Test {
protected:
    ExtDeviceMode() { ClearEnvironmentStore(); }
    std::string Ini() { return ReadFileBytes(ini_); }
    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv env_{"STAMPQRX_WININI", ini_.c_str()};
};

TEST_F(ExtDeviceMode, ModeZeroAnswersTheSizeAndTouchesNothing) {
    ProfileCounter counter;
    HostOverride o(counter.table());
    ProfileCounter::calls = 0;
    EXPECT_EQ(EXTDEVICEMODE(0, 0, nullptr, "Quarrix Stamp", "LPT1:", nullptr, nullptr, 0), 384);
    EXPECT_EQ(ProfileCounter::calls, 0);
    EXPECT_FALSE(FileExists(ini_));
}

TEST_F(ExtDeviceMode, CopyModifyTakesTheInputAndLeavesTheProfile) {
    DEVMODE first{};
    ASSERT_EQ(EXTDEVICEMODE(0, 0, &first, "Quarrix Stamp", "LPT1:", nullptr, nullptr, DM_COPY), 1);
    EXPECT_EQ(first.dmPrintQuality, 149);
    const std::string before = Ini();

    DEVMODE in = first;
    in.dmFields = DM_PRINTQUALITY;
    in.dmPrintQuality = 597;
    DEVMODE out{};
    ASSERT_EQ(EXTDEVICEMODE(0, 0, &out, "Quarrix Stamp", "LPT1:", &in, nullptr, DM_COPY | DM_MODIFY), 1);
    EXPECT_EQ(out.dmPrintQuality, 597);
    EXPECT_EQ(Ini(), before);
    EXPECT_NE(before.find("PrintQuality=149"), std::string::npos);
}

TEST_F(ExtDeviceMode, CopyWithoutOutputWritesNothingAndSucceeds) {
    EXPECT_EQ(EXTDEVICEMODE(0, 0, nullptr, "Quarrix Stamp", "LPT1:", nullptr, nullptr, DM_COPY), 1);
}

TEST_F(ExtDeviceMode, FailedAllocationAnswersMinusFiveAndClearsTheBusyMark) {
    for (uint32_t nth : {1u, 2u}) {
        uint32_t live = GlobalLiveBlocks();
        {
            AllocationFaults faults(nth, false);
            EXPECT_EQ(EXTDEVICEMODE(0, 0, nullptr, "Quarrix Stamp", "LPT1:", nullptr, nullptr, DM_UPDATE | DM_COPY),
                      -5);
            EXPECT_TRUE(faults.failed());
        }
        EXPECT_FALSE(ExtDeviceModeBusy());
        EXPECT_EQ(GlobalLiveBlocks(), live);
    }
    EXPECT_FALSE(FileExists(ini_));  // nothing stored
    EXPECT_EQ(EXTDEVICEMODE(0, 0, nullptr, "Quarrix Stamp", "LPT1:", nullptr, nullptr, DM_UPDATE), 1);
}

}  // namespace
