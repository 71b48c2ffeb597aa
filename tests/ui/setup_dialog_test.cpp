/*
 * Drives the setup dialog as a scripted user and checks what it shows, what it writes to the
 * settings record and what reaches the profile. The fixture points the profile at a win.ini in a
 * private folder, and its Run method opens the dialog on a shared record, performs a test's
 * actions and closes it with a chosen button. The record outlives each Run, so a test can reopen
 * the dialog on what an earlier OK stored, and loops have to reset the fields they depend on.
 * Preset tests add a prepared profile, because saving and deleting act on its sections while the
 * dialog is still open.
 */
#include "ui/setup_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/entry_points.h"
#include "host/dialog.h"
#include "host/profile.h"
#include "host/user.h"
#include "settings/settings_record.h"
#include "tests/support/test_env.h"
#include "ui/about.h"
#include "ui/vordial.h"

namespace {

std::string Text(HWND d, int16_t id) {
    return FindControl(d, id)->text;
}
bool Checked(HWND d, int16_t id) {
    return IsDlgButtonChecked(d, id) != 0;
}
int16_t Pos(HWND d, int16_t id) {
    return GetScrollPos(GetDlgItem(d, id), SB_CTL);
}
bool Enabled(HWND d, int16_t id) {
    return IsWindowEnabled(GetDlgItem(d, id)) != 0;
}
std::vector<std::string> Items(HWND d) {
    return FindControl(d, IDC_PRESETS)->items;
}

// Section of the base settings, which also holds the Presets list. A preset's section puts a colon
// and the name before the comma, as in "Quarrix Stamp:Wood,LPT1". The port stands here without the
// colon that PortName carries.
constexpr const char* kBase = "Quarrix Stamp,LPT1";

// Members are built in declaration order: the folder, the path inside it, then the environment
// variable that needs that path. Destruction runs backwards, so the variable is restored before
// the folder is removed. Keep this order when adding members.
class SetupDialog : public ::testing::Test {
  protected:
    SetupDialog() {
        InitSettings(&record_, "Quarrix Stamp");
        ValidateSettings(&record_, nullptr, 0, 1);
        CopyText(record_.PortName, sizeof record_.PortName, "LPT1:", kMaxPortName);
    }
    void Ini(const std::string& text) { WriteFileBytes(ini_, text); }
    // Opens the dialog on record_, runs `body` inside it, then presses `end`.
    int16_t Run(std::function<void(HWND)> body, int16_t end = IDC_OK) {
        DialogScript script;
        script.Then(std::move(body)).Click(end);
        ScopedDialogUser user(script);
        // Imperial starts at -1, which is neither of the two values the tests expect, so a dialog
        // that never filled it in would be noticed. It is copied to imperial_ after the dialog
        // closes because param is local to this call.
        SetupDialogParam param{&record_, -1};
        int16_t result =
            DialogBoxIndirectParam(0, &VORDIAL, 0, DIALOGFN, reinterpret_cast<LPARAM>(&param));
        imperial_ = param.Imperial;
        return result;
    }
    // Answers -999 when the section or key is missing. The tests use that to prove a section was
    // deleted or never written, so no stored test value may be -999.
    int16_t Stored(const char* section, const char* key) {
        return GetProfileInt(section, key, -999);
    }

    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv env_{"STAMPQRX_WININI", ini_.c_str()};
    MessageBoxCapture boxes_;
    DEVMODE record_;
    int16_t imperial_ = -1;
};

TEST(Vordial, TemplateHoldsItsControls) {
    EXPECT_STREQ(VORDIAL.name, "VORDIAL");
    EXPECT_STREQ(VORDIAL.caption, "Vorlan Stamp Quarrix Laser Setup");
    EXPECT_STREQ(VORDIAL.font, "MS Sans Serif");
    EXPECT_EQ(VORDIAL.point_size, 8);
    EXPECT_EQ(VORDIAL.cx, 323);
    EXPECT_EQ(VORDIAL.cy, 197);
    ASSERT_EQ(VORDIAL.item_count, 63);
    // Looks an item up by its id, not its place in the template. An ASSERT cannot be used in a
    // lambda that returns a value, so an unknown id records a failure and returns the first item
    // just to have a valid reference.
    auto item = [](int16_t id) -> const DialogItemTemplate& {
        for (uint16_t i = 0; i < VORDIAL.item_count; ++i)
            if (VORDIAL.items[i].id == id) return VORDIAL.items[i];
        ADD_FAILURE() << id;
        return VORDIAL.items[0];
    };
    EXPECT_FALSE(item(1010).style & WS_VISIBLE);
    EXPECT_FALSE(item(226).style & WS_TABSTOP);
    EXPECT_FALSE(item(1011).style & WS_TABSTOP);
    EXPECT_TRUE(item(27).style & WS_TABSTOP);
    // Compared with the whole mask, since a plain truth test would already pass with one of the
    // two bits set.
    EXPECT_EQ(item(52).style & (CBS_SORT | CBS_DROPDOWN), CBS_SORT | CBS_DROPDOWN);
    // The low four bits of a button's style are a type number, not separate flags, so they are
    // masked out and compared as one value.
    EXPECT_EQ(item(1).style & 0x0F, BS_DEFPUSHBUTTON);
    EXPECT_TRUE(item(1).style & WS_GROUP);
    EXPECT_TRUE(item(4).style & WS_GROUP);
    EXPECT_STREQ(item(54).text, "&Delete");
    EXPECT_EQ(item(226).x, 142);
    EXPECT_EQ(item(226).cx, 88);
}

TEST_F(SetupDialog, ResolutionButtonsFollowTheCode) {
    struct Case {
        int16_t quality;
        int16_t checked;
    };
    // The five stored codes map to buttons 4 to 8 in falling order. A value that is no code, such
    // as 300 or 0, falls to button 8; note that the 300 dpi code is 298. Of the negative values,
    // the standard Windows quality constants, -4 (high) picks button 4, -3 (medium) button 6, and
    // -2 and -1 button 8.
    const Case cases[] = {{1194, 4}, {597, 5}, {398, 6}, {298, 7}, {149, 8}, {300, 8},
                          {0, 8},    {-1, 8},  {-2, 8},  {-3, 6},  {-4, 4}};
    for (const Case& c : cases) {
        record_.dmPrintQuality = c.quality;
        int on = -1;
        EXPECT_EQ(Run(
                      [&](HWND d) {
                          // Counts the checked buttons as well as remembering one, so two checked
                          // at once would fail even if the last one found were right.
                          int n = 0;
                          for (int16_t id = 4; id <= 8; ++id)
                              if (Checked(d, id)) on = id, ++n;
                          EXPECT_EQ(n, 1);
                      },
                      IDC_CANCEL),
                  IDCANCEL);
        EXPECT_EQ(on, c.checked) << c.quality;
    }
}

TEST_F(SetupDialog, OkStoresTheCodeOfTheButton) {
    const std::pair<int16_t, int16_t> cases[] = {{4, 1194}, {5, 597}, {6, 398}, {7, 298}, {8, 149}};
    for (auto [button, code] : cases) {
        // Starting from -4 shows button 4 as checked already. The first case therefore proves that
        // OK writes the code 1194 and does not keep the -4 it was opened with.
        record_.dmPrintQuality = -4;
        EXPECT_EQ(Run([&](HWND d) { UserClick(d, button); }), IDOK);
        EXPECT_EQ(record_.dmPrintQuality, code) << button;
    }
}

TEST_F(SetupDialog, PieceSizeInInchesAndCentimetres) {
    struct Case {
        const char* intl;
        int16_t imperial;
        const char* width_shown;
        const char* length_shown;
        const char* typed;
        int16_t stored;
    };
    // Lengths are stored in tenths of a millimetre, so an inch is 254 units and a centimetre 100:
    // 6096 shows as 24.00 or 60.96, and a typed 10 is stored as 2540 or 1000. Inches are expected
    // with no iMeasure entry or with 1; both 0 and 2 give centimetres. Text that is no number
    // gives 0, and a value far below the 16-bit range stops at -32768.
    const Case cases[] = {
        {"", 1, "24.00", "15.00", "10", 2540},
        {"[intl]\niMeasure=1\n", 1, "24.00", "15.00", "1.5e1", 3810},
        {"[intl]\niMeasure=0\n", 0, "60.96", "38.10", "10", 1000},
        {"[intl]\niMeasure=2\n", 0, "60.96", "38.10", "-0.5", -49},
        {"[intl]\niMeasure=0\n", 0, "60.96", "38.10", "wood", 0},
        // Halves of a tenth round up: the text is converted as the decimal it reads.
        {"[intl]\niMeasure=0\n", 0, "60.96", "38.10", "0.035", 4},
        {"[intl]\niMeasure=0\n", 0, "60.96", "38.10", "1.215", 122},
        {"[intl]\niMeasure=0\n", 0, "60.96", "38.10", "1e-400", 0},
        {"[intl]\niMeasure=0\n", 0, "60.96", "38.10", "-1e400", -32768},
    };
    for (const Case& c : cases) {
        Ini(c.intl);
        // Set again on each pass, because the OK of the pass before has overwritten all three
        // fields.
        record_.dmPaperWidth = 6096;
        record_.dmPaperLength = 0;  // shown as the default
        record_.dmPaperSize = 9;
        std::string width, length;
        EXPECT_EQ(Run([&](HWND d) {
                      width = Text(d, IDC_WIDTH);
                      length = Text(d, IDC_LENGTH);
                      UserType(d, IDC_WIDTH, c.typed);
                  }),
                  IDOK);
        EXPECT_EQ(imperial_, c.imperial) << c.intl;
        EXPECT_EQ(width, c.width_shown);
        EXPECT_EQ(length, c.length_shown);
        EXPECT_EQ(record_.dmPaperWidth, c.stored) << c.typed;
        // The length was never typed, yet OK replaces the 0 with the default that was shown: 15.00
        // times 254 and 38.10 times 100 both give 3810.
        EXPECT_EQ(record_.dmPaperLength, 3810);
        EXPECT_EQ(record_.dmPaperSize, 0);
    }
}

// The second argument selects inches (1) or centimetres (0). In inches 3810 / 254 is 15.00 and 100
// / 254 is 0.3937, shown as 0.39; in centimetres 5 / 100 keeps its leading zero.
TEST(FormatLengthText, RoundsHundredths) {
    char out[32];
    FormatLength(3810, 1, out);
    EXPECT_STREQ(out, "15.00");
    FormatLength(3810, 0, out);
    EXPECT_STREQ(out, "38.10");
    FormatLength(100, 1, out);  // 3.937 hundredths of an inch
    EXPECT_STREQ(out, "0.39");
    FormatLength(5, 0, out);
    EXPECT_STREQ(out, "0.05");
}

// One scroll action and its outcome. The pointer to member lets a single loop set and check a
// different record field for each bar; pos matters for the thumb codes, and label is the id of the
// text beside the bar.
struct ScrollCase {
    int16_t bar;
    int16_t DEVMODE::*field;
    int16_t start;
    uint16_t code;
    int16_t pos;
    int16_t expected;
    int16_t label;
    const char* suffix;
};

TEST_F(SetupDialog, EveryScrollCodeAtTheLimitsOfEachBar) {
    // A page is expected only from a position greater than the page size, or when the sum stays
    // below the maximum; otherwise the bar moves one step. So raster speed goes from 11 to 1 but
    // from 10 to 9, and shoulders go from 44 to 49 but from 45 to 46, although 50 would be in
    // range. Thumb positions are clamped, as 300 becomes 100, and SB_ENDSCROLL ignores its
    // position.
    const ScrollCase cases[] = {
        // Raster speed: steps 1..100, page 10.
        {27, &DEVMODE::RasterSpeed, 1, SB_LINELEFT, 0, 1, 43, "%"},
        {27, &DEVMODE::RasterSpeed, 2, SB_LINELEFT, 0, 1, 43, "%"},
        {27, &DEVMODE::RasterSpeed, 100, SB_LINERIGHT, 0, 100, 43, "%"},
        {27, &DEVMODE::RasterSpeed, 10, SB_PAGELEFT, 0, 9, 43, "%"},
        {27, &DEVMODE::RasterSpeed, 11, SB_PAGELEFT, 0, 1, 43, "%"},
        {27, &DEVMODE::RasterSpeed, 95, SB_PAGERIGHT, 0, 96, 43, "%"},
        {27, &DEVMODE::RasterSpeed, 85, SB_PAGERIGHT, 0, 95, 43, "%"},
        {27, &DEVMODE::RasterSpeed, 50, SB_TOP, 0, 1, 43, "%"},
        {27, &DEVMODE::RasterSpeed, 50, SB_BOTTOM, 0, 100, 43, "%"},
        {27, &DEVMODE::RasterSpeed, 50, SB_THUMBTRACK, 0, 1, 43, "%"},
        {27, &DEVMODE::RasterSpeed, 50, SB_THUMBPOSITION, 300, 100, 43, "%"},
        {27, &DEVMODE::RasterSpeed, 50, SB_ENDSCROLL, 7, 50, 43, "%"},
        // Raster power: steps 0..100.
        {26, &DEVMODE::RasterPower, 0, SB_LINELEFT, 0, 0, 44, "%"},
        {26, &DEVMODE::RasterPower, 1, SB_PAGELEFT, 0, 0, 44, "%"},
        {26, &DEVMODE::RasterPower, 99, SB_PAGERIGHT, 0, 100, 44, "%"},
        {26, &DEVMODE::RasterPower, 40, SB_TOP, 0, 0, 44, "%"},
        {26, &DEVMODE::RasterPower, 40, SB_THUMBTRACK, -5, 0, 44, "%"},
        // Vector speed and power.
        {25, &DEVMODE::VectorSpeed, 1, SB_PAGELEFT, 0, 1, 45, "%"},
        {25, &DEVMODE::VectorSpeed, 100, SB_PAGERIGHT, 0, 100, 45, "%"},
        {25, &DEVMODE::VectorSpeed, 30, SB_TOP, 0, 1, 45, "%"},
        {24, &DEVMODE::VectorPower, 0, SB_LINELEFT, 0, 0, 46, "%"},
        {24, &DEVMODE::VectorPower, 100, SB_LINERIGHT, 0, 100, 46, "%"},
        {24, &DEVMODE::VectorPower, 30, SB_BOTTOM, 0, 100, 46, "%"},
        // Rate: steps 1..100, label without a percent sign.
        {41, &DEVMODE::VectorRate, 1, SB_LINELEFT, 0, 1, 48, ""},
        {41, &DEVMODE::VectorRate, 20, SB_PAGELEFT, 0, 10, 48, ""},
        {41, &DEVMODE::VectorRate, 20, SB_TOP, 0, 1, 48, ""},
        {41, &DEVMODE::VectorRate, 20, SB_THUMBPOSITION, 64, 64, 48, ""},
        // Shoulders: range and steps 1..50, page 5.
        {226, &DEVMODE::StampShoulders, 1, SB_LINELEFT, 0, 1, 222, ""},
        {226, &DEVMODE::StampShoulders, 5, SB_PAGELEFT, 0, 4, 222, ""},
        {226, &DEVMODE::StampShoulders, 6, SB_PAGELEFT, 0, 1, 222, ""},
        {226, &DEVMODE::StampShoulders, 44, SB_PAGERIGHT, 0, 49, 222, ""},
        {226, &DEVMODE::StampShoulders, 45, SB_PAGERIGHT, 0, 46, 222, ""},
        {226, &DEVMODE::StampShoulders, 50, SB_LINERIGHT, 0, 50, 222, ""},
        {226, &DEVMODE::StampShoulders, 25, SB_TOP, 0, 1, 222, ""},
        {226, &DEVMODE::StampShoulders, 25, SB_BOTTOM, 0, 50, 222, ""},
        {226, &DEVMODE::StampShoulders, 25, SB_THUMBTRACK, 0, 1, 222, ""},
        // Widening: steps 0..6, page 2.
        {1011, &DEVMODE::StampBits, 3, SB_PAGERIGHT, 0, 5, 231, ""},
        {1011, &DEVMODE::StampBits, 4, SB_PAGERIGHT, 0, 5, 231, ""},
        {1011, &DEVMODE::StampBits, 5, SB_PAGERIGHT, 0, 6, 231, ""},
        {1011, &DEVMODE::StampBits, 6, SB_LINERIGHT, 0, 6, 231, ""},
        {1011, &DEVMODE::StampBits, 2, SB_PAGELEFT, 0, 1, 231, ""},
        {1011, &DEVMODE::StampBits, 3, SB_PAGELEFT, 0, 1, 231, ""},
        {1011, &DEVMODE::StampBits, 0, SB_LINELEFT, 0, 0, 231, ""},
        {1011, &DEVMODE::StampBits, 3, SB_TOP, 0, 0, 231, ""},
        {1011, &DEVMODE::StampBits, 3, SB_BOTTOM, 0, 6, 231, ""},
    };
    for (const ScrollCase& c : cases) {
        // All cases fail on the same source lines, so the trace is what tells which bar, start and
        // code went wrong.
        SCOPED_TRACE(testing::Message()
                     << "bar " << c.bar << " from " << c.start << " code " << c.code);
        record_.*c.field = c.start;
        std::string label;
        int16_t pos = -1;
        EXPECT_EQ(Run([&](HWND d) {
                      // A failed ASSERT leaves only this lambda, not the test. The label and
                      // position then keep their initial values and the checks after Run fail too.
                      ASSERT_TRUE(UserScroll(d, c.bar, c.code, c.pos));
                      label = Text(d, c.label);
                      pos = Pos(d, c.bar);
                  }),
                  IDOK);
        // Label, thumb and stored field are checked separately, since the dialog could update one
        // and miss another.
        EXPECT_EQ(label, std::to_string(c.expected) + c.suffix);
        EXPECT_EQ(pos, c.expected);
        EXPECT_EQ(record_.*c.field, c.expected);
    }
}

// A result of 0 from a dialog procedure means the message was left unhandled. The scroll message
// carries the handle of the width field in the high half of lParam, so the dialog has to look at
// the sender and not just at the scroll code.
TEST_F(SetupDialog, ScrollFromAnotherControlIsNotHandled) {
    Run([&](HWND d) {
        EXPECT_EQ(UserSend(d, WM_HSCROLL, SB_LINERIGHT, MakeLParam(0, GetDlgItem(d, IDC_WIDTH))),
                  0);
        EXPECT_EQ(UserSend(d, WM_COMMAND, 9999, 0), 0);
        EXPECT_EQ(UserSend(d, 0x0200, 0, 0), 0);
    });
}

TEST_F(SetupDialog, ShowsEveryBarFromTheRecord) {
    // The values differ from bar to bar, so a label or thumb wired to the wrong field shows a
    // wrong number.
    record_.RasterSpeed = 11;
    record_.RasterPower = 0;
    record_.VectorSpeed = 33;
    record_.VectorPower = 44;
    record_.VectorRate = 55;
    record_.StampShoulders = 7;
    record_.StampBits = 2;
    Run([&](HWND d) {
        EXPECT_EQ(Text(d, 43), "11%");
        EXPECT_EQ(Text(d, 44), "0%");
        EXPECT_EQ(Text(d, 45), "33%");
        EXPECT_EQ(Text(d, 46), "44%");
        EXPECT_EQ(Text(d, 48), "55");
        EXPECT_EQ(Text(d, 222), "7");
        EXPECT_EQ(Text(d, 231), "2");
        EXPECT_EQ(FindControl(d, 226)->scroll_min, 1);
        EXPECT_EQ(FindControl(d, 226)->scroll_max, 50);
        EXPECT_EQ(FindControl(d, 1011)->scroll_max, 6);
        EXPECT_EQ(Pos(d, 25), 33);
        for (int16_t id = 221; id <= 226; ++id) EXPECT_TRUE(Enabled(d, id));
        EXPECT_TRUE(Checked(d, IDC_AUTO_FOCUS));
        EXPECT_FALSE(Checked(d, IDC_AUTO_RATE));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, 1010)));
    });
    // OK without any action has to write back what was shown, without rounding or shifting it.
    EXPECT_EQ(record_.StampShoulders, 7);
    EXPECT_EQ(record_.VectorRate, 55);
}

