/*
 * These tests pin down the DEVMODE settings record: the defaults InitSettings writes, the repairs
 * and messages of ValidateSettings, what MergeInputDevMode takes from a caller's record, and the
 * paper table. Nearly all start from Defaults, spoil or set a few fields, call one function and
 * compare the result. A fresh record is not yet valid, since its print quality of 300 is repaired
 * to 149, and several tests depend on that or work around it.
 */
#include "settings/settings_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/user.h"

namespace {

// The record is filled with 0xAA first, so a byte that InitSettings fails to write shows up as a
// wrong value instead of passing as a lucky zero.
DEVMODE Defaults(const char* device = "Quarrix Stamp") {
    DEVMODE dm;
    std::memset(&dm, 0xAA, sizeof dm);
    InitSettings(&dm, device);
    return dm;
}

TEST(SettingsRecord, InitSettingsWritesTheHeaderAndEveryDefault) {
    DEVMODE dm = Defaults();
    EXPECT_STREQ(dm.dmDeviceName, "Quarrix Stamp");
    EXPECT_EQ(dm.dmSpecVersion, 0x030A);
    EXPECT_EQ(dm.dmDriverVersion, 0x0430);
    EXPECT_EQ(dm.dmSize, 68);
    EXPECT_EQ(dm.dmDriverExtra, 316);
    EXPECT_EQ(dm.dmFields, 0x4603u);
    // The paper length and width are in tenths of a millimetre, 254 to the inch: 3810 is 15 inches
    // and 6096 is 24 inches.
    const int16_t expected_public[] = {2, 0, 3810, 6096, 100, 1, 7, 300, 2, 1, 300, 1};
    const int16_t actual_public[] = {dm.dmOrientation,   dm.dmPaperSize,    dm.dmPaperLength,
                                     dm.dmPaperWidth,    dm.dmScale,        dm.dmCopies,
                                     dm.dmDefaultSource, dm.dmPrintQuality, dm.dmColor,
                                     dm.dmDuplex,        dm.dmYResolution,  dm.dmTTOption};
    for (size_t i = 0; i < std::size(expected_public); ++i)
        EXPECT_EQ(actual_public[i], expected_public[i]) << i;
    const int16_t expected_private[] = {50, 50, 50, 50, 2, 0, 1, 2, 25, 7, 0, 50, 1};
    const int16_t actual_private[] = {
        dm.RasterPower, dm.RasterSpeed, dm.VectorPower, dm.VectorSpeed,    dm.JobType,
        dm.StampMode,   dm.StampBits,   dm.StampEdges,  dm.StampShoulders, dm.Compression,
        dm.AutoRate,    dm.VectorRate,  dm.AutoFocus};
    for (size_t i = 0; i < std::size(expected_private); ++i)
        EXPECT_EQ(actual_private[i], expected_private[i]) << i;
    // Every byte not named is zero: the tails of the strings.
    for (size_t i = std::strlen(dm.dmDeviceName); i < sizeof dm.dmDeviceName; ++i)
        EXPECT_EQ(dm.dmDeviceName[i], 0);
    for (char c : dm.CurrentPreset) EXPECT_EQ(c, 0);
    for (char c : dm.PortName) EXPECT_EQ(c, 0);
    EXPECT_TRUE(HasEngraveSettings(dm));

    // A 40-character device name is cut to 31 characters and still ends in a zero.
    DEVMODE longname = Defaults(std::string(40, 'N').c_str());
    EXPECT_EQ(std::string(longname.dmDeviceName), std::string(31, 'N'));
}

TEST(SettingsRecord, FreshRecordOnlyNeedsItsResolutionRepaired) {
    DEVMODE dm = Defaults();
    // The expected record differs from the fresh one in a single field, so the byte comparison
    // also proves that the repair touches nothing else. The second call returns 0 because nothing
    // is left to repair.
    DEVMODE expected = dm;
    expected.dmPrintQuality = 149;
    EXPECT_NE(ValidateSettings(&dm, "LPT1:", 0, 1), 0);
    EXPECT_EQ(std::memcmp(&dm, &expected, sizeof dm), 0);
    EXPECT_EQ(ValidateSettings(&dm, "LPT1:", 0, 1), 0);
}

TEST(SettingsRecord, EachCheckRepairsItsField) {
    // Each case spoils one field and reads the same field back. The pairs around a limit show
    // where it lies: power accepts 0, while speed and rate do not.
    struct Case {
        const char* what;
        std::function<void(DEVMODE&)> spoil;
        std::function<int16_t(const DEVMODE&)> field;
        int16_t repaired;  // the value after repair; the spoiled value when it is valid
        bool valid;
    };
    const Case cases[] = {
        {"copies 3", [](DEVMODE& d) { d.dmCopies = 3; },
         [](const DEVMODE& d) { return d.dmCopies; }, 1, false},
        {"paper 9", [](DEVMODE& d) { d.dmPaperSize = 9; },
         [](const DEVMODE& d) { return d.dmPaperSize; }, 0, false},
        {"quality -4", [](DEVMODE& d) { d.dmPrintQuality = -4; },
         [](const DEVMODE& d) { return d.dmPrintQuality; }, 149, false},
        {"quality 597", [](DEVMODE& d) { d.dmPrintQuality = 597; },
         [](const DEVMODE& d) { return d.dmPrintQuality; }, 597, true},
        {"raster power 0", [](DEVMODE& d) { d.RasterPower = 0; },
         [](const DEVMODE& d) { return d.RasterPower; }, 0, true},
        {"raster power 101", [](DEVMODE& d) { d.RasterPower = 101; },
         [](const DEVMODE& d) { return d.RasterPower; }, 50, false},
        {"vector power 0", [](DEVMODE& d) { d.VectorPower = 0; },
         [](const DEVMODE& d) { return d.VectorPower; }, 0, true},
        {"vector power -1", [](DEVMODE& d) { d.VectorPower = -1; },
         [](const DEVMODE& d) { return d.VectorPower; }, 50, false},
        {"raster speed 0", [](DEVMODE& d) { d.RasterSpeed = 0; },
         [](const DEVMODE& d) { return d.RasterSpeed; }, 50, false},
        {"vector speed 0", [](DEVMODE& d) { d.VectorSpeed = 0; },
         [](const DEVMODE& d) { return d.VectorSpeed; }, 50, false},
        {"vector speed 100", [](DEVMODE& d) { d.VectorSpeed = 100; },
         [](const DEVMODE& d) { return d.VectorSpeed; }, 100, true},
        {"rate 0", [](DEVMODE& d) { d.VectorRate = 0; },
         [](const DEVMODE& d) { return d.VectorRate; }, 50, false},
        {"rate 101", [](DEVMODE& d) { d.VectorRate = 101; },
         [](const DEVMODE& d) { return d.VectorRate; }, 50, false},
        {"job type -1", [](DEVMODE& d) { d.JobType = -1; },
         [](const DEVMODE& d) { return d.JobType; }, 2, false},
        {"job type 0", [](DEVMODE& d) { d.JobType = 0; },
         [](const DEVMODE& d) { return d.JobType; }, 0, true},
    };
    for (const Case& c : cases) {
        DEVMODE dm = Defaults();
        // The default quality of 300 would itself be repaired and make the result nonzero, which
        // would fail the cases marked valid. Setting 149 first leaves the spoiled field as the
        // sole cause of a repair.
        dm.dmPrintQuality = 149;
        c.spoil(dm);
        EXPECT_EQ(ValidateSettings(&dm, nullptr, 0, 1) != 0, !c.valid) << c.what;
        EXPECT_EQ(c.field(dm), c.repaired) << c.what;
    }
}

TEST(SettingsRecord, ReportShowsTheMessagesInOrder) {
    // The capture has to exist before ValidateSettings runs, as it collects the boxes that call
    // shows. Three fields are spoiled but two boxes are expected, because the raster speed has no
    // message.
    MessageBoxCapture boxes;
    DEVMODE dm = Defaults();
    dm.dmPrintQuality = 149;
    dm.dmScale = 50;
    dm.JobType = 5;
    dm.RasterSpeed = 0;  // repaired without a message
    EXPECT_NE(ValidateSettings(&dm, "LPT1:", 1, 1), 0);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[0].text, "Error: scale, must be 100");
    EXPECT_EQ(boxes.boxes()[1].text, "Error: job type, must be 0, 1 or 2");
    for (const auto& b : boxes.boxes()) {
        EXPECT_EQ(b.caption, "Quarrix Stamp");
        EXPECT_EQ(b.owner, 0);
        EXPECT_EQ(b.flags, MB_OK);
    }
    EXPECT_EQ(dm.dmScale, 100);
    EXPECT_EQ(dm.JobType, 2);

