// The host's dialog manager: modal and modeless dialogs built from templates, their controls (push,
// radio and check buttons, edit fields, static labels, group boxes, horizontal scroll bars,
// drop-down combo boxes) and the messages between them and a dialog procedure. Dialogs run
// headless: who plays the user is installed separately (a script in tests, a person at a terminal
// in the front end).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using HWND = uint16_t;
using WPARAM = uint16_t;
using LPARAM = intptr_t;  // 32 bits on the host; wide enough here to carry a pointer
using LRESULT = int32_t;
using DLGPROC = int16_t (*)(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);

constexpr HWND HWND_BROADCAST = 0xFFFF;

// Messages
constexpr uint16_t WM_SETTEXT = 0x000C;
constexpr uint16_t WM_GETTEXT = 0x000D;
constexpr uint16_t WM_GETTEXTLENGTH = 0x000E;
constexpr uint16_t WM_DEVMODECHANGE = 0x001B;
constexpr uint16_t WM_INITDIALOG = 0x0110;
constexpr uint16_t WM_COMMAND = 0x0111;
constexpr uint16_t WM_HSCROLL = 0x0114;

constexpr uint16_t BM_GETCHECK = 0x0400;
constexpr uint16_t BM_SETCHECK = 0x0401;
constexpr uint16_t EM_LIMITTEXT = 0x0415;

constexpr uint16_t CB_LIMITTEXT = 0x0401;
constexpr uint16_t CB_ADDSTRING = 0x0403;
constexpr uint16_t CB_DELETESTRING = 0x0404;
constexpr uint16_t CB_GETCOUNT = 0x0406;
constexpr uint16_t CB_GETCURSEL = 0x0407;
constexpr uint16_t CB_GETLBTEXT = 0x0408;
constexpr uint16_t CB_GETLBTEXTLEN = 0x0409;
constexpr uint16_t CB_INSERTSTRING = 0x040A;
constexpr uint16_t CB_RESETCONTENT = 0x040B;
constexpr uint16_t CB_FINDSTRING = 0x040C;
constexpr uint16_t CB_SELECTSTRING = 0x040D;
constexpr uint16_t CB_SETCURSEL = 0x040E;
constexpr uint16_t CB_FINDSTRINGEXACT = 0x0418;
constexpr LRESULT CB_ERR = -1;

// Notifications, in the high word of WM_COMMAND's lParam
constexpr uint16_t BN_CLICKED = 0;
constexpr uint16_t EN_CHANGE = 0x0300;
constexpr uint16_t CBN_SELCHANGE = 1;
constexpr uint16_t CBN_EDITCHANGE = 5;

// Scroll codes of WM_HSCROLL (wParam); lParam carries the position (low word) and the bar (high
// word)
constexpr uint16_t SB_LINELEFT = 0;
constexpr uint16_t SB_LINERIGHT = 1;
constexpr uint16_t SB_PAGELEFT = 2;
constexpr uint16_t SB_PAGERIGHT = 3;
constexpr uint16_t SB_THUMBPOSITION = 4;
constexpr uint16_t SB_THUMBTRACK = 5;
constexpr uint16_t SB_TOP = 6;
constexpr uint16_t SB_BOTTOM = 7;
constexpr uint16_t SB_ENDSCROLL = 8;
constexpr int16_t SB_CTL = 2;

constexpr int16_t SW_HIDE = 0;
constexpr int16_t SW_SHOW = 5;

// Window styles
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_VSCROLL = 0x00200000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t DS_SETFONT = 0x0040;
constexpr uint32_t DS_MODALFRAME = 0x0080;
// Control styles (low word, by class)
constexpr uint32_t BS_PUSHBUTTON = 0;
constexpr uint32_t BS_DEFPUSHBUTTON = 1;
constexpr uint32_t BS_AUTOCHECKBOX = 3;
constexpr uint32_t BS_GROUPBOX = 7;
constexpr uint32_t BS_AUTORADIOBUTTON = 9;
constexpr uint32_t SS_LEFT = 0;
constexpr uint32_t SS_CENTER = 1;
constexpr uint32_t SS_RIGHT = 2;
constexpr uint32_t ES_LEFT = 0;
constexpr uint32_t SBS_HORZ = 0;
constexpr uint32_t CBS_DROPDOWN = 2;
constexpr uint32_t CBS_SORT = 0x0100;