TEST_F(SetupDialog, RateAutomaticShowsAutoAndDisablesTheRate) {
    record_.VectorRate = 42;
    Run([&](HWND d) {
        // The first click turns the automatic rate on, the second off again and the third, further
        // down, on for good. The 42 must come back after the second click, so switching to AUTO
        // may not overwrite the rate.
        ASSERT_TRUE(UserClick(d, IDC_AUTO_RATE));
        EXPECT_EQ(Text(d, 48), "AUTO");
        for (int16_t id : {41, 42, 48, 55}) EXPECT_FALSE(Enabled(d, id)) << id;
        // UserScroll answers false because the bar is disabled, which is also why the rate is
        // still 42 at the end.
        EXPECT_FALSE(UserScroll(d, 41, SB_LINERIGHT));
        ASSERT_TRUE(UserClick(d, IDC_AUTO_RATE));
        EXPECT_EQ(Text(d, 48), "42");
        for (int16_t id : {41, 42, 48, 55}) EXPECT_TRUE(Enabled(d, id)) << id;
        UserClick(d, IDC_AUTO_RATE);
        UserClick(d, IDC_AUTO_FOCUS);
    });
    // The automatic state is stored in its own flag and VectorRate keeps its number beside it.
    // AutoFocus began checked, so its single click clears it.
    EXPECT_EQ(record_.AutoRate, 1);
    EXPECT_EQ(record_.AutoFocus, 0);
    EXPECT_EQ(record_.VectorRate, 42);
    // Opened again, the rate shows as automatic.
    Run(
        [&](HWND d) {
            EXPECT_EQ(Text(d, 48), "AUTO");
            EXPECT_TRUE(Checked(d, IDC_AUTO_RATE));
            EXPECT_FALSE(Enabled(d, 41));
        },
        IDC_CANCEL);
}