    // Two fields are spoiled here, yet three messages come: the untouched default quality of 300
    // fails its check as well. The order is that of the checks, not of the assignments.
    DEVMODE bad = Defaults();
    bad.dmPaperSize = 3;
    bad.dmCopies = 2;
    DEVMODE before = bad;
    MessageBoxCapture more;
    // The third argument asks for messages and the fourth for repairs. With repairs off the result
    // is 0 even though three checks failed, so the return value tells of repairs made, not of
    // faults found.
    EXPECT_EQ(ValidateSettings(&bad, "LPT1:", 1, 0), 0);  // report only: nothing changes
    EXPECT_EQ(std::memcmp(&bad, &before, sizeof bad), 0);
    ASSERT_EQ(more.boxes().size(), 3u);
    EXPECT_EQ(more.boxes()[0].text, "Error: paper size, must be 0");
    EXPECT_EQ(more.boxes()[1].text, "Error: number of copies, must be 1");
    EXPECT_EQ(more.boxes()[2].text, "Error: print quality, must be 1200, 600, 400, 300 or 150");
}

TEST(SettingsRecord, MergeTakesOnlyTheFieldsItsFlagsName) {
    DEVMODE work = Defaults();
    std::strcpy(work.PortName, "LPT1:");
    DEVMODE in = Defaults();
    // Orientation and scale are flagged and differ from the working record, but the merge ignores
    // both flags. Copies differs too and stays at 1 because its flag is missing.
    in.dmFields = DM_ORIENTATION | DM_SCALE;  // neither copies nor other public fields
    in.dmCopies = 5;
    in.dmScale = 50;
    in.dmOrientation = 1;
    MergeInputDevMode(&work, &in);
    EXPECT_EQ(work.dmCopies, 1);
    EXPECT_EQ(work.dmScale, 100);
    EXPECT_EQ(work.dmOrientation, 2);
    EXPECT_EQ(work.dmFields, 0x4603u);

    // A paper size of 0 with its flag set means a custom sheet: the length and width are taken,
    // and the working record keeps its own paper size of 4.
    in.dmFields = DM_PAPERSIZE | DM_COPIES;
    in.dmPaperSize = 0;
    in.dmPaperLength = 1000;
    in.dmPaperWidth = 2000;
    work.dmPaperSize = 4;
    MergeInputDevMode(&work, &in);
    EXPECT_EQ(work.dmCopies, 5);
    EXPECT_EQ(work.dmPaperSize, 4);
    EXPECT_EQ(work.dmPaperLength, 1000);
    EXPECT_EQ(work.dmPaperWidth, 2000);

    // With a nonzero paper size it is the other way round: the size code is taken and the incoming
    // dimensions of 1 are ignored, so the 1000 by 2000 of the previous merge remain.
    in.dmPaperSize = 9;
    in.dmPaperLength = 1;
    in.dmPaperWidth = 1;
    MergeInputDevMode(&work, &in);
    EXPECT_EQ(work.dmPaperSize, 9);
    EXPECT_EQ(work.dmPaperLength, 1000);
    EXPECT_EQ(work.dmPaperWidth, 2000);
}

