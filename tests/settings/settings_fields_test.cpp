// The settings table drives validation, the profile, `--set`, `stampqrx settings` and the setup
// dialog: a value out of range meets the same answer on every path.
#include "settings/settings_fields.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/settings_cmd.h"
#include "driver/entry_points.h"
#include "host/dialog.h"
#include "host/environment.h"
#include "host/profile.h"
#include "host/user.h"
#include "print/print.h"
#include "settings/profile_settings.h"
#include "settings/settings_record.h"
#include "tests/support/test_env.h"
#include "ui/setup_dialog.h"
#include "ui/vordial.h"

namespace {

// The dialog's bars, by the field each one edits.
struct Bar {
    int16_t DEVMODE::*member;
    int16_t id;
};
const Bar kBars[] = {
    {&DEVMODE::RasterSpeed, 27}, {&DEVMODE::RasterPower, 26}, {&DEVMODE::VectorSpeed, 25},
    {&DEVMODE::VectorPower, 24}, {&DEVMODE::VectorRate, 41},  {&DEVMODE::StampShoulders, 226},
    {&DEVMODE::StampBits, 1011},
};
int16_t BarOf(const SettingField& f) {
    for (const Bar& b : kBars)
        if (b.member == f.member) return b.id;
    return 0;
}

std::string Offered(const SettingField& f) {
    char text[64];
    FormatOffered(f, text, sizeof text);
    return text;
}

DEVMODE ValidRecord() {
    DEVMODE dm;
    InitSettings(&dm, "Quarrix Stamp");
    ValidateSettings(&dm, nullptr, 0, 1);
    CopyText(dm.PortName, sizeof dm.PortName, "LPT1:", kMaxPortName);
    return dm;
}

// A stored value that the field's check refuses, and the field.
struct BadValue {
    const SettingField* field;
    int16_t value;
};
std::vector<BadValue> BadValues() {
    std::vector<BadValue> out;
    for (const SettingField& f : kSettingFields) {
        if (f.check == FieldCheck::kResolution) {
            out.push_back({&f, 250});
            out.push_back({&f, -4});
        } else if (f.check == FieldCheck::kRange) {
            if (f.check_min > INT16_MIN) out.push_back({&f, int16_t(f.check_min - 1)});
            if (f.check_max < INT16_MAX) out.push_back({&f, int16_t(f.check_max + 1)});
        }
    }
    return out;
}

class SettingsTable : public ::testing::Test {
  protected:
    SettingsTable() { ClearEnvironmentStore(); }
    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv env_{"STAMPQRX_WININI", ini_.c_str()};
};

TEST_F(SettingsTable, KeysAndMembersAreUniqueAndDefaultsPassTheirChecks) {
    for (size_t i = 0; i < kSettingFieldCount; ++i) {
        const SettingField& f = kSettingFields[i];
        SCOPED_TRACE(f.key);
        EXPECT_EQ(FindSettingField(f.key), &f);
        EXPECT_EQ(FindSettingField(f.member), &f);
        // Only the resolution starts on a value its check refuses, so the first build repairs it.
        EXPECT_EQ(PassesCheck(f, f.initial), f.member != &DEVMODE::dmPrintQuality);
        EXPECT_TRUE(PassesCheck(f, f.repair));
        EXPECT_EQ(f.check != FieldCheck::kNone, f.check_order != 0);
    }
    // The checks run in the record's documented order, each number once.
    std::vector<std::string> order;
    for (int n = 1; n <= 10; ++n)
        for (const SettingField& f : kSettingFields)
            if (f.check_order == n) order.push_back(f.key);
    EXPECT_EQ(order, (std::vector<std::string>{"PaperType", "Scale", "Copies", "PrintQuality",
                                               "RasterPower", "RasterSpeed", "VectorPower",
                                               "VectorSpeed", "VectorRate", "JobType"}));
}

// Whatever the command or the dialog offers, validation keeps: an offered value is never repaired.
TEST_F(SettingsTable, EveryOfferedValuePassesValidation) {
    for (const SettingField& f : kSettingFields) {
        SCOPED_TRACE(f.key);
        std::string why;
        if (f.offer == FieldOffer::kResolution) {
            for (int16_t code : ResolutionCode) EXPECT_TRUE(PassesCheck(f, code));
            continue;
        }
        for (int v = f.offer_min; v <= f.offer_max; v += (v < 200 || v > 32000) ? 1 : 997)
            EXPECT_TRUE(PassesCheck(f, int16_t(v))) << v;
    }
}

// A stored value outside its check: the silent repair of a profile build, the reported repair of
// the dialog's preset selection, and the refusal of --set, all from the same table row.
TEST_F(SettingsTable, AnOutOfRangeValueMeetsTheSameAnswerOnEveryPath) {
    for (const BadValue& bad : BadValues()) {
        const SettingField& f = *bad.field;
        SCOPED_TRACE(std::string(f.key) + "=" + std::to_string(bad.value));

        // ValidateSettings: repaired to the table's value, with its message when it has one.
        DEVMODE dm = ValidRecord();
        dm.*f.member = bad.value;
        {
            MessageBoxCapture boxes;
            EXPECT_EQ(ValidateSettings(&dm, nullptr, 1, 1), 1);
            EXPECT_EQ(dm.*f.member, f.repair);
            ASSERT_EQ(boxes.boxes().size(), f.message ? 1u : 0u);
            if (f.message) {
                EXPECT_EQ(boxes.boxes()[0].text, f.message);
            }
        }
        dm.*f.member = bad.value;
        EXPECT_EQ(ValidateSettings(&dm, nullptr, 0, 0), 0);
        EXPECT_EQ(dm.*f.member, bad.value);

        // The profile: a stored bad value is repaired and written back.
        std::string line = std::string(f.key) + "=" + std::to_string(bad.value) + "\n";
        // A preset section lacks PrintQuality's code unless it is the bad value.
        std::string quality = f.member == &DEVMODE::dmPrintQuality ? "" : "PrintQuality=149\n";
        WriteFileBytes(
            ini_, "[Quarrix Stamp,LPT1]\n" + line + "[Quarrix Stamp:Bad,LPT1]\n" + quality + line);
        DEVMODE loaded;
        LoadSettings(&loaded, "Quarrix Stamp", "LPT1:");
        EXPECT_EQ(loaded.*f.member, f.repair);
        if (f.write != FieldWrite::kNever) {
            EXPECT_EQ(GetProfileInt("Quarrix Stamp,LPT1", f.key, -999), f.repair);
        }

        // --set: refused, naming the key and what it takes.
        DEVMODE set = ValidRecord();
        std::string why;
        EXPECT_FALSE(ApplySetting(set, line.substr(0, line.size() - 1), why));
        EXPECT_EQ(why.rfind(f.key, 0), 0u) << why;
        EXPECT_NE(why.find(Offered(f)), std::string::npos) << why;
        EXPECT_EQ(set.*f.member, ValidRecord().*f.member);

        // The dialog: selecting the preset reports and repairs, and shows the repaired value.
        MessageBoxCapture boxes;
        DEVMODE record = ValidRecord();
        DialogScript script;
        script
            .Then([&](HWND d) {
                ASSERT_TRUE(UserChoose(d, IDC_PRESETS, 1));  // "Bad", after the empty item
                if (int16_t bar = BarOf(f)) {
                    EXPECT_EQ(GetScrollPos(GetDlgItem(d, bar), SB_CTL), f.repair);
                }
            })
            .Click(IDC_CANCEL);
        ScopedDialogUser user(script);
        WriteProfileString("Quarrix Stamp,LPT1", "Presets", "Bad");
        SetupDialogParam param{&record, -1};
        EXPECT_EQ(
            DialogBoxIndirectParam(0, &VORDIAL, 0, DIALOGFN, reinterpret_cast<LPARAM>(&param)),
            IDCANCEL);
        ASSERT_EQ(boxes.boxes().size(), f.message ? 1u : 0u);
        if (f.message) {
            EXPECT_EQ(boxes.boxes()[0].text, f.message);
        }
    }
}

// The command takes exactly the offered values; the dialog's bars stop at the same ends.
TEST_F(SettingsTable, CommandAndDialogOfferTheSameValues) {
    for (const SettingField& f : kSettingFields) {
        SCOPED_TRACE(f.key);
        DEVMODE dm = ValidRecord();
        std::string why, key = f.key;
        if (f.offer == FieldOffer::kResolution) {
            EXPECT_TRUE(ApplySetting(dm, key + "=1200", why)) << why;
            EXPECT_EQ(dm.*f.member, kResolution1200);
            EXPECT_TRUE(ApplySetting(dm, key + "=298", why)) << why;
            EXPECT_EQ(dm.*f.member, kResolution300);
            EXPECT_FALSE(ApplySetting(dm, key + "=1199", why));
            continue;
        }
        for (int v : {int(f.offer_min), int(f.offer_max)}) {
            EXPECT_TRUE(ApplySetting(dm, key + "=" + std::to_string(v), why)) << why;
            EXPECT_EQ(dm.*f.member, v);
        }
        for (int v : {f.offer_min - 1, f.offer_max + 1}) {
            EXPECT_FALSE(ApplySetting(dm, key + "=" + std::to_string(v), why)) << v;
            EXPECT_NE(why.find(Offered(f)), std::string::npos) << why;
        }
        EXPECT_FALSE(ApplySetting(dm, key + "=ten", why));

        int16_t bar = BarOf(f);
        if (!bar) continue;
        DEVMODE record = ValidRecord();
        DialogScript script;
        script
            .Then([&](HWND d) {
                ASSERT_TRUE(UserScroll(d, bar, SB_TOP));
                EXPECT_EQ(GetScrollPos(GetDlgItem(d, bar), SB_CTL), f.offer_min);
                ASSERT_TRUE(UserScroll(d, bar, SB_LINELEFT));
                EXPECT_EQ(GetScrollPos(GetDlgItem(d, bar), SB_CTL), f.offer_min);
                ASSERT_TRUE(UserScroll(d, bar, SB_BOTTOM));
                EXPECT_EQ(GetScrollPos(GetDlgItem(d, bar), SB_CTL), f.offer_max);
                ASSERT_TRUE(UserScroll(d, bar, SB_LINERIGHT));
                EXPECT_EQ(GetScrollPos(GetDlgItem(d, bar), SB_CTL), f.offer_max);
            })
            .Click(IDC_OK);
        ScopedDialogUser user(script);
        SetupDialogParam param{&record, -1};
        DialogBoxIndirectParam(0, &VORDIAL, 0, DIALOGFN, reinterpret_cast<LPARAM>(&param));
        EXPECT_EQ(record.*f.member, f.offer_max);
    }
}

// `settings --help` lists every key of the table with its values and unit; the record listing
// names each field's key.
TEST_F(SettingsTable, SettingsCommandListsTheTable) {
    auto run = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunSettings(int(argv.size()), argv.data()), 0);
        return testing::internal::GetCapturedStdout();
    };
    std::string help = run({"--help"});
    std::string shown = run({});
    for (const SettingField& f : kSettingFields) {
        SCOPED_TRACE(f.key);
        size_t at = help.find("\n" + std::string(f.key) + " ");
        ASSERT_NE(at, std::string::npos) << help;
        std::string line = help.substr(at + 1, help.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find(Offered(f)), std::string::npos) << line;
        if (*f.unit) {
            EXPECT_NE(line.find(f.unit), std::string::npos) << line;
        }
        EXPECT_NE(shown.find(std::string(f.member_name) + " "), std::string::npos);
        EXPECT_NE(shown.find(" " + std::string(f.key) + "\n"), std::string::npos);
    }
}

}  // namespace