TEST_F(SetupDialog, OkStoresJobTypeStampModeAndFreeSize) {
    record_.JobType = 0;
    record_.StampMode = 0;
    record_.dmPaperSize = 9;
    record_.StampEdges = 5;
    // The empty body shows that OK alone sets job type, stamp mode and paper size, whatever the
    // record held before.
    EXPECT_EQ(Run([](HWND) {}), IDOK);
    EXPECT_EQ(record_.JobType, 2);
    EXPECT_EQ(record_.StampMode, 1);
    EXPECT_EQ(record_.dmPaperSize, 0);
    EXPECT_EQ(record_.StampEdges, 5);  // not shown, kept
}

TEST_F(SetupDialog, CancelLeavesTheRecord) {
    DEVMODE before = record_;
    EXPECT_EQ(Run(
                  [](HWND d) {
                      UserClick(d, 4);
                      UserScroll(d, 27, SB_BOTTOM);
                  },
                  IDC_CANCEL),
              IDCANCEL);
    // Comparing the bytes of the whole record also catches changes in fields that have no control
    // in the dialog.
    EXPECT_EQ(std::memcmp(&before, &record_, sizeof before), 0);
}

class Presets : public SetupDialog {
  protected:
    // The profile is written after the base fixture has filled record_, so the record still holds
    // the defaults and not these values. The list is deliberately out of alphabetical order, which
    // lets tests tell the stored order from the dialog's sorted one. Acrylic has a scale and a job
    // type that need repair and no PrintQuality.
    Presets() {
        Ini("[Quarrix Stamp,LPT1]\nPresets=Wood,Acrylic\nRasterPower=20\nPrintQuality=149\n"
            "[Quarrix Stamp:Wood,LPT1]\nRasterPower=70\nPrintQuality=597\nStamp.Shoulders=9\n"
            "[Quarrix Stamp:Acrylic,LPT1]\nRasterPower=30\nScale=50\nJobType=7\n");
    }
};