// When the header matches, the incoming private settings replace the working ones; when it does
// not, they return to the defaults. In both cases the port name stays that of the working record.
TEST(SettingsRecord, MergeOfPrivateSettingsDependsOnTheHeader) {
    DEVMODE work = Defaults();
    std::strcpy(work.PortName, "LPT1:");
    std::strcpy(work.CurrentPreset, "Wood");
    work.RasterPower = 80;
    work.StampShoulders = 40;

    DEVMODE ours = Defaults();
    std::strcpy(ours.CurrentPreset, "Acrylic");
    std::strcpy(ours.PortName, "FILE:");
    ours.StampBits = 4;
    ours.StampShoulders = 12;
    ours.Compression = 3;
    ours.VectorRate = 9;
    // The merge goes into a copy, so that work still holds its own values for the mismatch cases
    // below.
    DEVMODE merged = work;
    MergeInputDevMode(&merged, &ours);
    EXPECT_STREQ(merged.CurrentPreset, "Acrylic");
    EXPECT_STREQ(merged.PortName, "LPT1:");
    EXPECT_EQ(merged.StampBits, 4);
    EXPECT_EQ(merged.StampShoulders, 12);
    EXPECT_EQ(merged.Compression, 3);
    EXPECT_EQ(merged.VectorRate, 9);
    // The 80 of the working record gives way to the incoming 50, although that is merely the
    // default: private fields have no flags to hold them back.
    EXPECT_EQ(merged.RasterPower, 50);

    // Another driver's record (or another version of this one) resets the private settings.
    for (auto spoil :
         {+[](DEVMODE& d) { d.dmDriverExtra = 0; }, +[](DEVMODE& d) { d.dmDriverVersion = 0x0420; },
          +[](DEVMODE& d) { d.dmSpecVersion = 0x0300; }, +[](DEVMODE& d) { d.dmSize = 64; }}) {
        // Each variant spoils one header field, so a mismatch in any one of the four is enough.
        // Shoulders end at 25, which is neither the working 40 nor the incoming 12, proving a
        // reset and not a partial merge.
        DEVMODE foreign = ours;
        spoil(foreign);
        DEVMODE reset = work;
        MergeInputDevMode(&reset, &foreign);
        EXPECT_EQ(reset.CurrentPreset[0], '\0');
        EXPECT_STREQ(reset.PortName, "LPT1:");
        EXPECT_EQ(reset.RasterPower, 50);
        EXPECT_EQ(reset.StampShoulders, 25);
        EXPECT_EQ(reset.StampBits, 1);
        EXPECT_EQ(reset.Compression, 7);
    }
}

