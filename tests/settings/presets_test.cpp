/*
 * Runs the preset functions against a scratch ini file and a one-control dialog, then reads both
 * back. A test writes ini text, calls a function, and compares the stored list, the current preset
 * and the sections that remain. The profile calls find the scratch file through an environment
 * variable that the fixture sets. The list is one comma-separated value of at most 511 characters,
 * and several cases turn on that limit or on the difference between exact, partial and case-blind
 * matching.
 */
#include "settings/presets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/dialog.h"
#include "host/profile.h"
#include "host/user.h"
#include "settings/profile_settings.h"
#include "settings/settings_record.h"
#include "tests/support/test_env.h"

namespace {

constexpr const char* kDevice = "Quarrix Stamp";
constexpr const char* kPort = "LPT1:";
constexpr const char* kBase = "Quarrix Stamp,LPT1";

// CBS_SORT makes the control sort its items, so the order in which names are added or stored does
// not survive filling it.
const DialogItemTemplate kCombo[] = {
    {52, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN | CBS_SORT, 0, 0, 96, 64},
};
const DialogTemplate kTemplate{"LIST", "", WS_POPUP, "", 8, 0, 0, 100, 100, kCombo, 1};
int16_t Quiet(HWND, uint16_t, WPARAM, LPARAM) {
    return 0;
}

class PresetList : public ::testing::Test {
  protected:
    PresetList() { dialog_ = CreateDialogIndirectParam(0, &kTemplate, 0, Quiet, 0); }
    ~PresetList() override { DestroyWindow(dialog_); }
    void Ini(const std::string& text) { WriteFileBytes(ini_, text); }
    std::string IniText() { return FileExists(ini_) ? ReadFileBytes(ini_) : std::string(); }
    std::string List() {
        char out[kPresetListSize];
        ReadPresetList(kDevice, kPort, out);
        return out;
    }
    std::string Current() {
        char out[256];
        GetProfileString(kBase, "CurrentPreset", "(none)", out, sizeof out);
        return out;
    }
    // With a null key the profile call returns the names of the section's keys, so a length of 0
    // means the section is gone or holds no key. A list cut to 64 bytes still counts as present.
    bool HasSection(const std::string& section) {
        char keys[64];
        return GetProfileString(section.c_str(), nullptr, "", keys, sizeof keys) > 0;
    }
    // InitSettings has to come first because the record starts uninitialized. The answer is 1 when
    // the name was added and 0 when the list was left alone.
    int16_t Register(const std::string& name) {
        DEVMODE dm;
        InitSettings(&dm, kDevice);
        CopyText(dm.CurrentPreset, sizeof dm.CurrentPreset, name.c_str(), kMaxPresetName);
        return RegisterPreset(kDevice, kPort, &dm);
    }
    std::vector<std::string> Items() { return FindControl(dialog_, 52)->items; }
    void Add(const std::string& s) {
        SendDlgItemMessage(dialog_, 52, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
    }

    // Declaration order matters: ini_ is made from dir_, and env_ takes the text of ini_, so each
    // must be built after the one it uses.
    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv env_{"STAMPQRX_WININI", ini_.c_str()};
    MessageBoxCapture boxes_;
    HWND dialog_ = 0;
};

TEST_F(PresetList, WithoutAListOnlyTheEmptyItemAndRegisterStartsOne) {
    FillPresetList(dialog_, 52, kDevice, kPort);
    EXPECT_EQ(Items(), std::vector<std::string>{""});
    EXPECT_EQ(Register("Wood"), 1);
    EXPECT_EQ(List(), "Wood");
}

TEST_F(PresetList, FillSplitsAtEveryCommaAndSaveDropsEmptyNames) {
    // "b,,a" splits into b, an empty name and a. With the empty item that filling adds itself that
    // makes four, sorted to "", "", a, b. Saving joins the non-empty ones in the control's order,
    // so the stored list changes to "a,b".
    Ini("[Quarrix Stamp,LPT1]\nPresets=b,,a\n");
    SetDlgItemText(dialog_, 52, "left over");
    FillPresetList(dialog_, 52, kDevice, kPort);
    EXPECT_EQ(Items(), (std::vector<std::string>{"", "", "a", "b"}));
    EXPECT_EQ(FindControl(dialog_, 52)->text, "");
    SavePresetList(dialog_, 52, kDevice, kPort);
    EXPECT_EQ(List(), "a,b");
}

TEST_F(PresetList, SaveWithNoItemsWritesNothingAndOnlyEmptyItemsWriteAnEmptyList) {
    Ini("[Quarrix Stamp,LPT1]\nPresets=Wood\n");
    const std::string before = IniText();
    // A control without items leaves the file alone, so saving an unfilled combo box does not wipe
    // the list. A single empty item already counts as filled.
    SavePresetList(dialog_, 52, kDevice, kPort);
    EXPECT_EQ(IniText(), before);
    Add("");
    SavePresetList(dialog_, 52, kDevice, kPort);
    EXPECT_EQ(List(), "");
}

TEST_F(PresetList, SaveKeepsTheNamesThatFitIn511Characters) {
    Add(std::string(300, 'a'));
    Add(std::string(300, 'b'));  // would take the list to 601
    Add(std::string(205, 'c'));  // fits after the a's: 506
    Add(std::string(10, 'd'));   // 517: no room left
    Add("e");                    // 508: fits
    SavePresetList(dialog_, 52, kDevice, kPort);
    EXPECT_EQ(List(), std::string(300, 'a') + "," + std::string(205, 'c') + ",e");
    // Two names were left out, yet one box covers the whole save.
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].text, "Too many presets, please delete some");
    EXPECT_EQ(boxes_.boxes()[0].caption, "Quarrix Stamp");
}

