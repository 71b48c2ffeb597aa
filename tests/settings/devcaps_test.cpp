/*
 * Checks the answers of DEVICECAPABILITIES, both the returned number and the bytes written to the
 * output buffer. Most array queries get a buffer slightly larger than the answer, so that a write
 * past the end shows up in the 0xCC filling. The last test follows where the settings come from:
 * the caller's record, then a fitting record in the environment store, then defaults built through
 * the profile. Each test has its own profile file and starts with an empty store.
 */
#include "settings/devcaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/entry_points.h"
#include "host/environment.h"
#include "host/profile.h"
#include "settings/settings_record.h"
#include "tests/support/test_env.h"

namespace {

constexpr const char* kDevice = "Quarrix Stamp";
constexpr const char* kPort = "LPT1:";

// Puts the value together byte by byte, low byte first, so neither alignment nor the byte order of
// the build machine matters.
uint16_t Le16(const std::vector<unsigned char>& b, size_t at) {
    return uint16_t(b[at] | (b[at + 1] << 8));
}
uint32_t Le32(const std::vector<unsigned char>& b, size_t at) {
    return uint32_t(Le16(b, at)) | (uint32_t(Le16(b, at + 2)) << 16);
}

class DeviceCaps : public ::testing::Test {
  protected:
    // A record kept by an earlier test would otherwise answer instead of the defaults.
    DeviceCaps() { ClearEnvironmentStore(); }
    // Answers `index` into a buffer filled with 0xCC, so that bytes not written can be told apart.
    uint32_t Ask(uint16_t index, size_t bytes, const DEVMODE* dm = nullptr) {
        buffer_.assign(bytes, 0xCC);
        return DEVICECAPABILITIES(kDevice, kPort, index, reinterpret_cast<char*>(buffer_.data()),
                                  dm);
    }
    // The order of these members matters: ini_ is made from dir_, and env_ takes its text from
    // ini_.
    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv env_{"STAMPQRX_WININI", ini_.c_str()};
    std::vector<unsigned char> buffer_;
};

TEST_F(DeviceCaps, AnswersEveryIndexWithoutAnOutput) {
    struct Case {
        uint16_t index;
        uint32_t expected;
    };
    // With no output buffer the array queries still answer their counts. DC_SIZE and DC_EXTRA add
    // up to 68 + 316 = 384, the whole record. The extents pack two 16-bit numbers: 0x10DE15D4 is
    // 5588 in the low word and 4318 in the high one. Unknown indices answer 0.
    const Case cases[] = {
        {DC_FIELDS, 0x4603},
        {DC_PAPERS, 41},
        {DC_PAPERSIZE, 41},
        {DC_MINEXTENT, 0x00FE00FE},
        {DC_MAXEXTENT, 0x10DE15D4},
        {DC_BINS, 1},
        {DC_DUPLEX, 0},
        {DC_SIZE, 68},
        {DC_EXTRA, 316},
        {DC_VERSION, 0x030A},
        {DC_DRIVER, 0x0430},
        {DC_BINNAMES, 1},
        {DC_ENUMRESOLUTIONS, 5},
        {DC_FILEDEPENDENCIES, 0},
        {DC_TRUETYPE, 1},
        {DC_PAPERNAMES, 41},
        {DC_ORIENTATION, 0},
        {DC_COPIES, 1},
        {0, 0},
        {19, 0},
        {0xFFFF, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DEVICECAPABILITIES(kDevice, kPort, c.index, nullptr, nullptr), c.expected)
            << c.index;
}

TEST_F(DeviceCaps, FirstUseBuildsTheBaseSection) {
    EXPECT_FALSE(FileExists(ini_));
    EXPECT_EQ(DEVICECAPABILITIES(kDevice, kPort, DC_SIZE, nullptr, nullptr), 68u);
    // The section name joins device and port, the port without its colon.
    EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT1", "PrintQuality", 0), 149);
    EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT1", "PieceWidth", 0), 6096);
    // Null names are accepted too.
    EXPECT_EQ(DEVICECAPABILITIES(nullptr, nullptr, DC_SIZE, nullptr, nullptr), 68u);
}

TEST_F(DeviceCaps, PapersSizesAndNames) {
    // 41 numbers of two bytes fill 82 of the 84 bytes, so byte 82 must be untouched.
    EXPECT_EQ(Ask(DC_PAPERS, 84), 41u);
    for (size_t i = 0; i < 41; ++i) EXPECT_EQ(Le16(buffer_, i * 2), i + 1);
    EXPECT_EQ(buffer_[82], 0xCC);

    EXPECT_EQ(Ask(DC_PAPERSIZE, 41 * 4 + 1), 41u);
    // Each paper takes four bytes, the longer side first here. Sizes are in tenths of a
    // millimetre: 11 inches * 254 = 2794 and 8.5 * 254 = 2159 for the first row.
    EXPECT_EQ(Le16(buffer_, 25 * 4), 11176);  // row 26
    EXPECT_EQ(Le16(buffer_, 25 * 4 + 2), 8636);
    EXPECT_EQ(Le16(buffer_, 0), 2794);
    EXPECT_EQ(Le16(buffer_, 2), 2159);
    EXPECT_EQ(buffer_[164], 0xCC);

    EXPECT_EQ(Ask(DC_PAPERNAMES, 41 * 64), 41u);
    const char* names = reinterpret_cast<const char*>(buffer_.data());
    EXPECT_STREQ(names, "Letter 11 x 8 1/2in");
    // Slots are 64 bytes wide, so 2560 = 40 * 64 is the last of the 41 names.
    EXPECT_STREQ(names + 2560, "German Legal Fanfold 13 x 8 1/2 in");
    // The space after \xBE also ends the hex escape, which would otherwise take in further hex
    // digits.
    EXPECT_STREQ(names + 21 * 64, "Envelope #12 11 x 4 \xBE in");
    // The rest of each slot is not written.
    EXPECT_EQ(buffer_[std::strlen("Letter 11 x 8 1/2in") + 1], 0xCC);
    EXPECT_EQ(buffer_[63], 0xCC);
}

TEST_F(DeviceCaps, BinAndResolutions) {
    EXPECT_EQ(Ask(DC_BINS, 3), 1u);
    EXPECT_EQ(Le16(buffer_, 0), 7);
    EXPECT_EQ(buffer_[2], 0xCC);

    EXPECT_EQ(Ask(DC_BINNAMES, 12), 1u);
    // The explicit length brings the terminating null into the comparison: nine letters and one
    // null.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer_.data()), 10),
              std::string("Laser Bed\0", 10));
    EXPECT_EQ(buffer_[10], 0xCC);

    EXPECT_EQ(Ask(DC_ENUMRESOLUTIONS, 41), 5u);
    // Five pairs of 32-bit numbers, 5 * 2 * 4 = 40 bytes, which leaves byte 40 as the guard.
    const uint32_t expected[] = {149, 150, 298, 301, 398, 401, 597, 602, 1194, 1203};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(Le32(buffer_, i * 4), expected[i]);
    EXPECT_EQ(buffer_[40], 0xCC);

    // Indices that write nothing leave the buffer alone.
    for (uint16_t index : {DC_FIELDS, DC_MAXEXTENT, DC_SIZE, DC_TRUETYPE, uint16_t(19)}) {
        Ask(index, 8);
        EXPECT_EQ(buffer_, std::vector<unsigned char>(8, 0xCC)) << index;
    }
}

TEST_F(DeviceCaps, TheCallersRecordAndTheEnvironmentStoreAreUsed) {
    DEVMODE dm;
    InitSettings(&dm, kDevice);
    dm.dmFields = 0x0402;
    dm.dmDriverVersion = 0x0310;
    dm.dmSize = 64;
    EXPECT_EQ(DEVICECAPABILITIES(kDevice, kPort, DC_FIELDS, nullptr, &dm), 0x0402u);
    EXPECT_EQ(DEVICECAPABILITIES(kDevice, kPort, DC_SIZE, nullptr, &dm), 64u);
    // The driver version is the driver's own, not the 0x0310 in the caller's record.
    EXPECT_EQ(DEVICECAPABILITIES(kDevice, kPort, DC_DRIVER, nullptr, &dm), 0x0430u);
    // With a record at hand the profile is not needed, so no file is created.
    EXPECT_FALSE(FileExists(ini_));

    // A kept record of the same device name (ignoring case) answers.
    CopyText(dm.dmDeviceName, sizeof dm.dmDeviceName, "QUARRIX stamp", kMaxDeviceName);
    SetEnvironment(kDevice, &dm, sizeof dm);
    EXPECT_EQ(DEVICECAPABILITIES(kDevice, kPort, DC_FIELDS, nullptr, nullptr), 0x0402u);
    EXPECT_FALSE(FileExists(ini_));
    // One made for another device name does not.
    CopyText(dm.dmDeviceName, sizeof dm.dmDeviceName, "Engraver", kMaxDeviceName);
    SetEnvironment(kDevice, &dm, sizeof dm);
    EXPECT_EQ(DEVICECAPABILITIES(kDevice, kPort, DC_FIELDS, nullptr, nullptr), 0x4603u);
    // Nor does a fragment too short to hold the public part.
    CopyText(dm.dmDeviceName, sizeof dm.dmDeviceName, kDevice, kMaxDeviceName);
    SetEnvironment(kDevice, &dm, 40);
    // The stored record says 64, so the answer 68 shows that it was passed over.
    EXPECT_EQ(DEVICECAPABILITIES(kDevice, kPort, DC_SIZE, nullptr, nullptr), 68u);
}

}  // namespace
