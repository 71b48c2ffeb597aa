/*
 * Builds one template of eleven controls and checks the dialog manager from both sides: as the
 * program, through item messages and state calls, and as the user, through the simulated clicks,
 * typing, choices and scrolls. The fixture creates the dialog modeless for each test, and the
 * dialog procedure records what it hears in a global list that tests compare with the state of the
 * controls. The modal tests run the same template, where a script has to be installed before the
 * call because the call returns only when the dialog is over.
 */
#include "host/dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;

// Order and WS_GROUP matter here: 10 opens one radio group that holds 11, and 20 opens another
// that holds 21, so a click on 20 leaves 10 checked. Item 10 is also the first tab stop. Item 60
// lacks WS_VISIBLE and 61 has WS_DISABLED to give the tests controls that refuse the user.
const DialogItemTemplate kItems[] = {
    {10, "BUTTON", "A", kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 1, 2, 30, 10},
    {11, "BUTTON", "B", kChild | BS_AUTORADIOBUTTON, 1, 12, 30, 10},
    {12, "BUTTON", "Check", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 1, 22, 40, 10},
    {20, "BUTTON", "C", kChild | BS_AUTORADIOBUTTON | WS_GROUP, 50, 2, 30, 10},
    {21, "BUTTON", "D", kChild | BS_AUTORADIOBUTTON, 50, 12, 30, 10},
    {30, "EDIT", "", kChild | WS_BORDER | WS_TABSTOP, 1, 40, 33, 12},
    {40, "SCROLLBAR", "", kChild | SBS_HORZ, 1, 60, 70, 10},
    {50, "COMBOBOX", "", kChild | CBS_DROPDOWN | CBS_SORT | WS_VSCROLL, 1, 80, 96, 64},
    {60, "STATIC", "hidden", WS_CHILD | SS_CENTER, 1, 100, 20, 8},
    {61, "STATIC", "label", kChild | SS_RIGHT | WS_DISABLED, 30, 100, 20, 8},
    {1, "BUTTON", "OK", kChild | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 100, 2, 50, 14},
};
const DialogTemplate kTemplate{"TEST",
                               "Test Dialog",
                               WS_POPUP | WS_CAPTION | DS_MODALFRAME,
                               "MS Sans Serif",
                               8,
                               10,
                               20,
                               200,
                               150,
                               kItems,
                               uint16_t(std::size(kItems))};

// Records what the dialog procedure hears; ends the dialog with the id of a clicked button 1.
struct Heard {
    uint16_t message;
    WPARAM wparam;
    LPARAM lparam;
};
// Global because the dialog procedure is a plain function with nowhere to keep state. It outlives
// a test, so a test that reads it has to start from an empty list.
std::vector<Heard> g_heard;
int16_t Proc(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam) {
    g_heard.push_back({message, wparam, lparam});
    // The result 7 differs from the button's id 1, so the modal test can tell the value given to
    // EndDialog from the id of the click.
    if (message == WM_COMMAND && wparam == 1) EndDialog(dialog, 7);
    // A nonzero answer to WM_INITDIALOG leaves the focus to the host. Other messages, such as
    // WM_HSCROLL, are recorded but answered with 0.
    return message == WM_INITDIALOG || message == WM_COMMAND;
}

class DialogManager : public ::testing::Test {
  protected:
    DialogManager() {
        // Clear before creating: creation itself sends WM_INITDIALOG, and the first test expects
        // exactly that one entry.
        g_heard.clear();
        dialog_ = CreateDialogIndirectParam(0, &kTemplate, 0, Proc, 1234);
    }
    ~DialogManager() override { DestroyWindow(dialog_); }
    // The pointer travels as the LPARAM in both directions: text to add or find goes in, and for
    // CB_GETLBTEXT the host writes through it, so the caller must then pass a real writable buffer
    // despite the const.
    LRESULT Combo(uint16_t message, WPARAM w = 0, const char* text = nullptr) {
        return SendDlgItemMessage(dialog_, 50, message, w, reinterpret_cast<LPARAM>(text));
    }
    std::string ComboText() {
        char buf[64];
        GetDlgItemText(dialog_, 50, buf, sizeof buf);
        return buf;
    }
    HWND dialog_ = 0;
};