TEST(SettingsRecord, MergedPresetNameAlwaysEndsInsideItsField) {
    DEVMODE work = Defaults();
    DEVMODE in = Defaults();
    // The incoming field is filled to its last byte and has no terminator. A plain string copy
    // would run on into the following fields.
    std::memset(in.CurrentPreset, 'P', sizeof in.CurrentPreset);
    MergeInputDevMode(&work, &in);
    EXPECT_EQ(std::strlen(work.CurrentPreset), 255u);
}

TEST(SettingsRecord, PaperTableIsByteExact) {
    EXPECT_STREQ(PaperTable[0].name, "Letter 11 x 8 1/2in");
    // The fraction sign is the single byte 0xBE, written by its code so that the encoding of the
    // source file cannot change it. The length of 24 would become 25 if it were stored as UTF-8.
    EXPECT_EQ(std::string(PaperTable[21].name),
              std::string("Envelope #12 11 x 4 ") + char(0xBE) + " in");
    EXPECT_EQ(std::strlen(PaperTable[21].name), 24u);
    EXPECT_EQ(PaperTable[21].y, 1016);
    // Table sizes use tenths of a millimetre too: 11176 is 44 inches, 8636 is 34 inches, and the
    // 2100 below is 210 mm.
    EXPECT_EQ(PaperTable[25].x, 11176);
    EXPECT_EQ(PaperTable[25].y, 8636);
    EXPECT_EQ(PaperTable[10].x, 2100);
    EXPECT_STREQ(PaperTable[40].name, "German Legal Fanfold 13 x 8 1/2 in");
    // Staying below 64 leaves room for the terminating zero in a 64-byte name.
    for (const PaperInfo& p : PaperTable) EXPECT_LT(std::strlen(p.name), 64u);
}

}  // namespace