TEST_F(Presets, ListHoldsTheEmptyItemFirstAndSelectsTheCurrentPreset) {
    Run(
        [&](HWND d) {
            EXPECT_EQ(Items(d), (std::vector<std::string>{"", "Acrylic", "Wood"}));
            // With no current preset, index 0, the empty item that stands for the base section, is
            // selected.
            EXPECT_EQ(SendDlgItemMessage(d, IDC_PRESETS, CB_GETCURSEL, 0, 0), 0);
        },
        IDC_CANCEL);
    // A name in another case that is only the start of an item still selects it: "wo" finds
    // "Wood", at index 2 of the sorted list.
    CopyText(record_.CurrentPreset, sizeof record_.CurrentPreset, "wo", kMaxPresetName);
    Run(
        [&](HWND d) {
            EXPECT_EQ(SendDlgItemMessage(d, IDC_PRESETS, CB_GETCURSEL, 0, 0), 2);
            EXPECT_EQ(Text(d, IDC_PRESETS), "Wood");
        },
        IDC_CANCEL);
}

TEST_F(Presets, SelectingLoadsThePresetAndRepairsWithMessages) {
    // Indexes follow the sorted list, so 2 is Wood and 1 is Acrylic. Wood is chosen first because
    // its values need no repair and the box count must still be zero when Acrylic is loaded.
    EXPECT_EQ(Run([&](HWND d) {
                  ASSERT_TRUE(UserChoose(d, IDC_PRESETS, 2));  // Wood
                  EXPECT_EQ(Pos(d, 26), 70);
                  EXPECT_EQ(Text(d, 44), "70%");
                  EXPECT_TRUE(Checked(d, IDC_RES_600));
                  EXPECT_EQ(Pos(d, 226), 9);
                  EXPECT_TRUE(boxes_.boxes().empty());
                  // Acrylic: bad scale and job type, and no resolution (300 by default)
                  ASSERT_TRUE(UserChoose(d, IDC_PRESETS, 1));
                  // Stops here on a wrong count, since the lines below index the three boxes.
                  // Their order is part of the expectation: scale, print quality, job type.
                  ASSERT_EQ(boxes_.boxes().size(), 3u);
                  EXPECT_EQ(boxes_.boxes()[0].text, "Error: scale, must be 100");
                  EXPECT_EQ(boxes_.boxes()[0].caption, "Quarrix Stamp");
                  EXPECT_EQ(boxes_.boxes()[1].text,
                            "Error: print quality, must be 1200, 600, 400, 300 or 150");
                  EXPECT_EQ(boxes_.boxes()[2].text, "Error: job type, must be 0, 1 or 2");
                  EXPECT_EQ(Pos(d, 26), 30);
                  EXPECT_TRUE(Checked(d, IDC_RES_150));  // 300 from the defaults, repaired
              }),
              IDOK);
    EXPECT_STREQ(record_.CurrentPreset, "Acrylic");
    EXPECT_EQ(record_.dmScale, 100);
    EXPECT_EQ(record_.RasterPower, 30);
    // Loading a preset must not disturb the port, which is part of every section name.
    EXPECT_STREQ(record_.PortName, "LPT1:");
    // The empty item is the base section.
    Run([&](HWND d) {
        ASSERT_TRUE(UserChoose(d, IDC_PRESETS, 0));
        // The base section holds 20, so this fails if the 30 left from Acrylic were merely kept.
        EXPECT_EQ(Pos(d, 26), 20);
    });
    EXPECT_STREQ(record_.CurrentPreset, "");
    EXPECT_EQ(record_.RasterPower, 20);
}