TEST_F(DialogManager, BuildsTheTemplateAndInitialises) {
    ASSERT_NE(dialog_, 0);
    const DialogInfo* info = FindDialog(dialog_);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->caption, "Test Dialog");
    EXPECT_EQ(info->cx, 200);
    const auto* controls = DialogControls(dialog_);
    ASSERT_EQ(controls->size(), std::size(kItems));
    const ControlState* edit = FindControl(dialog_, 30);
    EXPECT_EQ(edit->kind, ControlKind::Edit);
    // Positions and sizes come back in the template's own numbers, with no scaling to pixels.
    EXPECT_EQ(edit->x, 1);
    EXPECT_EQ(edit->y, 40);
    EXPECT_EQ(edit->cx, 33);
    // The class is BUTTON for radio buttons, check boxes and push buttons alike; the style bits
    // decide the kind.
    EXPECT_EQ(FindControl(dialog_, 1)->kind, ControlKind::DefPushButton);
    EXPECT_EQ(FindControl(dialog_, 50)->kind, ControlKind::ComboBox);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog_, 60)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog_, 61)));
    EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dialog_, 40)), 40);
    EXPECT_EQ(GetDlgItem(dialog_, 99), 0);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].message, WM_INITDIALOG);
    EXPECT_EQ(g_heard[0].lparam, 1234);
    EXPECT_EQ(g_heard[0].wparam, GetDlgItem(dialog_, 10));  // the first tab stop has the focus
}

TEST_F(DialogManager, ButtonsBehaveAsTheHostsDo) {
    ASSERT_TRUE(UserClick(dialog_, 10));
    ASSERT_TRUE(UserClick(dialog_, 20));
    EXPECT_EQ(IsDlgButtonChecked(dialog_, 10), 1);  // another group
    ASSERT_TRUE(UserClick(dialog_, 11));
    EXPECT_EQ(IsDlgButtonChecked(dialog_, 10), 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, 11), 1);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, 20), 1);
    ASSERT_TRUE(UserClick(dialog_, 12));
    EXPECT_EQ(IsDlgButtonChecked(dialog_, 12), 1);
    ASSERT_TRUE(UserClick(dialog_, 12));
    EXPECT_EQ(IsDlgButtonChecked(dialog_, 12), 0);
    // Each click is a WM_COMMAND with the id, the control and BN_CLICKED.
    const Heard& last = g_heard.back();
    // The reference points into g_heard, so read it before another message is recorded, which may
    // move the vector's storage.
    EXPECT_EQ(last.message, WM_COMMAND);
    EXPECT_EQ(last.wparam, 12);
    EXPECT_EQ(LowWord(last.lparam), GetDlgItem(dialog_, 12));
    EXPECT_EQ(HighWord(last.lparam), BN_CLICKED);
    // Disabled, hidden and passive controls take no user action.
    EXPECT_FALSE(UserClick(dialog_, 61));
    EXPECT_FALSE(UserClick(dialog_, 60));
    EnableWindow(GetDlgItem(dialog_, 12), 0);
    EXPECT_FALSE(UserClick(dialog_, 12));
    EXPECT_NE(EnableWindow(GetDlgItem(dialog_, 12), 1), 0);  // was disabled
    EXPECT_TRUE(UserClick(dialog_, 12));
    ShowWindow(GetDlgItem(dialog_, 60), SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog_, 60)));
}

