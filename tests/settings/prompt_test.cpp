/*
 * Drives the driver's settings entry points with scripted dialog users and checks what each call
 * returns, stores and announces. A script queues clicks and scrolls, and a ScopedDialogUser lets
 * it answer the dialog, so both must be in place before the entry point is called. A confirmed
 * update reaches the ini file and the environment store and goes out as one broadcast, while a
 * cancelled one leaves the file unchanged and announces nothing. ADVANCEDSETUPDIALOG instead edits
 * a record in memory, and its preset list is all it writes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/entry_points.h"
#include "host/dialog.h"
#include "host/environment.h"
#include "host/profile.h"
#include "host/user.h"
#include "settings/settings_record.h"
#include "tests/support/test_env.h"
#include "ui/vordial.h"

namespace {

constexpr const char* kDevice = "Quarrix Stamp";
constexpr const char* kPort = "LPT1:";
constexpr const char* kBase = "Quarrix Stamp,LPT1";

class Prompt : public ::testing::Test {
  protected:
    // The environment store and the recorded broadcasts live outside the fixture, so leftovers
    // from an earlier test would upset the counts.
    Prompt() {
        ClearEnvironmentStore();
        ClearRecordedBroadcasts();
    }
    std::string IniText() { return FileExists(ini_) ? ReadFileBytes(ini_) : std::string(); }
    // In these tests the answer is 1 for done or confirmed, 2 for cancelled and -1 for refused or
    // failed.
    int16_t Extdm(DEVMODE* out, uint16_t mode, const DEVMODE* in = nullptr) {
        return EXTDEVICEMODE(0, 0, out, kDevice, kPort, in, nullptr, mode);
    }
    // Builds the base section with a plain copy call, as a first use does.
    DEVMODE Copy() {
        DEVMODE dm{};
        // An ASSERT macro would not compile here, since it returns without a value and this
        // function returns a record.
        EXPECT_EQ(Extdm(&dm, DM_COPY), 1);
        return dm;
    }
    // The default "(none)" tells a missing key from one stored empty, such as CurrentPreset after
    // an update without a preset.
    std::string Get(const char* section, const char* key) {
        char out[512];
        GetProfileString(section, key, "(none)", out, sizeof out);
        return out;
    }

    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv env_{"STAMPQRX_WININI", ini_.c_str()};
    MessageBoxCapture boxes_;
};

TEST_F(Prompt, ConfirmedUpdateStoresEverythingAndBroadcastsOnce) {
    Copy();
    DialogScript script;
    script.Click(IDC_RES_600).Scroll(IDC_RASTER_POWER, SB_THUMBPOSITION, 77).Click(IDC_OK);
    ScopedDialogUser user(script);
    DEVMODE out{};
    EXPECT_EQ(Extdm(&out, DM_PROMPT | DM_UPDATE | DM_COPY), 1);
    EXPECT_EQ(out.dmPrintQuality, 597);
    EXPECT_EQ(out.RasterPower, 77);
    EXPECT_STREQ(out.PortName, "LPT1:");
    EXPECT_EQ(Get(kBase, "CurrentPreset"), "");
    EXPECT_EQ(Get(kBase, "PrintQuality"), "597");
    EXPECT_EQ(Get(kBase, "RasterPower"), "77");
    EXPECT_EQ(Get(kBase, "JobType"), "2");
    // The first use stored Stamp.Mode=0, and no step of the script names it. Confirming can thus
    // change more than the two controls that were touched.
    EXPECT_EQ(Get(kBase, "Stamp.Mode"), "1");
    for (const char* key :
         {"PaperType", "PieceLength", "PieceWidth", "Scale", "Copies", "RasterSpeed", "VectorPower",
          "VectorSpeed", "Stamp.Bits", "Stamp.Edges", "Stamp.Shoulders", "AutoFocus", "VectorRate",
          "AutoRate"})
        EXPECT_NE(Get(kBase, key), "(none)") << key;
    ASSERT_EQ(RecordedBroadcasts().size(), 1u);
    EXPECT_EQ(RecordedBroadcasts()[0].message, WM_DEVMODECHANGE);
    EXPECT_EQ(RecordedBroadcasts()[0].wparam, 0);
    EXPECT_EQ(RecordedBroadcasts()[0].lparam_text, kDevice);
    DEVMODE kept{};
    // 384 is the size of the whole record: 68 public bytes and 316 of the driver's own.
    ASSERT_EQ(GetEnvironment(kDevice, &kept, sizeof kept), 384);
    EXPECT_EQ(kept.RasterPower, 77);
    // The next build of the record reads what was stored.
    EXPECT_EQ(Copy().RasterPower, 77);
}

TEST_F(Prompt, ConfirmedPresetIsCurrentListedAndHoldsTheSettings) {
    Copy();
    DialogScript script;
    // Save stores Oak with the bar at its top end, and OK then stores the later 100 in the same
    // section. The base section keeps its 50 because a chosen preset redirects the write, and the
    // final copy reads 100 by following CurrentPreset.
    script.Scroll(IDC_RASTER_SPEED, SB_TOP)
        .Type(IDC_PRESETS, "Oak")
        .Click(IDC_SAVE)
        .Scroll(IDC_RASTER_SPEED, SB_BOTTOM)
        .Click(IDC_OK);
    ScopedDialogUser user(script);
    EXPECT_EQ(Extdm(nullptr, DM_PROMPT | DM_UPDATE), 1);
    EXPECT_EQ(Get(kBase, "CurrentPreset"), "Oak");
    EXPECT_EQ(Get(kBase, "Presets"), "Oak");
    EXPECT_EQ(Get("Quarrix Stamp:Oak,LPT1", "RasterSpeed"), "100");
    EXPECT_EQ(Get(kBase, "RasterSpeed"), "50");
    EXPECT_EQ(Copy().RasterSpeed, 100);
}

TEST_F(Prompt, CancelledUpdateWritesNothing) {
    DEVMODE before = Copy();
    const std::string ini = IniText();
    DialogScript script;
    script.Click(IDC_RES_1200).Click(IDC_CANCEL);
    ScopedDialogUser user(script);
    DEVMODE out{};
    EXPECT_EQ(Extdm(&out, DM_PROMPT | DM_UPDATE | DM_COPY), 2);
    EXPECT_EQ(IniText(), ini);
    EXPECT_TRUE(RecordedBroadcasts().empty());
    // DM_COPY still delivers the record as it was before the dialog (with the port it was built
    // for).
    EXPECT_EQ(out.dmPrintQuality, before.dmPrintQuality);
    EXPECT_STREQ(out.PortName, "LPT1:");
}

TEST_F(Prompt, WhileADialogIsOpenOnlyCopyAndModifyAreServed) {
    Copy();
    int16_t prompt = 0, update = 0, copy = 0, modify = 0;
    DEVMODE copied{};
    DialogScript script;
    // This step runs while the outer call is waiting in its dialog, so the four calls are nested
    // in it. Their results start at 0, which none of them should return, so a step that never ran
    // would fail the checks below.
    script.Then([&](HWND) {
        prompt = Extdm(nullptr, DM_PROMPT);
        update = Extdm(nullptr, DM_UPDATE);
        copy = Extdm(&copied, DM_COPY);
        DEVMODE in = copied;
        in.dmFields = DM_PRINTQUALITY;
        in.dmPrintQuality = 398;
        DEVMODE out{};
        modify = Extdm(&out, DM_COPY | DM_MODIFY, &in);
        EXPECT_EQ(out.dmPrintQuality, 398);
    });
    script.Click(IDC_CANCEL);
    ScopedDialogUser user(script);
    EXPECT_EQ(Extdm(nullptr, DM_PROMPT | DM_UPDATE), 2);
    EXPECT_EQ(prompt, -1);
    EXPECT_EQ(update, -1);
    EXPECT_EQ(copy, 1);
    EXPECT_EQ(modify, 1);
    EXPECT_EQ(copied.dmSize, 68);
    // The count covers the nested prompt too: it was turned away without opening a dialog.
    EXPECT_EQ(script.dialogs_seen(), 1);
    // Once it is closed, prompting works again.
    DialogScript again;
    again.Click(IDC_CANCEL);
    ScopedDialogUser user2(again);
    EXPECT_EQ(Extdm(nullptr, DM_PROMPT), 2);
}

TEST_F(Prompt, AnUpdateWithoutPromptRegistersTheRecordsPreset) {
    DEVMODE in = Copy();
    CopyText(in.CurrentPreset, sizeof in.CurrentPreset, "Maple", kMaxPresetName);
    in.VectorSpeed = 12;
    // With no dialog to choose a preset, the name in the record decides. It is listed and made
    // current, and its section receives the 12 while the base section keeps 50.
    EXPECT_EQ(Extdm(nullptr, DM_MODIFY | DM_UPDATE, &in), 1);
    EXPECT_EQ(Get(kBase, "CurrentPreset"), "Maple");
    EXPECT_EQ(Get(kBase, "Presets"), "Maple");
    EXPECT_EQ(Get("Quarrix Stamp:Maple,LPT1", "VectorSpeed"), "12");
    EXPECT_EQ(Get(kBase, "VectorSpeed"), "50");
    EXPECT_EQ(RecordedBroadcasts().size(), 1u);
}

TEST_F(Prompt, NoSecondDialogWhileOneIsOpen) {
    Copy();
    int32_t advanced = 0;
    DialogScript script;
    script.Scroll(IDC_VECTOR_POWER, SB_BOTTOM)
        .Then([&](HWND) {
            // Copy() works here because plain copies are served during a dialog. The two entry
            // points share the one-dialog rule, so the next call answers -1 even with good
            // records, and the outer dialog carries on to its OK.
            DEVMODE in = Copy(), out{};
            advanced = ADVANCEDSETUPDIALOG(0, 0, &in, &out);
        })
        .Click(IDC_OK);
    ScopedDialogUser user(script);
    DEVMODE out{};
    EXPECT_EQ(Extdm(&out, DM_PROMPT | DM_COPY), 1);
    EXPECT_EQ(advanced, -1);
    EXPECT_EQ(script.dialogs_seen(), 1);
    EXPECT_EQ(out.VectorPower, 100);
}

TEST_F(Prompt, NoDialogMeansTheHostsErrorAndNothingStored) {
    Copy();
    const std::string ini = IniText();
    // No ScopedDialogUser exists in this test, so the dialog cannot be run. The failure has to
    // come back as -1 before the update stores or announces anything.
    EXPECT_EQ(Extdm(nullptr, DM_PROMPT | DM_UPDATE), -1);
    EXPECT_EQ(IniText(), ini);
    EXPECT_TRUE(RecordedBroadcasts().empty());
}

TEST_F(Prompt, DeviceModeAnswersOneOnlyWhenConfirmed) {
    {
        // The inner blocks end one dialog user before the next script is installed. DEVICEMODE
        // reports a cancel as 0, where EXTDEVICEMODE answers 2.
        DialogScript script;
        script.Scroll(IDC_WIDENING, SB_BOTTOM).Click(IDC_OK);
        ScopedDialogUser user(script);
        EXPECT_EQ(DEVICEMODE(0, 0, kDevice, kPort), 1);
    }
    EXPECT_EQ(Get(kBase, "Stamp.Bits"), "6");
    EXPECT_EQ(RecordedBroadcasts().size(), 1u);
    const std::string ini = IniText();
    {
        DialogScript script;
        script.Scroll(IDC_WIDENING, SB_TOP).Click(IDC_CANCEL);
        ScopedDialogUser user(script);
        EXPECT_EQ(DEVICEMODE(0, 0, kDevice, kPort), 0);
    }
    EXPECT_EQ(IniText(), ini);
    EXPECT_EQ(RecordedBroadcasts().size(), 1u);
}

class AdvancedSetup : public Prompt {
  protected:
    // The record is built in memory and not through the ini file, so whatever appears there later
    // was written by the call under test. 33 differs from the default of 50, which would expose a
    // dialog that started from the defaults.
    AdvancedSetup() {
        InitSettings(&in_, kDevice);
        ValidateSettings(&in_, nullptr, 0, 1);
        CopyText(in_.PortName, sizeof in_.PortName, kPort, kMaxPortName);
        in_.RasterPower = 33;
    }
    DEVMODE in_;
};

TEST_F(AdvancedSetup, BadCallsAnswerMinusOneWithoutADialog) {
    // A user is ready although no dialog is expected. Without one, a dialog opened by mistake
    // would also end in -1, and the checks could not tell the difference.
    DialogScript script;
    script.Click(IDC_OK);
    ScopedDialogUser user(script);
    DEVMODE out{};
    EXPECT_EQ(ADVANCEDSETUPDIALOG(0, 0, nullptr, &out), -1);
    EXPECT_EQ(ADVANCEDSETUPDIALOG(0, 0, &in_, nullptr), -1);
    in_.dmSpecVersion = 0x0200;
    EXPECT_EQ(ADVANCEDSETUPDIALOG(0, 0, &in_, &out), -1);
    EXPECT_EQ(script.dialogs_seen(), 0);
}

TEST_F(AdvancedSetup, EditsIntoTheOutputAndStoresNothing) {
    DialogScript script;
    script.Then([](HWND d) { EXPECT_EQ(FindControl(d, IDC_RASTER_POWER_LABEL)->text, "33%"); })
        .Scroll(IDC_RASTER_POWER, SB_LINERIGHT)
        .Click(IDC_OK);
    ScopedDialogUser user(script);
    DEVMODE out{};
    const DEVMODE original = in_;
    EXPECT_EQ(ADVANCEDSETUPDIALOG(0, 0, &in_, &out), 1);
    EXPECT_EQ(out.RasterPower, 34);
    EXPECT_EQ(std::memcmp(&in_, &original, sizeof in_), 0);
    // The dialog's only write is its preset list.
    char keys[256];
    GetProfileString(kBase, nullptr, "", keys, sizeof keys);
    EXPECT_EQ(std::string(keys), "Presets");
    EXPECT_TRUE(RecordedBroadcasts().empty());
    EXPECT_EQ(GetEnvironment(kDevice, nullptr, 0), 0);
}

TEST_F(AdvancedSetup, CancelLeavesTheCopyOfTheInputAndTheSameRecordMayBeBoth) {
    {
        DialogScript script;
        script.Scroll(IDC_RASTER_POWER, SB_TOP).Click(IDC_CANCEL);
        ScopedDialogUser user(script);
        DEVMODE out{};
        // The answer is 2, yet the output is filled, so after a cancel the caller holds the
        // input's settings and not an unset record.
        EXPECT_EQ(ADVANCEDSETUPDIALOG(0, 0, &in_, &out), 2);
        EXPECT_EQ(std::memcmp(&in_, &out, sizeof in_), 0);
    }
    DialogScript script;
    script.Scroll(IDC_RASTER_POWER, SB_TOP).Click(IDC_OK);
    ScopedDialogUser user(script);
    EXPECT_EQ(ADVANCEDSETUPDIALOG(0, 0, &in_, &in_), 1);
    EXPECT_EQ(in_.RasterPower, 0);
}

TEST_F(AdvancedSetup, AShorterRecordGivesAFullOneWithItsPublicSettings) {
    // Another driver's record: the public part only.
    DEVMODE other{};
    CopyText(other.dmDeviceName, sizeof other.dmDeviceName, kDevice, kMaxDeviceName);
    other.dmSpecVersion = 0x0300;
    // A record of 64 bytes with no driver part ends before RasterPower, so the 99 is ignored and
    // the default of 50 is used. The resolution of 298 is public and flagged in dmFields, so it is
    // kept and shows as the 300 button.
    other.dmSize = 64;
    other.dmDriverExtra = 0;
    other.dmFields = DM_PRINTQUALITY;
    other.dmPrintQuality = 298;
    other.RasterPower = 99;  // not part of it
    DialogScript script;
    script.Then([](HWND d) { EXPECT_TRUE(IsDlgButtonChecked(d, IDC_RES_300)); }).Click(IDC_OK);
    ScopedDialogUser user(script);
    DEVMODE out;
    std::memset(&out, 0xCC, sizeof out);
    EXPECT_EQ(ADVANCEDSETUPDIALOG(0, 0, &other, &out), 1);
    EXPECT_EQ(out.dmSize, 68);
    EXPECT_EQ(out.dmDriverExtra, 316);
    EXPECT_EQ(out.dmPrintQuality, 298);
    EXPECT_EQ(out.RasterPower, 50);
    EXPECT_STREQ(out.dmDeviceName, kDevice);
    // In place it cannot grow: refused.
    EXPECT_EQ(ADVANCEDSETUPDIALOG(0, 0, &other, &other), -1);
}

}  // namespace