TEST_F(Presets, SaveInOtherCaseOverwritesTheListedPreset) {
    Run([&](HWND d) {
        // Changed before saving, so that 88 in a section proves it came from the dialog and not
        // from the 70 already stored for Wood.
        UserScroll(d, 26, SB_THUMBPOSITION, 88);
        ASSERT_TRUE(UserType(d, IDC_PRESETS, "wOOD"));
        ASSERT_TRUE(UserClick(d, IDC_SAVE));
        // The item keeps its listed spelling "Wood" and gains no twin, because names are matched
        // without regard to case.
        EXPECT_EQ(Items(d), (std::vector<std::string>{"", "Acrylic", "Wood"}));
        ASSERT_TRUE(UserType(d, IDC_PRESETS, "Oak"));
        ASSERT_TRUE(UserClick(d, IDC_SAVE));
        EXPECT_EQ(Items(d), (std::vector<std::string>{"", "Acrylic", "Oak", "Wood"}));
    });
    EXPECT_EQ(Stored("Quarrix Stamp:Wood,LPT1", "RasterPower"), 88);
    EXPECT_EQ(Stored("Quarrix Stamp:Oak,LPT1", "RasterPower"), 88);
    // Neither saving a preset nor pressing OK may write the dialog's settings into the base
    // section; only its list changes.
    EXPECT_EQ(Stored(kBase, "RasterPower"), 20);
    EXPECT_STREQ(record_.CurrentPreset, "Oak");
    char list[512];
    GetProfileString(kBase, "Presets", "", list, sizeof list);
    EXPECT_STREQ(list, "Acrylic,Oak,Wood");  // OK stores the dialog's sorted list
}

