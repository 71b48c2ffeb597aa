/*
 * Checks how a settings record is built from an ini section and written back. Loading resolves the
 * device name, picks the base or the preset section, reads the keys, and writes the section when
 * it was missing or held a value that had to be repaired. The tests feed in ini text and look at
 * both the returned record and the file, since a repair must reach both. The fixture points the
 * profile calls at a scratch file through an environment variable.
 */
#include "settings/profile_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/profile.h"
#include "settings/settings_record.h"
#include "tests/support/test_env.h"

namespace {

// This is compared byte for byte, so it fixes the key order as well as the defaults. Orientation,
// Compression and CurrentPreset are absent because a first use does not write them.
const char kFirstUseSection[] =
    "[Quarrix Stamp,LPT1]\n"
    "PaperType=0\nPieceLength=3810\nPieceWidth=6096\nScale=100\nCopies=1\nPrintQuality=149\n"
    "RasterPower=50\nRasterSpeed=50\nVectorPower=50\nVectorSpeed=50\nJobType=2\n"
    "Stamp.Mode=0\nStamp.Bits=1\nStamp.Edges=2\nStamp.Shoulders=25\nAutoFocus=1\nVectorRate="
    "50\nAutoRate=0\n";

class ProfileSettings : public ::testing::Test {
  protected:
    std::string Ini() { return ReadFileBytes(ini_); }
    std::vector<std::string> Keys(const char* section) {
        char buf[2048];
        GetProfileString(section, nullptr, "", buf, sizeof buf);
        std::vector<std::string> keys;
        // The names come back one after another, each ended by a NUL, with an empty one closing
        // the list. Their order is that of the file, which the repair test relies on.
        for (const char* p = buf; *p; p += std::strlen(p) + 1) keys.push_back(p);
        return keys;
    }
    DEVMODE Load(const char* device, const char* port) {
        DEVMODE dm;
        // The filler makes a field that loading leaves unset show up as 0x55 bytes instead of a
        // plausible 0.
        std::memset(&dm, 0x55, sizeof dm);
        LoadSettings(&dm, device, port);
        return dm;
    }
    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv env_{"STAMPQRX_WININI", ini_.c_str()};
};

TEST(SectionNames, BuiltFromDevicePresetAndPortStem) {
    struct Case {
        const char* device;
        const char* preset;
        const char* port;
        const char* expected;
    };
    const std::string long_preset(250, 'p');
    const std::string long_port(300, 'q');
    // The extension goes first and then one closing ':', so "COM1:.x" turns into "COM1:" and then
    // "COM1". A preset or port that does not fit is left out whole, as a cut one could name some
    // other section. The long preset needs 13 + 1 + 250 = 264 characters.
    const Case cases[] = {
        {"Quarrix Stamp", nullptr, "LPT1:", "Quarrix Stamp,LPT1"},
        {"Quarrix Stamp", "", "FILE:", "Quarrix Stamp,FILE"},
        {"Quarrix Stamp", "Wood", "LPT1:", "Quarrix Stamp:Wood,LPT1"},
        {"Quarrix Stamp", nullptr, "C:\\JOBS\\STAMP.PRN", "Quarrix Stamp,C:\\JOBS\\STAMP"},
        {"Quarrix Stamp", nullptr, "COM1:.x", "Quarrix Stamp,COM1"},
        {"Quarrix Stamp", nullptr, "LPT1::", "Quarrix Stamp,LPT1:"},  // only one ':' goes
        {"Q.x:", "a.b:", "LPT2", "Q.x::a.b:,LPT2"},                   // the names are never cut
        {"Quarrix Stamp", nullptr, ".", "Quarrix Stamp,"},
        {"Quarrix Stamp", nullptr, "NULL", "Quarrix Stamp,NULL"},
        {"Quarrix Stamp", long_preset.c_str(),
         "LPT1:", "Quarrix Stamp,LPT1"},  // too long: base section
        {"Quarrix Stamp", nullptr, long_port.c_str(),
         "Quarrix Stamp"},  // port left out, nothing cut
    };
    for (const Case& c : cases) {
        char out[kSectionNameSize];
        std::memset(out, '#', sizeof out);
        BuildSectionName(c.device, c.preset, c.port, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.port;
    }
    // The limits: device + ':' + preset + NUL fill the buffer exactly, and so does ',' + port.
    char out[kSectionNameSize];
    // 256 - 13 - 2 = 241. Device 13, ':' 1, preset 241 and the NUL add up to 256, so the length is
    // 255. The port case below has the same sum with ',' in place of ':'.
    const std::string preset(256 - 13 - 2, 'p');
    BuildSectionName("Quarrix Stamp", preset.c_str(), "", out, sizeof out);
    EXPECT_EQ(std::strlen(out), 255u);  // the preset fits; then even an empty port does not
    const std::string port(256 - 13 - 2, 'q');
    BuildSectionName("Quarrix Stamp", nullptr, port.c_str(), out, sizeof out);
    EXPECT_EQ(std::strlen(out), 255u);
}

TEST_F(ProfileSettings, FirstUseWritesTheWholeBaseSectionInOrder) {
    DEVMODE dm = Load("Quarrix Stamp", "LPT1:");
    EXPECT_EQ(Ini(), kFirstUseSection);
    EXPECT_STREQ(dm.dmDeviceName, "Quarrix Stamp");
    EXPECT_EQ(dm.dmPrintQuality, 149);
    EXPECT_EQ(dm.PortName[0], '\0');  // a first use leaves the port out
    EXPECT_EQ(dm.CurrentPreset[0], '\0');

    // The next build reads the section and writes nothing.
    DEVMODE again = Load("Quarrix Stamp", "LPT1:");
    EXPECT_STREQ(again.PortName, "LPT1:");
    EXPECT_EQ(again.dmYResolution, 149);
    EXPECT_EQ(Ini(), kFirstUseSection);
}

TEST_F(ProfileSettings, StoredValuesAndRepairs) {
    // 300 is not an accepted resolution and becomes 149. The piece size is taken as a pair, so a
    // length of 0 discards the width of 2540 as well.
    WriteFileBytes(
        ini_,
        "[Quarrix Stamp,LPT1]\nPrintQuality=300\nRasterPower=70\nOrientation=1\nCompression=3\n"
        "PieceLength=0\nPieceWidth=2540\n");
    DEVMODE dm = Load("Quarrix Stamp", "LPT1:");
    EXPECT_EQ(dm.dmPrintQuality, 149);
    EXPECT_EQ(dm.dmYResolution, 300);  // the stored value, as read
    EXPECT_EQ(dm.RasterPower, 70);
    EXPECT_EQ(dm.dmOrientation, 1);  // typed in by hand: honoured, never written
    EXPECT_EQ(dm.Compression, 3);
    EXPECT_EQ(dm.dmPaperLength, 3810);  // one dimension 0: both keep their values
    EXPECT_EQ(dm.dmPaperWidth, 6096);
    // The repair rewrote every key: those already there in place, the rest appended.
    EXPECT_EQ(Keys("Quarrix Stamp,LPT1"),
              (std::vector<std::string>{
                  "PrintQuality", "RasterPower",     "Orientation", "Compression", "PieceLength",
                  "PieceWidth",   "PaperType",       "Scale",       "Copies",      "RasterSpeed",
                  "VectorPower",  "VectorSpeed",     "JobType",     "Stamp.Mode",  "Stamp.Bits",
                  "Stamp.Edges",  "Stamp.Shoulders", "AutoFocus",   "VectorRate",  "AutoRate"}));
    EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT1", "PrintQuality", 0), 149);
    EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT1", "PieceLength", 0), 3810);
    // The typed key is still there because a repair updates the section key by key instead of
    // replacing it.
    EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT1", "Orientation", 0), 1);

    // Here the paper type is the bad value. It goes back to 0, and the defaults 3810 and 6096
    // overwrite the typed 1000 and 2000. The next block drops the PaperType line, and the same
    // sizes are accepted.
    WriteFileBytes(
        ini_,
        "[Quarrix Stamp,LPT1]\nPaperType=9\nPieceLength=1000\nPieceWidth=2000\nPrintQuality=597\n");
    dm = Load("Quarrix Stamp", "LPT1:");
    EXPECT_EQ(dm.dmPaperSize, 0);
    EXPECT_EQ(dm.dmPaperLength, 3810);  // not read while PaperType was 9
    EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT1", "PaperType", -1), 0);
    EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT1", "PieceLength", 0), 3810);
    EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT1", "PieceWidth", 0), 6096);

    WriteFileBytes(ini_,
                   "[Quarrix Stamp,LPT1]\nPieceLength=1000\nPieceWidth=2000\nPrintQuality=597\n");
    dm = Load("Quarrix Stamp", "LPT1:");
    EXPECT_EQ(dm.dmPaperLength, 1000);
    EXPECT_EQ(dm.dmPaperWidth, 2000);
    EXPECT_EQ(dm.dmPrintQuality, 597);
}

// A number past 16 bits is out of range and repaired like any bad value, never wrapped into range
// (65636 once read as 100).
TEST_F(ProfileSettings, NumbersPastSixteenBitsAreRepairedNotWrapped) {
    // Narrowed to 16 bits, such numbers would look valid: 65834 - 65536 = 298 and -65526 + 65536 =
    // 10. The range check therefore has to see the number before it is stored in an int16_t.
    const struct {
        const char* line;
        const char* key;
        // The member pointer picks the record's field while the key names its ini entry, so one
        // loop can check both sides of a repair.
        int16_t DEVMODE::*field;
        int16_t expected;
    } cases[] = {{"RasterPower=65636", "RasterPower", &DEVMODE::RasterPower, 50},
                 {"VectorPower=-65526", "VectorPower", &DEVMODE::VectorPower, 50},
                 {"RasterSpeed=65546", "RasterSpeed", &DEVMODE::RasterSpeed, 50},
                 {"VectorRate=131122", "VectorRate", &DEVMODE::VectorRate, 50},
                 {"JobType=65537", "JobType", &DEVMODE::JobType, 2},
                 {"PrintQuality=65834", "PrintQuality", &DEVMODE::dmPrintQuality, 149}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The first of two equal keys is the one read.
        WriteFileBytes(ini_,
                       std::string("[Quarrix Stamp,LPT1]\n") + c.line + "\nPrintQuality=597\n");
        DEVMODE dm = Load("Quarrix Stamp", "LPT1:");
        EXPECT_EQ(dm.*c.field, c.expected);
        EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT1", c.key, -1), c.expected);  // written back
    }
}

TEST_F(ProfileSettings, CurrentPresetChoosesItsSection) {
    WriteFileBytes(ini_,
                   "[Quarrix Stamp,LPT1]\nCurrentPreset=Wood\nRasterPower=10\nPrintQuality=149\n"
                   "[Quarrix Stamp:Wood,LPT1]\nRasterPower=90\nPrintQuality=1194\n");
    const std::string before = Ini();
    // The preset's section holds just two keys, and loading adds nothing to it. These absent keys
    // are no reason to write, unlike a bad value or a missing section.
    DEVMODE dm = Load("Quarrix Stamp", "LPT1:");
    EXPECT_STREQ(dm.CurrentPreset, "Wood");
    EXPECT_EQ(dm.RasterPower, 90);
    EXPECT_EQ(dm.dmPrintQuality, 1194);
    EXPECT_EQ(Ini(), before);

    // Writing goes to the preset's section too.
    dm.RasterPower = 33;
    // The target comes from the record: its CurrentPreset is still "Wood", so the base section
    // keeps its 10.
    WriteProfileSettings(&dm, "LPT1:");
    EXPECT_EQ(GetProfileInt("Quarrix Stamp:Wood,LPT1", "RasterPower", 0), 33);
    EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT1", "RasterPower", 0), 10);
}

TEST_F(ProfileSettings, AliasAndDefaultPrinterRules) {
    struct Case {
        const char* ini;
        const char* device;
        const char* resolved;
    };
    // A name is kept if it is "Quarrix Stamp" or an alias whose value is exactly that. Otherwise
    // the default printer in [windows] is tried by the same rule, and after that "Quarrix Stamp"
    // is used. "Stranger" therefore becomes "Engraver" in the second row, where the default
    // printer is a valid alias.
    const Case cases[] = {
        {"[PrinterAliases]\nEngraver=Quarrix Stamp\n", "Engraver", "Engraver"},
        {"[PrinterAliases]\nEngraver=Quarrix Stamp\n[windows]\ndevice=Engraver,STAMPQRX,LPT1:\n",
         "Stranger", "Engraver"},
        {"[windows]\ndevice=Laser,OTHER,LPT2:\n", "Stranger", "Quarrix Stamp"},
        {"", "Stranger", "Quarrix Stamp"},
        {"[PrinterAliases]\nEngraver=quarrix stamp\n", "Engraver",
         "Quarrix Stamp"},  // the value is exact
        {"[PrinterAliases]\nQuarrix Stamp=Other\n", "Quarrix Stamp", "Quarrix Stamp"},
        {"[windows]\ndevice=Quarrix Stamp,STAMPQRX,LPT1:\n", "Stranger", "Quarrix Stamp"},
        {"[PrinterAliases]\nEngraver=\n", "Engraver", "Quarrix Stamp"},
    };
    for (const Case& c : cases) {
        WriteFileBytes(ini_, c.ini);
        DEVMODE dm = Load(c.device, "LPT1:");
        EXPECT_STREQ(dm.dmDeviceName, c.resolved) << c.ini;
        // A first build writes its section under the resolved name, so finding 149 there shows
        // that storing did not use the name passed in.
        const std::string section = std::string(c.resolved) + ",LPT1";
        EXPECT_EQ(GetProfileInt(section.c_str(), "PrintQuality", 0), 149) << c.ini;
    }
}

TEST_F(ProfileSettings, LongNamesStayInTheirOwnSection) {
    // A 40-character printer name is kept as 31 characters; probe, read and write agree on it, so a
    // second build reads what the first stored instead of starting again from the defaults.
    const std::string name(40, 'E');
    const std::string kept(31, 'E');
    // The alias is listed under all 40 characters, so it has to be looked up before the name is
    // cut to fit the record.
    WriteFileBytes(ini_, "[PrinterAliases]\n" + name + "=Quarrix Stamp\n");
    DEVMODE dm = Load(name.c_str(), "LPT1:");
    EXPECT_EQ(std::string(dm.dmDeviceName), kept);
    // 77 differs from the default of 50, so it can reach the record only from the section with the
    // shortened name.
    WriteProfileString((kept + ",LPT1").c_str(), "RasterPower", "77");
    const std::string before = Ini();
    dm = Load(name.c_str(), "LPT1:");
    EXPECT_EQ(dm.RasterPower, 77);
    EXPECT_EQ(Ini(), before);
}

TEST_F(ProfileSettings, CallersRecordsWithoutTerminatorsAreReadInsideTheirFields) {
    DEVMODE dm;
    InitSettings(&dm, "Quarrix Stamp");
    dm.dmPrintQuality = 149;
    // Filling the whole arrays leaves no closing NUL, so reading must stop at the field's size.
    // The device name then counts as 31 characters.
    std::memset(dm.dmDeviceName, 'D', sizeof dm.dmDeviceName);
    std::memset(dm.CurrentPreset, 'P', sizeof dm.CurrentPreset);
    std::memset(dm.PortName, 'Q', sizeof dm.PortName);
    WriteProfileSettings(&dm,
                         "LPT1:");  // the device name and preset do not fit together: base section
    EXPECT_EQ(GetProfileInt((std::string(31, 'D') + ",LPT1").c_str(), "PrintQuality", 0), 149);

    std::memset(dm.CurrentPreset, 'P', sizeof dm.CurrentPreset);
    // The new port is cut to 33 characters and ended with a NUL, replacing the unterminated text
    // in the field.
    ReadProfileSettings(&dm, std::string(100, 'L').c_str(), false);
    EXPECT_EQ(std::string(dm.PortName), std::string(33, 'L'));
}

}  // namespace