TEST_F(PresetList, RegisterAddsOnlyNamesNotFoundInTheListText) {
    Ini("[Quarrix Stamp,LPT1]\nPresets=Acrylic,Wood\n");
    const std::string before = IniText();
    EXPECT_EQ(Register("Wood"), 0);
    EXPECT_EQ(Register(""), 0);
    EXPECT_EQ(IniText(), before);
    EXPECT_EQ(Register("Oak"), 1);
    EXPECT_EQ(List(), "Acrylic,Wood,Oak");

    // The search is for the text, with case: part of a listed name counts as listed.
    Ini("[Quarrix Stamp,LPT1]\nPresets=DarkWood\n");
    EXPECT_EQ(Register("Wood"), 0);
    EXPECT_EQ(List(), "DarkWood");
    EXPECT_EQ(Register("wood"), 1);
    EXPECT_EQ(List(), "DarkWood,wood");
    EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(PresetList, RegisterRefusesToGrowPast511Characters) {
    // 505 + a comma + 6 makes 512, one over the limit, so the list stays as it was. With five
    // characters it comes to exactly 511 and is stored.
    const std::string list = std::string(505, 'x');
    Ini("[Quarrix Stamp,LPT1]\nPresets=" + list + "\n");
    EXPECT_EQ(Register("abcdef"), 0);
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].text, "Too many presets, please delete some");
    EXPECT_EQ(boxes_.boxes()[0].owner, 0);
    EXPECT_EQ(List(), list);
    EXPECT_EQ(Register("abcde"), 1);
    EXPECT_EQ(List().size(), 511u);
}

TEST_F(PresetList, DeleteRemovesNameCurrentPresetAndSection) {
    Ini("[Quarrix Stamp,LPT1]\nPresets=Acrylic,Wood,Oak\nCurrentPreset=Wood\nRasterPower=20\n"
        "[Quarrix Stamp:Wood,LPT1]\nRasterPower=70\n[Quarrix Stamp:Oak,LPT1]\nRasterPower=60\n");
    // CurrentPreset is emptied rather than moved on to another name, and the base section keeps
    // its own settings.
    EXPECT_EQ(DeletePreset(kDevice, kPort, "Wood"), 1);
    EXPECT_EQ(List(), "Acrylic,Oak");
    EXPECT_EQ(Current(), "");
    EXPECT_FALSE(HasSection("Quarrix Stamp:Wood,LPT1"));
    EXPECT_TRUE(HasSection("Quarrix Stamp:Oak,LPT1"));
    EXPECT_EQ(GetProfileInt(kBase, "RasterPower", 0), 20);
}

TEST_F(PresetList, DeleteComparesListNamesWithCaseButSectionsWithout) {
    Ini("[Quarrix Stamp,LPT1]\nPresets=Wood\nCurrentPreset=Wood\n[Quarrix "
        "Stamp:Wood,LPT1]\nRasterPower=70\n");
    // "wood" matches neither the listed name nor CurrentPreset, so both stay. The section still
    // goes, because profile section names compare without case.
    EXPECT_EQ(DeletePreset(kDevice, kPort, "wood"), 1);
    EXPECT_EQ(List(), "Wood");
    EXPECT_EQ(Current(), "Wood");
    EXPECT_FALSE(HasSection("Quarrix Stamp:Wood,LPT1"));
}