TEST_F(Presets, CancelAfterSaveKeepsTheSectionAndTheRecord) {
    DEVMODE before = record_;
    EXPECT_EQ(Run(
                  [&](HWND d) {
                      UserScroll(d, 27, SB_TOP);
                      UserType(d, IDC_PRESETS, "Oak");
                      UserClick(d, IDC_SAVE);
                  },
                  IDC_CANCEL),
              IDCANCEL);
    EXPECT_EQ(std::memcmp(&before, &record_, sizeof before), 0);
    // Save writes the preset's section at once, so it survives Cancel. The list of names is
    // written by OK alone, which is why it below still reads "Wood,Acrylic" without Oak and in its
    // old order.
    EXPECT_EQ(Stored("Quarrix Stamp:Oak,LPT1", "RasterSpeed"), 1);
    char list[512];
    GetProfileString(kBase, "Presets", "", list, sizeof list);
    EXPECT_STREQ(list, "Wood,Acrylic");
}

TEST_F(Presets, DeleteRemovesTheItemAndTheSection) {
    Run([&](HWND d) {
        // Empty text names the base section, which must not be deleted; the check of RasterPower
        // at the end of the test covers the same rule.
        EXPECT_TRUE(UserClick(d, IDC_DELETE));  // empty text: nothing
        EXPECT_EQ(Items(d).size(), 3u);
        UserType(d, IDC_PRESETS, "wood");
        ASSERT_TRUE(UserClick(d, IDC_DELETE));
        EXPECT_EQ(Items(d), (std::vector<std::string>{"", "Acrylic"}));
        EXPECT_EQ(Text(d, IDC_PRESETS), "");
    });
    // The section goes at once (section names ignore case); OK then writes the dialog's list.
    EXPECT_EQ(Stored("Quarrix Stamp:Wood,LPT1", "RasterPower"), -999);
    char list[512];
    GetProfileString(kBase, "Presets", "", list, sizeof list);
    // The empty item is left out of the stored list, so there is no leading comma.
    EXPECT_STREQ(list, "Acrylic");
    EXPECT_EQ(Stored(kBase, "RasterPower"), 20);
}