inline LPARAM MakeLParam(uint16_t low, uint16_t high) {
    return LPARAM(uint32_t(low) | (uint32_t(high) << 16));
}
inline uint16_t LowWord(LPARAM l) {
    return uint16_t(uint32_t(l) & 0xFFFF);
}
inline uint16_t HighWord(LPARAM l) {
    return uint16_t(uint32_t(l) >> 16);
}

// A dialog template as the host's resource compiler lays it out; positions in dialog units.
struct DialogItemTemplate {
    int16_t id;
    const char* window_class;  // "BUTTON", "EDIT", "STATIC", "SCROLLBAR", "COMBOBOX"
    const char* text;
    uint32_t style;
    int16_t x, y, cx, cy;
};

struct DialogTemplate {
    const char* name;
    const char* caption;
    uint32_t style;
    const char* font;
    int16_t point_size;
    int16_t x, y, cx, cy;
    const DialogItemTemplate* items;
    uint16_t item_count;
};

struct DialogServices {
    int16_t (*dialog_box)(uint16_t instance, const DialogTemplate* tmpl, HWND owner, DLGPROC proc,
                          LPARAM param);
    HWND(*create_dialog)
    (uint16_t instance, const DialogTemplate* tmpl, HWND owner, DLGPROC proc, LPARAM param);
    int16_t (*destroy_window)(HWND window);
    int16_t (*end_dialog)(HWND dialog, int16_t result);
    HWND (*get_dlg_item)(HWND dialog, int16_t id);
    int16_t (*get_dlg_ctrl_id)(HWND window);
    LRESULT (*send_message)(HWND window, uint16_t message, WPARAM wparam, LPARAM lparam);
    int16_t (*enable_window)(HWND window, int16_t enable);
    int16_t (*is_window_enabled)(HWND window);
    int16_t (*show_window)(HWND window, int16_t command);
    int16_t (*is_window_visible)(HWND window);
    void (*set_scroll_range)(HWND window, int16_t bar, int16_t min, int16_t max, int16_t redraw);
    int16_t (*set_scroll_pos)(HWND window, int16_t bar, int16_t pos, int16_t redraw);
    int16_t (*get_scroll_pos)(HWND window, int16_t bar);
};

const DialogServices& DefaultDialog();
const DialogServices& Dialog();

// Runs a modal dialog: creates it, sends WM_INITDIALOG with `param`, lets the installed dialog user
// act until EndDialog, destroys it and answers the code given to EndDialog. Answers -1 when the
// dialog cannot be created or no user is there to answer it.
int16_t DialogBoxIndirectParam(uint16_t instance, const DialogTemplate* tmpl, HWND owner,
                               DLGPROC proc, LPARAM param);
// Creates the dialog and sends WM_INITDIALOG; the caller destroys it. 0 on failure.
HWND CreateDialogIndirectParam(uint16_t instance, const DialogTemplate* tmpl, HWND owner,
                               DLGPROC proc, LPARAM param);
int16_t DestroyWindow(HWND window);
int16_t EndDialog(HWND dialog, int16_t result);
HWND GetDlgItem(HWND dialog, int16_t id);
int16_t GetDlgCtrlID(HWND window);
// HWND_BROADCAST goes to every top-level window; this host has none, so broadcasts are recorded.
LRESULT SendMessage(HWND window, uint16_t message, WPARAM wparam, LPARAM lparam);
LRESULT SendDlgItemMessage(HWND dialog, int16_t id, uint16_t message, WPARAM wparam, LPARAM lparam);
int16_t EnableWindow(HWND window, int16_t enable);  // answers nonzero when it was disabled
int16_t IsWindowEnabled(HWND window);
int16_t ShowWindow(HWND window, int16_t command);  // answers nonzero when it was visible
int16_t IsWindowVisible(HWND window);
void SetDlgItemText(HWND dialog, int16_t id, const char* text);
// Copies at most size - 1 characters and a NUL; answers the characters copied.
int16_t GetDlgItemText(HWND dialog, int16_t id, char* out, int16_t size);
void CheckDlgButton(HWND dialog, int16_t id, uint16_t check);
uint16_t IsDlgButtonChecked(HWND dialog, int16_t id);
void SetScrollRange(HWND window, int16_t bar, int16_t min, int16_t max, int16_t redraw);
int16_t SetScrollPos(HWND window, int16_t bar, int16_t pos, int16_t redraw);  // answers the old one
int16_t GetScrollPos(HWND window, int16_t bar);