TEST_F(PresetList, DeleteWithoutAListOrANameChangesNothing) {
    Ini("[Quarrix Stamp,LPT1]\nRasterPower=20\n[Quarrix Stamp:Wood,LPT1]\nRasterPower=70\n");
    const std::string before = IniText();
    // Without a Presets key the preset's section is left alone too. The answer is still 1, so it
    // does not tell whether something was removed.
    EXPECT_EQ(DeletePreset(kDevice, kPort, "Wood"), 1);
    EXPECT_EQ(IniText(), before);
    // The empty name stands for the base section, which holds the list: never deleted.
    Ini("[Quarrix Stamp,LPT1]\nPresets=Wood,,Oak\nRasterPower=20\n");
    const std::string listed = IniText();
    EXPECT_EQ(DeletePreset(kDevice, kPort, ""), 1);
    EXPECT_EQ(IniText(), listed);
}

TEST_F(PresetList, DeleteOfANameTooLongForASectionKeepsTheBaseSection) {
    // 13 + 1 + 250 = 264 characters. BuildSectionName falls back to the base section for such a
    // name, so deleting whatever it returns would take the list and the base settings along.
    const std::string name(250, 'n');  // device + ':' + name does not fit 255 characters
    Ini("[Quarrix Stamp,LPT1]\nPresets=Wood," + name + "\nRasterPower=20\n");
    EXPECT_EQ(DeletePreset(kDevice, kPort, name.c_str()), 1);
    EXPECT_EQ(List(), "Wood");
    EXPECT_EQ(GetProfileInt(kBase, "RasterPower", 0), 20);
}

TEST_F(PresetList, DeleteClearsALongCurrentPreset) {
    // All 60 characters have to take part in the comparison. Against a shortened copy the match
    // would fail, and CurrentPreset would go on naming a deleted preset.
    const std::string name(60, 'p');
    Ini("[Quarrix Stamp,LPT1]\nPresets=" + name + "\nCurrentPreset=" + name + "\n");
    DeletePreset(kDevice, kPort, name.c_str());
    EXPECT_EQ(Current(), "");
}

TEST_F(PresetList, StoreCurrentPresetAndExactLookup) {
    StoreCurrentPreset(kDevice, kPort, "Wood");
    EXPECT_EQ(Current(), "Wood");
    Ini("[Quarrix Stamp,LPT1]\nPresets=Hardwood,Wood\n");
    char listed[kPresetListSize];
    // Unlike registering, this lookup matches whole names without case and hands back the list's
    // own spelling: "WOOD" gives "Wood" and is not misled by "Hardwood".
    EXPECT_TRUE(FindListedPreset(kDevice, kPort, "WOOD", listed));
    EXPECT_STREQ(listed, "Wood");
    EXPECT_FALSE(FindListedPreset(kDevice, kPort, "wo", listed));
    EXPECT_FALSE(FindListedPreset(kDevice, kPort, "", listed));
}

}  // namespace

namespace {

// A preset carries every setting key of its own section, "Compression" included: that key is
// read from the preset's section (7 when it is missing there, whatever the base section says)
// and never written, so a value typed by hand into a preset's section is the one it prints with.
TEST_F(PresetList, APresetReadsCompressionFromItsOwnSection) {
    const struct {
        const char* preset_lines;
        int16_t expected;
    } cases[] = {{"", 7}, {"Compression=2\n", 2}, {"Compression=3\n", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset_lines);
        Ini(std::string("[Quarrix Stamp,LPT1]\nCompression=2\nCurrentPreset=Wood\nPresets=Wood\n"
                        "[Quarrix Stamp:Wood,LPT1]\nRasterPower=80\n") +
            c.preset_lines);
        DEVMODE stored{};
        LoadSettings(&stored, kDevice, kPort);
        EXPECT_EQ(stored.RasterPower, 80);
        EXPECT_EQ(stored.Compression, c.expected);
        // Applying the preset to a record built from the base settings gives the same value.
        DEVMODE applied;
        InitSettings(&applied, kDevice);
        ReadProfileSettings(&applied, kPort, false);
        // No preset is set yet, so this read uses the base section. The 2 it leaves in the record
        // must not carry over: in the first case the next read finds no key under Wood and gives
        // 7.
        EXPECT_EQ(applied.Compression, 2);
        CopyText(applied.CurrentPreset, sizeof applied.CurrentPreset, "Wood", kMaxPresetName);
        ReadProfileSettings(&applied, kPort, false);
        EXPECT_EQ(applied.Compression, c.expected);
        // Storing the preset never writes the key.
        WriteProfileSettings(&applied, kPort);
        // The default of -1 marks a missing key. In the first case the record holds 7 when it is
        // stored, and the key must still be absent afterwards.
        EXPECT_EQ(GetProfileInt("Quarrix Stamp:Wood,LPT1", "Compression", -1),
                  c.preset_lines[0] ? c.expected : -1);
    }
}

}  // namespace