TEST_F(DialogManager, EditTextIsCutToTheBuffer) {
    SetDlgItemText(dialog_, 30, "123456");
    char buf[4];
    // Four bytes hold three characters and the NUL; the returned length leaves out the NUL.
    EXPECT_EQ(GetDlgItemText(dialog_, 30, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "123");
    // The limit holds for what the user types: with 2, "abcdef" is cut to "ab", which replaces the
    // earlier "123456".
    SendDlgItemMessage(dialog_, 30, EM_LIMITTEXT, 2, 0);
    ASSERT_TRUE(UserType(dialog_, 30, "abcdef"));
    EXPECT_EQ(FindControl(dialog_, 30)->text, "ab");
    EXPECT_EQ(HighWord(g_heard.back().lparam), EN_CHANGE);
}

TEST_F(DialogManager, ScrollBarsClampTheirPosition) {
    HWND bar = GetDlgItem(dialog_, 40);
    SetScrollRange(bar, SB_CTL, 1, 50, 0);
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 1);  // the old position 0 is outside
    // The position before the call and the new one, raised from 0 to the minimum, are both 1.
    EXPECT_EQ(SetScrollPos(bar, SB_CTL, 0, 1), 1);
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 1);
    SetScrollPos(bar, SB_CTL, 60, 1);
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 50);
    SetScrollPos(bar, SB_CTL, 25, 1);
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 25);
    // A user's scroll reaches the procedure with the code, the position and the bar.
    ASSERT_TRUE(UserScroll(dialog_, 40, SB_THUMBTRACK, 33));
    EXPECT_EQ(g_heard.back().message, WM_HSCROLL);
    EXPECT_EQ(g_heard.back().wparam, SB_THUMBTRACK);
    // The LPARAM packs two 16-bit values: the position in the low word and the bar's handle in the
    // high word.
    EXPECT_EQ(LowWord(g_heard.back().lparam), 33);
    EXPECT_EQ(HighWord(g_heard.back().lparam), bar);
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 25);  // the procedure moves the bar, not the host
}

TEST_F(DialogManager, ComboBoxSortsAndSearchesIgnoringCase) {
    for (const char* s : {"Wood", "acrylic", "", "Oak", "oak"}) Combo(CB_ADDSTRING, 0, s);
    // Comparing bytes would put "Wood" before "acrylic"; ignoring case does not. "Oak" and "oak"
    // compare equal and keep the order in which they were added.
    const std::vector<std::string> sorted = {"", "acrylic", "Oak", "oak", "Wood"};
    EXPECT_EQ(FindControl(dialog_, 50)->items, sorted);
    EXPECT_EQ(Combo(CB_GETCOUNT), 5);
    // CB_FINDSTRING matches a prefix, and a start of -1 begins the search at item 0.
    EXPECT_EQ(Combo(CB_FINDSTRING, WPARAM(-1), "WO"), 4);
    EXPECT_EQ(Combo(CB_FINDSTRING, WPARAM(-1), ""), 0);
    EXPECT_EQ(Combo(CB_FINDSTRING, 2, "OA"), 3);  // starts after item 2
    EXPECT_EQ(Combo(CB_FINDSTRING, 3, "OA"), 2);  // and wraps around
    EXPECT_EQ(Combo(CB_FINDSTRINGEXACT, WPARAM(-1), "ACRYLIC"), 1);
    EXPECT_EQ(Combo(CB_FINDSTRINGEXACT, WPARAM(-1), "acr"), CB_ERR);
    EXPECT_EQ(Combo(CB_FINDSTRING, WPARAM(-1), "pine"), CB_ERR);

    // Selecting by prefix also copies the full item into the edit field, so "w" yields "Wood".
    EXPECT_EQ(Combo(CB_SELECTSTRING, WPARAM(-1), "w"), 4);
    EXPECT_EQ(Combo(CB_GETCURSEL), 4);
    EXPECT_EQ(ComboText(), "Wood");
    EXPECT_EQ(Combo(CB_SELECTSTRING, WPARAM(-1), "pine"), CB_ERR);
    EXPECT_EQ(Combo(CB_GETCURSEL), 4);  // a failed search leaves the selection
    EXPECT_EQ(Combo(CB_GETLBTEXTLEN, 1), 7);
    char item[16];
    EXPECT_EQ(Combo(CB_GETLBTEXT, 1, item), 7);
    EXPECT_STREQ(item, "acrylic");
    EXPECT_EQ(Combo(CB_GETLBTEXT, 9, item), CB_ERR);

    // CB_DELETESTRING returns how many items remain. Removing item 1 moves the selected "Wood"
    // from 4 to 3.
    EXPECT_EQ(Combo(CB_DELETESTRING, 1), 4);
    EXPECT_EQ(Combo(CB_GETCURSEL), 3);  // the selection follows its item
    // Deleting the selected item itself leaves no selection instead of passing it to a neighbour.
    EXPECT_EQ(Combo(CB_DELETESTRING, 3), 3);
    EXPECT_EQ(Combo(CB_GETCURSEL), CB_ERR);
    EXPECT_EQ(Combo(CB_DELETESTRING, 7), CB_ERR);

    EXPECT_EQ(Combo(CB_SETCURSEL, 0), 0);
    // CB_ERR is the normal answer when -1 clears the selection, not a sign of failure.
    EXPECT_EQ(Combo(CB_SETCURSEL, WPARAM(-1)), CB_ERR);
    EXPECT_EQ(Combo(CB_GETCURSEL), CB_ERR);

    // Typed text belongs to no item, yet resetting the list has to clear it as well.
    SetDlgItemText(dialog_, 50, "typed");
    Combo(CB_RESETCONTENT);
    EXPECT_EQ(Combo(CB_GETCOUNT), 0);
    EXPECT_EQ(ComboText(), "");
    EXPECT_EQ(Combo(CB_FINDSTRING, WPARAM(-1), ""), CB_ERR);
}