// Procedure instances are plain function pointers on this host.
inline DLGPROC MakeProcInstance(DLGPROC proc, uint16_t instance) {
    return proc;
}
inline void FreeProcInstance(DLGPROC proc) {}

// ---- Inspection and user actions, for the dialog users (scripts, the terminal)
// -------------------

enum class ControlKind {
    PushButton,
    DefPushButton,
    RadioButton,
    CheckBox,
    GroupBox,
    Static,
    Edit,
    ScrollBar,
    ComboBox,
    Unknown
};

struct ControlState {
    HWND window = 0;
    int16_t id = 0;
    ControlKind kind = ControlKind::Unknown;
    std::string window_class;
    uint32_t style = 0;
    std::string text;  // the edit text of a combo box
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    bool enabled = true;
    bool visible = true;
    uint16_t check = 0;
    int16_t scroll_min = 0, scroll_max = 0, scroll_pos = 0;
    int scroll_range_sets = 0, scroll_pos_sets = 0;
    std::vector<std::string> items;  // combo box list, in list order
    int selection = -1;
    int text_limit = 0;  // 0: no limit
};

struct DialogInfo {
    HWND window = 0;
    HWND owner = 0;
    std::string caption;
    std::string template_name;
    uint32_t style = 0;
    std::string font;
    int16_t point_size = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    bool ended = false;
    int16_t end_code = 0;
};

// The live dialog, or null for a handle that is none.
const DialogInfo* FindDialog(HWND dialog);
// Controls of a dialog in template order; null for an unknown dialog.
const std::vector<ControlState>* DialogControls(HWND dialog);
const ControlState* FindControl(HWND dialog, int16_t id);

// What a user does to a control: the control changes as the host's would and the dialog procedure
// hears of it. Click presses a button (an auto radio button checks itself and unchecks the others
// of its group, an auto check box toggles); Type replaces the text of an edit field or the edit
// text of a combo box; Choose picks a combo box item (-1 for none); Scroll sends the bar's scroll
// code. Each answers false when the control is not there, not enabled or of the wrong kind.
bool UserClick(HWND dialog, int16_t id);
bool UserType(HWND dialog, int16_t id, const std::string& text);
bool UserChoose(HWND dialog, int16_t id, int index);
bool UserScroll(HWND dialog, int16_t id, uint16_t code, int16_t pos = 0);
// Sends the dialog procedure a message as the host would.
int16_t UserSend(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);

// Plays the user of modal dialogs: called over and over while the dialog runs, until it ends.
// Answering false means the user has gone; the dialog then ends with -1.
class DialogUser {
  public:
    virtual ~DialogUser() = default;
    virtual bool Act(HWND dialog) = 0;
};

// Installs a dialog user for its life; the previous one comes back afterwards.
class ScopedDialogUser {
  public:
    explicit ScopedDialogUser(DialogUser& user);
    ~ScopedDialogUser();
    ScopedDialogUser(const ScopedDialogUser&) = delete;
    ScopedDialogUser& operator=(const ScopedDialogUser&) = delete;

  private:
    DialogUser* saved_;
};

// A user that follows a script: each step runs once, in order; when the steps run out the user
// goes away.
class DialogScript : public DialogUser {
  public:
    using Step = std::function<void(HWND dialog)>;
    DialogScript& Then(Step step);
    DialogScript& Click(int16_t id);
    DialogScript& Type(int16_t id, std::string text);
    DialogScript& Choose(int16_t id, int index);
    DialogScript& Scroll(int16_t id, uint16_t code, int16_t pos = 0);
    bool Act(HWND dialog) override;
    size_t steps_left() const { return steps_.size() - next_; }
    int dialogs_seen() const { return dialogs_seen_; }

  private:
    std::vector<Step> steps_;
    size_t next_ = 0;
    HWND last_dialog_ = 0;
    int dialogs_seen_ = 0;
};

// Broadcasts sent to HWND_BROADCAST. lparam_text holds the text lParam points at for
// WM_DEVMODECHANGE.
struct BroadcastRecord {
    uint16_t message;
    WPARAM wparam;
    LPARAM lparam;
    std::string lparam_text;
};
// Every broadcast since the process started (or since the last clear).
const std::vector<BroadcastRecord>& RecordedBroadcasts();
void ClearRecordedBroadcasts();