TEST_F(Presets, SaveRefusesNamesThatCannotBeStored) {
    Run([&](HWND d) {
        // A comma separates names in the Presets list and a closing bracket ends a section header,
        // so a name with either could not be read back.
        for (const char* bad : {"Oak,Pine", "Oak]"}) {
            UserType(d, IDC_PRESETS, bad);
            UserClick(d, IDC_SAVE);
        }
        EXPECT_EQ(Items(d).size(), 3u);
        ASSERT_EQ(boxes_.boxes().size(), 2u);
        EXPECT_EQ(boxes_.boxes()[0].caption, "Quarrix Stamp");
        // The dialog owns the message box, which ties the box to the window it was raised from.
        EXPECT_EQ(boxes_.boxes()[0].owner, d);
        // Blanks around a name are dropped, as the profile would drop them.
        UserType(d, IDC_PRESETS, "  Pine ");
        UserClick(d, IDC_SAVE);
        EXPECT_EQ(Items(d), (std::vector<std::string>{"", "Acrylic", "Pine", "Wood"}));
        // Typing stops at the longest name whose section name always fits.
        UserType(d, IDC_PRESETS, std::string(300, 'x'));
        EXPECT_EQ(Text(d, IDC_PRESETS).size(), kPresetNameLimit);
        UserClick(d, IDC_SAVE);
    });
    EXPECT_EQ(boxes_.boxes().size(), 2u);
    EXPECT_STREQ(record_.CurrentPreset, std::string(kPresetNameLimit, 'x').c_str());
    const std::string section = "Quarrix Stamp:" + std::string(kPresetNameLimit, 'x') + ",LPT1";
    // 50 is the record's default power. The dialog was opened on the record and no preset was
    // chosen, so the 20 of the base section never enters.
    EXPECT_EQ(Stored(section.c_str(), "RasterPower"), 50);
    EXPECT_EQ(Stored("Quarrix Stamp:Pine,LPT1", "RasterPower"), 50);
}