TEST_F(DialogManager, UserChoosesAndTypesInTheComboBox) {
    for (const char* s : {"b", "a"}) Combo(CB_ADDSTRING, 0, s);
    SendDlgItemMessage(dialog_, 50, CB_LIMITTEXT, 3, 0);
    // The list is sorted, so index 1 is "b" although it was added first; index 2 is past the end
    // and refused.
    ASSERT_TRUE(UserChoose(dialog_, 50, 1));
    EXPECT_EQ(ComboText(), "b");
    EXPECT_EQ(HighWord(g_heard.back().lparam), CBN_SELCHANGE);
    EXPECT_FALSE(UserChoose(dialog_, 50, 2));
    ASSERT_TRUE(UserType(dialog_, 50, "longer"));
    EXPECT_EQ(ComboText(), "lon");
    EXPECT_EQ(HighWord(g_heard.back().lparam), CBN_EDITCHANGE);
}

TEST(DialogBox, RunsModallyUntilEndDialog) {
    g_heard.clear();
    DialogScript script;
    HWND seen = 0;
    // The click on 1 makes the procedure end the dialog, so the last click stays unused and one
    // step is left.
    script.Then([&](HWND d) { seen = d; }).Click(12).Click(1).Click(12);
    ScopedDialogUser user(script);
    EXPECT_EQ(DialogBoxIndirectParam(0, &kTemplate, 0, Proc, 0), 7);
    EXPECT_EQ(script.steps_left(), 1u);    // nothing runs after EndDialog
    EXPECT_EQ(FindDialog(seen), nullptr);  // destroyed
}

TEST(DialogBox, EndsWithMinusOneWhenTheUserGoesOrIsMissing) {
    EXPECT_EQ(DialogBoxIndirectParam(0, &kTemplate, 0, Proc, 0), -1);  // nobody to answer
    DialogScript script;
    // Item 12 only toggles its check box. The script then runs out with the dialog still open, and
    // the call gives -1 instead of waiting forever.
    script.Click(12);
    ScopedDialogUser user(script);
    EXPECT_EQ(DialogBoxIndirectParam(0, &kTemplate, 0, Proc, 0), -1);
    EXPECT_EQ(DialogBoxIndirectParam(0, nullptr, 0, Proc, 0), -1);
}

TEST(DialogBox, BroadcastsAreRecorded) {
    // The record is shared by the whole process, so broadcasts of earlier tests have to go before
    // the count is checked.
    ClearRecordedBroadcasts();
    const char* name = "Quarrix Stamp";
    SendMessage(HWND_BROADCAST, WM_DEVMODECHANGE, 0, reinterpret_cast<LPARAM>(name));
    ASSERT_EQ(RecordedBroadcasts().size(), 1u);
    EXPECT_EQ(RecordedBroadcasts()[0].message, WM_DEVMODECHANGE);
    EXPECT_EQ(RecordedBroadcasts()[0].lparam_text, "Quarrix Stamp");
}

}  // namespace