TEST_F(SetupDialog, SaveRefusesANameThatWouldOverfillTheList) {
    std::string list(500, 'a');  // one name of 500 characters
    Ini("[Quarrix Stamp,LPT1]\nPresets=" + list + "\n");
    Run([&](HWND d) {
        // The list is limited by a buffer of 512 characters including the terminator, so 511 is
        // the longest that fits. The comma counts as well, which makes an eleven-letter name one
        // too long and a ten-letter name exact.
        UserType(d, IDC_PRESETS, "abcdefghijk");  // 500 + 1 + 11 = 512
        UserClick(d, IDC_SAVE);
        ASSERT_EQ(boxes_.boxes().size(), 1u);
        EXPECT_EQ(boxes_.boxes()[0].text, "Too many presets, please delete some");
        EXPECT_EQ(Items(d).size(), 2u);
        UserType(d, IDC_PRESETS, "abcdefghij");  // 511
        UserClick(d, IDC_SAVE);
        EXPECT_EQ(Items(d).size(), 3u);
    });
    EXPECT_EQ(boxes_.boxes().size(), 1u);
    // The refusal has to come before anything is written, otherwise a section would exist that no
    // list names.
    EXPECT_EQ(Stored("Quarrix Stamp:abcdefghijk,LPT1", "RasterPower"), -999);
    char stored[512];
    // The returned count leaves out the terminator, so 511 means the 512-byte buffer is exactly
    // full.
    EXPECT_EQ(GetProfileString(kBase, "Presets", "", stored, sizeof stored), 511);
}

TEST_F(SetupDialog, AboutShowsNameVersionAndBuildAndChangesNothing) {
    Run([&](HWND d) {
        // A copy, not a reference: the controls belong to the live dialog, and a reference would
        // compare them with themselves.
        std::vector<ControlState> before = *DialogControls(d);
        ASSERT_TRUE(UserClick(d, IDC_ABOUT));
        ASSERT_EQ(boxes_.boxes().size(), 1u);
        const MessageBoxRecord& box = boxes_.boxes()[0];
        EXPECT_EQ(box.owner, d);
        EXPECT_EQ(box.caption, "About Vorlan");
        EXPECT_EQ(box.flags, MB_OK);
        EXPECT_EQ(box.text,
                  std::string("Vorlan Stamp Quarrix Printer Driver\nVersion: 4.30\nBuild Date: ") +
                      kBuildDate + "," + kBuildTime);
        const std::vector<ControlState>& after = *DialogControls(d);
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(before[i].text, after[i].text);
            EXPECT_EQ(before[i].check, after[i].check);
            EXPECT_EQ(before[i].scroll_pos, after[i].scroll_pos);
            EXPECT_EQ(before[i].enabled, after[i].enabled);
        }
    });
}

TEST(AboutText, HasThreeLinesWithTheBuildsDateAndTime) {
    char text[128];
    BuildAboutText(text, sizeof text);
    std::string s = text;
    // One of the 128 bytes is needed for the terminator.
    EXPECT_LE(s.size(), 127u);
    // Two line breaks separate three lines, so the text must not end with one.
    ASSERT_EQ(std::count(s.begin(), s.end(), '\n'), 2);
    EXPECT_EQ(s.substr(0, s.find('\n')), "Vorlan Stamp Quarrix Printer Driver");
    const std::string last = s.substr(s.rfind('\n') + 1);
    // "Build Date: Mmm dd yyyy,hh:mm:ss"
    ASSERT_EQ(last.size(), std::string("Build Date: ").size() + 11 + 1 + 8);
    // The prefix takes positions 0 to 11, the date 12 to 22, the comma 23 and the time starts at
    // 24, which puts its first colon at 26.
    EXPECT_EQ(last.substr(0, 12), "Build Date: ");
    EXPECT_EQ(last[12 + 11], ',');
    EXPECT_EQ(last.substr(12, 11), kBuildDate);
    EXPECT_EQ(last.substr(24), kBuildTime);
    EXPECT_EQ(last[26], ':');
}

TEST_F(SetupDialog, InitWithoutARecordEndsTheDialog) {
    // The script stays empty because the dialog is expected to end during initialisation, before a
    // user could act. The -1 differs from both IDOK and IDCANCEL, so a caller can tell this from a
    // user's choice.
    DialogScript script;
    ScopedDialogUser user(script);
    EXPECT_EQ(DialogBoxIndirectParam(0, &VORDIAL, 0, DIALOGFN, 0), -1);
}

}  // namespace
