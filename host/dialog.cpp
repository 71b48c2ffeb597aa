/*
 * Keeps dialogs and their controls as plain data in one registry keyed by window handle, and moves
 * messages between callers, controls and dialog procedures. The public window calls go through the
 * table answered by Dialog(), while the inspection functions and the User actions work on the
 * registry directly. A modal dialog is a loop: the installed user acts, the action changes a
 * control and sends the dialog procedure a message, and the procedure may call EndDialog, which
 * the loop notices before the next action. A user therefore has to be installed before a modal
 * dialog starts.
 */
#include "host/dialog.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "host/host.h"

namespace {

// Held by unique_ptr in the registry, so its address stays the same while other dialogs come and
// go. The controls vector is filled during creation and keeps its size afterwards, which keeps
// pointers and stored indexes into it valid.
struct DialogWindow {
    DialogInfo info;
    DLGPROC proc = nullptr;
    std::vector<ControlState> controls;
};

// Dialogs and controls draw their handles from one number space, so a handle names at most one of
// them. Each entry in controls must be erased together with its dialog, because it refers to the
// dialog by handle and index.
struct Registry {
    std::map<HWND, std::unique_ptr<DialogWindow>> dialogs;
    std::map<HWND, std::pair<HWND, size_t>> controls;  // control -> (dialog, index)
    HWND next = 0x0100;
    DialogUser* user = nullptr;
    std::vector<BroadcastRecord> broadcasts;
};

// Built on first use, so it is ready even if another static initializer calls in early.
Registry& R() {
    static Registry r;
    return r;
}

// Hands out numbers in rising order and skips any still in use after wrapping. 0 means no window
// and 0xFFFF means broadcast, so neither is given out: after 0xFFFE the counter returns to 0x0100.
HWND NewHandle() {
    Registry& r = R();
    for (;;) {
        HWND h = r.next++;
        if (r.next == HWND_BROADCAST || r.next == 0) r.next = 0x0100;
        if (h != 0 && h != HWND_BROADCAST && !r.dialogs.count(h) && !r.controls.count(h)) return h;
    }
}

DialogWindow* FindDialogWindow(HWND h) {
    auto it = R().dialogs.find(h);
    return it == R().dialogs.end() ? nullptr : it->second.get();
}

// Goes from the control handle to its dialog and index, then to the state inside that dialog. Null
// for a dialog's own handle, which callers use to tell the two apart; owner is written only on
// success.
ControlState* FindControlWindow(HWND h, DialogWindow** owner = nullptr) {
    auto it = R().controls.find(h);
    if (it == R().controls.end()) return nullptr;
    DialogWindow* d = FindDialogWindow(it->second.first);
    if (!d || it->second.second >= d->controls.size()) return nullptr;
    if (owner) *owner = d;
    return &d->controls[it->second.second];
}

// The first match in template order wins, so of several controls sharing an id only the earliest
// can be reached this way. Accepts a null dialog so that lookups can be chained.
ControlState* ControlById(DialogWindow* d, int16_t id) {
    if (!d) return nullptr;
    for (ControlState& c : d->controls)
        if (c.id == id) return &c;
    return nullptr;
}

// Setting bit 0x20 folds ASCII letter case. The loop stops at the shorter name, and the last
// comparison succeeds only if both ended together, so "EDIT" does not match "EDITOR". A null first
// name matches nothing.
bool EqualClass(const char* a, const char* b) {
    if (!a) return false;
    for (; *a && *b; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20)) return false;
    return *a == *b;
}

// For buttons the low four style bits select the kind, so a style of 0x50010009 gives 9, a radio
// button. A class or button style not listed becomes Unknown, which still holds text but cannot be
// clicked.
ControlKind KindOf(const char* cls, uint32_t style) {
    const uint32_t low = style & 0x0F;
    if (EqualClass(cls, "BUTTON")) {
        switch (low) {
            case BS_PUSHBUTTON:
                return ControlKind::PushButton;
            case BS_DEFPUSHBUTTON:
                return ControlKind::DefPushButton;
            case BS_AUTOCHECKBOX:
                return ControlKind::CheckBox;
            case BS_GROUPBOX:
                return ControlKind::GroupBox;
            case BS_AUTORADIOBUTTON:
                return ControlKind::RadioButton;
            default:
                return ControlKind::Unknown;
        }
    }
    if (EqualClass(cls, "STATIC")) return ControlKind::Static;
    if (EqualClass(cls, "EDIT")) return ControlKind::Edit;
    if (EqualClass(cls, "SCROLLBAR")) return ControlKind::ScrollBar;
    if (EqualClass(cls, "COMBOBOX")) return ControlKind::ComboBox;
    return ControlKind::Unknown;
}

// Folds only A to Z and compares bytes as unsigned, so characters above 0x7F sort after ASCII. If
// one string is the start of the other, the shorter sorts first.
int CompareNoCase(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// An empty prefix matches every item.
bool StartsWithNoCase(const std::string& item, const std::string& prefix) {
    return item.size() >= prefix.size() &&
           CompareNoCase(item.substr(0, prefix.size()), prefix) == 0;
}

// The host's list search: from the item after `start` to the end, then from the top; -1 (0xFFFF)
// searches the whole list from the top.
LRESULT FindItem(const ControlState& c, WPARAM start, const char* text, bool exact) {
    if (!text) return CB_ERR;
    const std::string t = text;
    const int n = int(c.items.size());
    // The signed cast turns 0xFFFF into -1, and a start beyond the list is treated the same way.
    int from = int16_t(start);
    if (from < -1 || from >= n) from = -1;
    for (int k = 1; k <= n; ++k) {
        // With three items and a start of 1 the order is 2, 0, 1, so the start item itself is
        // tried last. A start of -1 gives 0, 1, 2. An empty list never reaches the modulo.
        int i = (from + k) % n;
        bool hit = exact ? CompareNoCase(c.items[i], t) == 0 : StartsWithNoCase(c.items[i], t);
        if (hit) return i;
    }
    return CB_ERR;
}

// Truncates to fit and always terminates what it writes: "Courier" with size 5 becomes "Cour" and
// answers 4. The count leaves out the NUL.
LRESULT CopyText(const std::string& text, WPARAM size, LPARAM lparam) {
    char* out = reinterpret_cast<char*>(lparam);
    if (!out || size == 0) return 0;
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return LRESULT(n);
}

// Text messages are the same for every kind and come first. The rest must be split by kind before
// looking at the number, because the classes reuse values: 0x0401 is BM_SETCHECK for a button but
// CB_LIMITTEXT for a combo box. Changes made here send the dialog procedure no notification; only
// the User actions do that.
LRESULT ControlMessage(ControlState& c, uint16_t message, WPARAM wparam, LPARAM lparam) {
    const char* str = reinterpret_cast<const char*>(lparam);
    switch (message) {
        case WM_SETTEXT:
            c.text = str ? str : "";
            return 1;
        case WM_GETTEXT:
            return CopyText(c.text, wparam, lparam);
        case WM_GETTEXTLENGTH:
            return LRESULT(c.text.size());
        default:
            break;
    }
    switch (c.kind) {
        case ControlKind::RadioButton:
        case ControlKind::CheckBox:
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
            // Stores the value for this one button. The other radio buttons of the group are left
            // alone; clearing them is done by UserClick.
            if (message == BM_SETCHECK) c.check = wparam;
            if (message == BM_GETCHECK) return c.check;
            return 0;
        case ControlKind::Edit:
            // The limit is applied when the user types, not to text set through WM_SETTEXT.
            if (message == EM_LIMITTEXT) c.text_limit = wparam;
            return 0;
        case ControlKind::ComboBox:
            break;
        default:
            return 0;
    }
    const int n = int(c.items.size());
    // Read as signed so that 0xFFFF becomes -1, which means "at the end" for an insertion and
    // "none" for a selection.
    const int index = int16_t(wparam);
    switch (message) {
        case CB_LIMITTEXT:
            c.text_limit = wparam;
            return 1;
        case CB_ADDSTRING: {
            if (!str) return CB_ERR;
            std::string s = str;
            size_t at = c.items.size();
            // A sorted list places the new item after any equal ones: adding "arial" to "Arial",
            // "Courier" gives position 1. Unsorted lists append.
            if (c.style & CBS_SORT) {
                at = 0;
                while (at < c.items.size() && CompareNoCase(c.items[at], s) <= 0) ++at;
            }
            c.items.insert(c.items.begin() + at, s);
            // Keeps the selection on the same item: with item 1 selected, an insertion at 1 moves
            // the selection to 2. A selection of -1 is never shifted.
            if (c.selection >= int(at)) ++c.selection;
            return LRESULT(at);
        }
        case CB_INSERTSTRING: {
            // An index equal to the count is allowed and appends. The position is taken as given,
            // even in a list with CBS_SORT.
            if (!str || index > n) return CB_ERR;
            size_t at = index < 0 ? c.items.size() : size_t(index);
            c.items.insert(c.items.begin() + at, str);
            if (c.selection >= int(at)) ++c.selection;
            return LRESULT(at);
        }
        case CB_DELETESTRING:
            if (index < 0 || index >= n) return CB_ERR;
            c.items.erase(c.items.begin() + index);
            // Deleting the selected item leaves nothing selected, and deleting an earlier one
            // moves the index down by one. The edit text is not touched in either case.
            if (c.selection == index)
                c.selection = -1;
            else if (c.selection > index)
                --c.selection;
            return LRESULT(c.items.size());
        case CB_GETCOUNT:
            return n;
        case CB_GETCURSEL:
            return c.selection < 0 ? CB_ERR : c.selection;
        case CB_GETLBTEXT: {
            if (index < 0 || index >= n || !lparam) return CB_ERR;
            const std::string& s = c.items[index];
            // The message carries no buffer size, so the caller's buffer must hold the whole item
            // and its NUL; CB_GETLBTEXTLEN answers the length without the NUL.
            std::memcpy(reinterpret_cast<char*>(lparam), s.c_str(), s.size() + 1);
            return LRESULT(s.size());
        }
        case CB_GETLBTEXTLEN:
            if (index < 0 || index >= n) return CB_ERR;
            return LRESULT(c.items[index].size());
        case CB_RESETCONTENT:
            c.items.clear();
            c.selection = -1;
            c.text.clear();
            return 1;
        case CB_FINDSTRING:
            return FindItem(c, wparam, str, false);
        case CB_FINDSTRINGEXACT:
            return FindItem(c, wparam, str, true);
        case CB_SELECTSTRING: {
            LRESULT at = FindItem(c, wparam, str, false);
            if (at == CB_ERR) return CB_ERR;
            c.selection = int(at);
            c.text = c.items[at];
            return at;
        }
        case CB_SETCURSEL:
            // An index of -1 is the normal way to clear the selection, and it too answers CB_ERR.
            if (index < 0 || index >= n) {
                c.selection = -1;
                c.text.clear();
                return CB_ERR;
            }
            c.selection = index;
            c.text = c.items[index];
            return index;
        default:
            return 0;
    }
}

int16_t CallProc(DialogWindow* d, uint16_t message, WPARAM wparam, LPARAM lparam) {
    if (!d || !d->proc) return 0;
    return d->proc(d->info.window, message, wparam, lparam);
}

// Registers the dialog, then its controls, and only then calls the procedure, so that
// WM_INITDIALOG can already look up and fill every control. Null strings in the template become
// empty ones. Answers 0 without registering anything if the template, its item list or the
// procedure is missing.
HWND CreateDialogImpl(uint16_t instance, const DialogTemplate* tmpl, HWND owner, DLGPROC proc,
                      LPARAM param) {
    if (!tmpl || !proc || (tmpl->item_count && !tmpl->items)) return 0;
    auto d = std::make_unique<DialogWindow>();
    HWND h = NewHandle();
    d->info.window = h;
    d->info.owner = owner;
    d->info.caption = tmpl->caption ? tmpl->caption : "";
    d->info.template_name = tmpl->name ? tmpl->name : "";
    d->info.style = tmpl->style;
    d->info.font = tmpl->font ? tmpl->font : "";
    d->info.point_size = tmpl->point_size;
    d->info.x = tmpl->x;
    d->info.y = tmpl->y;
    d->info.cx = tmpl->cx;
    d->info.cy = tmpl->cy;
    d->proc = proc;
    Registry& r = R();
    // The pointer stays good after the move below, since only ownership passes to the registry.
    DialogWindow* raw = d.get();
    r.dialogs[h] = std::move(d);
    for (uint16_t i = 0; i < tmpl->item_count; ++i) {
        const DialogItemTemplate& t = tmpl->items[i];
        ControlState c;
        c.window = NewHandle();
        c.id = t.id;
        c.kind = KindOf(t.window_class, t.style);
        c.window_class = t.window_class ? t.window_class : "";
        c.style = t.style;
        c.text = t.text ? t.text : "";
        c.x = t.x;
        c.y = t.y;
        c.cx = t.cx;
        c.cy = t.cy;
        c.enabled = !(t.style & WS_DISABLED);
        c.visible = (t.style & WS_VISIBLE) != 0;
        raw->controls.push_back(std::move(c));
        r.controls[raw->controls.back().window] = {h, raw->controls.size() - 1};
    }
    // The first control that is a tab stop, visible and enabled is passed as wParam of
    // WM_INITDIALOG, or 0 if there is none.
    HWND focus = 0;
    for (const ControlState& c : raw->controls)
        if ((c.style & WS_TABSTOP) && c.visible && c.enabled) {
            focus = c.window;
            break;
        }
    CallProc(raw, WM_INITDIALOG, focus, param);
    return h;
}

// The control handles go first, since the list of them disappears with the dialog. Every pointer
// to the dialog or its controls is invalid afterwards. The procedure is not told, and a control
// handle is refused with 0.
int16_t DestroyImpl(HWND window) {
    Registry& r = R();
    auto it = r.dialogs.find(window);
    if (it == r.dialogs.end()) return 0;
    for (const ControlState& c : it->second->controls) r.controls.erase(c.window);
    r.dialogs.erase(it);
    return 1;
}

// The user is read once at the start, so installing another one during the dialog affects only
// dialogs opened later.
int16_t DialogBoxImpl(uint16_t instance, const DialogTemplate* tmpl, HWND owner, DLGPROC proc,
                      LPARAM param) {
    DialogUser* user = R().user;
    if (!user) return -1;
    HWND h = CreateDialogImpl(instance, tmpl, owner, proc, param);
    if (!h) return -1;
    int16_t result = -1;
    for (;;) {
        // Looked up afresh on each round because an action may have destroyed the dialog, in which
        // case the answer stays -1. Testing for the end before acting also lets a procedure end
        // the dialog during WM_INITDIALOG, without any user action.
        DialogWindow* d = FindDialogWindow(h);
        if (!d) break;
        if (d->info.ended) {
            result = d->info.end_code;
            break;
        }
        if (!user->Act(h)) break;
    }
    DestroyImpl(h);
    return result;
}

// Only marks the dialog. It stays alive until the modal loop sees the mark, so the procedure may
// go on using its controls after this call. A second call replaces the code.
int16_t EndDialogImpl(HWND dialog, int16_t result) {
    DialogWindow* d = FindDialogWindow(dialog);
    if (!d) return 0;
    d->info.ended = true;
    d->info.end_code = result;
    return 1;
}

HWND GetDlgItemImpl(HWND dialog, int16_t id) {
    ControlState* c = ControlById(FindDialogWindow(dialog), id);
    return c ? c->window : 0;
}

int16_t GetDlgCtrlIDImpl(HWND window) {
    ControlState* c = FindControlWindow(window);
    return c ? c->id : 0;
}

LRESULT SendMessageImpl(HWND window, uint16_t message, WPARAM wparam, LPARAM lparam) {
    if (window == HWND_BROADCAST) {
        BroadcastRecord b{message, wparam, lparam, {}};
        // The text is copied at once because the caller's buffer may not outlive the call.
        if (message == WM_DEVMODECHANGE && lparam)
            b.lparam_text = reinterpret_cast<const char*>(lparam);
        R().broadcasts.push_back(std::move(b));
        return 0;
    }
    if (ControlState* c = FindControlWindow(window))
        return ControlMessage(*c, message, wparam, lparam);
    if (DialogWindow* d = FindDialogWindow(window)) {
        // Caption messages are answered here and the dialog procedure does not see them; other
        // messages sent to a dialog go to it.
        if (message == WM_SETTEXT) {
            d->info.caption = lparam ? reinterpret_cast<const char*>(lparam) : "";
            return 1;
        }
        if (message == WM_GETTEXT) return CopyText(d->info.caption, wparam, lparam);
        return CallProc(d, message, wparam, lparam);
    }
    return 0;
}

int16_t EnableWindowImpl(HWND window, int16_t enable) {
    ControlState* c = FindControlWindow(window);
    if (!c) return 0;
    bool was_disabled = !c->enabled;
    c->enabled = enable != 0;
    return was_disabled;
}

// A dialog handle counts as enabled for as long as the dialog exists, since only controls carry
// the flag.
int16_t IsWindowEnabledImpl(HWND window) {
    ControlState* c = FindControlWindow(window);
    if (c) return c->enabled;
    return FindDialogWindow(window) != nullptr;
}

int16_t ShowWindowImpl(HWND window, int16_t command) {
    ControlState* c = FindControlWindow(window);
    if (!c) return 0;
    bool was = c->visible;
    c->visible = command != SW_HIDE;
    return was;
}

int16_t IsWindowVisibleImpl(HWND window) {
    ControlState* c = FindControlWindow(window);
    if (c) return c->visible;
    return FindDialogWindow(window) != nullptr;
}

// Only scroll bars that are controls of their own exist here, so bar has to be SB_CTL; for
// anything else the callers do nothing or answer 0.
ControlState* ScrollBarOf(HWND window, int16_t bar) {
    ControlState* c = FindControlWindow(window);
    if (!c || c->kind != ControlKind::ScrollBar || bar != SB_CTL) return nullptr;
    return c;
}

void SetScrollRangeImpl(HWND window, int16_t bar, int16_t min, int16_t max, int16_t redraw) {
    ControlState* c = ScrollBarOf(window, bar);
    if (!c) return;
    c->scroll_min = min;
    // std::clamp needs a lower bound no greater than the upper. A range of 5 to 3 becomes 5 to 5,
    // and the position moves to 5.
    c->scroll_max = std::max(min, max);
    c->scroll_pos = std::clamp(c->scroll_pos, c->scroll_min, c->scroll_max);
    // Counts the calls, even those that leave the range unchanged. A position moved by the clamp
    // is not counted in scroll_pos_sets.
    ++c->scroll_range_sets;
}

int16_t SetScrollPosImpl(HWND window, int16_t bar, int16_t pos, int16_t redraw) {
    ControlState* c = ScrollBarOf(window, bar);
    if (!c) return 0;
    int16_t old = c->scroll_pos;
    c->scroll_pos = std::clamp(pos, c->scroll_min, c->scroll_max);
    ++c->scroll_pos_sets;
    return old;
}

int16_t GetScrollPosImpl(HWND window, int16_t bar) {
    ControlState* c = ScrollBarOf(window, bar);
    return c ? c->scroll_pos : 0;
}

// The entries must follow the member order of DialogServices. Several share a signature, such as
// EndDialogImpl, EnableWindowImpl and ShowWindowImpl, so the compiler would accept them swapped.
const DialogServices kDefault{
    DialogBoxImpl,       CreateDialogImpl,   DestroyImpl,      EndDialogImpl,       GetDlgItemImpl,
    GetDlgCtrlIDImpl,    SendMessageImpl,    EnableWindowImpl, IsWindowEnabledImpl, ShowWindowImpl,
    IsWindowVisibleImpl, SetScrollRangeImpl, SetScrollPosImpl, GetScrollPosImpl,
};

// A user action on a control: the control must be there, shown and enabled.
ControlState* ActiveControl(HWND dialog, int16_t id, DialogWindow** owner) {
    DialogWindow* d = FindDialogWindow(dialog);
    ControlState* c = ControlById(d, id);
    if (!c || !c->visible || !c->enabled) return nullptr;
    *owner = d;
    return c;
}

// Packs the control's handle in the low word and the code in the high word: handle 0x0102 with
// CBN_SELCHANGE gives 0x00010102. The procedure may destroy the dialog, so callers must not touch
// the control after this.
void Notify(DialogWindow* d, const ControlState& c, uint16_t code) {
    CallProc(d, WM_COMMAND, WPARAM(c.id), MakeLParam(c.window, code));
}

}  // namespace

const DialogServices& DefaultDialog() {
    return kDefault;
}
// Chosen anew on every call, so replacing the host's table takes effect with the next window call.
const DialogServices& Dialog() {
    return Host().dialog ? *Host().dialog : kDefault;
}

int16_t DialogBoxIndirectParam(uint16_t instance, const DialogTemplate* tmpl, HWND owner,
                               DLGPROC proc, LPARAM param) {
    return Dialog().dialog_box(instance, tmpl, owner, proc, param);
}
HWND CreateDialogIndirectParam(uint16_t instance, const DialogTemplate* tmpl, HWND owner,
                               DLGPROC proc, LPARAM param) {
    return Dialog().create_dialog(instance, tmpl, owner, proc, param);
}
int16_t DestroyWindow(HWND window) {
    return Dialog().destroy_window(window);
}
int16_t EndDialog(HWND dialog, int16_t result) {
    return Dialog().end_dialog(dialog, result);
}
HWND GetDlgItem(HWND dialog, int16_t id) {
    return Dialog().get_dlg_item(dialog, id);
}
int16_t GetDlgCtrlID(HWND window) {
    return Dialog().get_dlg_ctrl_id(window);
}
LRESULT SendMessage(HWND window, uint16_t message, WPARAM wparam, LPARAM lparam) {
    return Dialog().send_message(window, message, wparam, lparam);
}
// A missing control answers 0, which cannot be told from a control that answered 0.
LRESULT SendDlgItemMessage(HWND dialog, int16_t id, uint16_t message, WPARAM wparam,
                           LPARAM lparam) {
    HWND h = GetDlgItem(dialog, id);
    return h ? SendMessage(h, message, wparam, lparam) : 0;
}
int16_t EnableWindow(HWND window, int16_t enable) {
    return Dialog().enable_window(window, enable);
}
int16_t IsWindowEnabled(HWND window) {
    return Dialog().is_window_enabled(window);
}
int16_t ShowWindow(HWND window, int16_t command) {
    return Dialog().show_window(window, command);
}
int16_t IsWindowVisible(HWND window) {
    return Dialog().is_window_visible(window);
}
void SetDlgItemText(HWND dialog, int16_t id, const char* text) {
    SendDlgItemMessage(dialog, id, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}
int16_t GetDlgItemText(HWND dialog, int16_t id, char* out, int16_t size) {
    if (!out || size <= 0) return 0;
    // Leaves an empty string in the buffer if the control does not exist.
    out[0] = 0;
    return int16_t(
        SendDlgItemMessage(dialog, id, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(out)));
}
void CheckDlgButton(HWND dialog, int16_t id, uint16_t check) {
    SendDlgItemMessage(dialog, id, BM_SETCHECK, check, 0);
}
uint16_t IsDlgButtonChecked(HWND dialog, int16_t id) {
    return uint16_t(SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0));
}
void SetScrollRange(HWND window, int16_t bar, int16_t min, int16_t max, int16_t redraw) {
    Dialog().set_scroll_range(window, bar, min, max, redraw);
}
int16_t SetScrollPos(HWND window, int16_t bar, int16_t pos, int16_t redraw) {
    return Dialog().set_scroll_pos(window, bar, pos, redraw);
}
int16_t GetScrollPos(HWND window, int16_t bar) {
    return Dialog().get_scroll_pos(window, bar);
}

// The pointer refers to live state and is valid until the dialog is destroyed.
const DialogInfo* FindDialog(HWND dialog) {
    DialogWindow* d = FindDialogWindow(dialog);
    return d ? &d->info : nullptr;
}

const std::vector<ControlState>* DialogControls(HWND dialog) {
    DialogWindow* d = FindDialogWindow(dialog);
    return d ? &d->controls : nullptr;
}

const ControlState* FindControl(HWND dialog, int16_t id) {
    return ControlById(FindDialogWindow(dialog), id);
}

// Updates the check state before notifying, so a procedure that asks IsDlgButtonChecked while
// handling BN_CLICKED gets the new value.
bool UserClick(HWND dialog, int16_t id) {
    DialogWindow* d = nullptr;
    ControlState* c = ActiveControl(dialog, id, &d);
    if (!c) return false;
    switch (c->kind) {
        case ControlKind::RadioButton: {
            // The group runs from the nearest control that starts one up to the next that does.
            size_t at = size_t(c - d->controls.data());
            // For radio buttons at 0, 1 and 2, with WS_GROUP on 0 and on a push button at 3, a
            // click on 2 gives first = 0 and end = 3. All three are cleared, then 2 is checked.
            // Other kinds inside the range are left alone.
            size_t first = at;
            while (first > 0 && !(d->controls[first].style & WS_GROUP)) --first;
            size_t end = at + 1;
            while (end < d->controls.size() && !(d->controls[end].style & WS_GROUP)) ++end;
            for (size_t i = first; i < end; ++i)
                if (d->controls[i].kind == ControlKind::RadioButton) d->controls[i].check = 0;
            c->check = 1;
            break;
        }
        case ControlKind::CheckBox:
            c->check = c->check ? 0 : 1;
            break;
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
            break;
        default:
            return false;
    }
    Notify(d, *c, BN_CLICKED);
    return true;
}

bool UserType(HWND dialog, int16_t id, const std::string& text) {
    DialogWindow* d = nullptr;
    ControlState* c = ActiveControl(dialog, id, &d);
    if (!c || (c->kind != ControlKind::Edit && c->kind != ControlKind::ComboBox)) return false;
    // With a limit of 3, "Arial" is stored as "Ari". In a combo box the list selection stays as it
    // was.
    c->text = c->text_limit > 0 && text.size() > size_t(c->text_limit)
                  ? text.substr(0, c->text_limit)
                  : text;
    Notify(d, *c, c->kind == ControlKind::Edit ? EN_CHANGE : CBN_EDITCHANGE);
    return true;
}

bool UserChoose(HWND dialog, int16_t id, int index) {
    DialogWindow* d = nullptr;
    ControlState* c = ActiveControl(dialog, id, &d);
    if (!c || c->kind != ControlKind::ComboBox) return false;
    if (index < -1 || index >= int(c->items.size())) return false;
    c->selection = index;
    c->text = index < 0 ? std::string() : c->items[index];
    Notify(d, *c, CBN_SELCHANGE);
    return true;
}

// The bar does not move by itself: the procedure has to work out the new position from the code
// and call SetScrollPos.
bool UserScroll(HWND dialog, int16_t id, uint16_t code, int16_t pos) {
    DialogWindow* d = nullptr;
    ControlState* c = ActiveControl(dialog, id, &d);
    if (!c || c->kind != ControlKind::ScrollBar) return false;
    CallProc(d, WM_HSCROLL, code, MakeLParam(uint16_t(pos), c->window));
    return true;
}

int16_t UserSend(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam) {
    return CallProc(FindDialogWindow(dialog), message, wparam, lparam);
}

// Installed users form a stack through the saved pointers, so these objects must be destroyed in
// reverse order. The user is held by address and must outlive this object.
ScopedDialogUser::ScopedDialogUser(DialogUser& user) : saved_(R().user) {
    R().user = &user;
}
ScopedDialogUser::~ScopedDialogUser() {
    R().user = saved_;
}

DialogScript& DialogScript::Then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}
// This and the other shorthands drop the result of the user action, so a step whose control is
// missing or disabled is still used up.
DialogScript& DialogScript::Click(int16_t id) {
    return Then([id](HWND d) { UserClick(d, id); });
}
DialogScript& DialogScript::Type(int16_t id, std::string text) {
    return Then([id, text = std::move(text)](HWND d) { UserType(d, id, text); });
}
DialogScript& DialogScript::Choose(int16_t id, int index) {
    return Then([id, index](HWND d) { UserChoose(d, id, index); });
}
DialogScript& DialogScript::Scroll(int16_t id, uint16_t code, int16_t pos) {
    return Then([id, code, pos](HWND d) { UserScroll(d, id, code, pos); });
}

bool DialogScript::Act(HWND dialog) {
    // Counts a dialog when the handle differs from that of the previous call.
    if (dialog != last_dialog_) {
        last_dialog_ = dialog;
        ++dialogs_seen_;
    }
    // Answering false makes the modal loop close the dialog with -1, so a script should contain
    // the step that leads to EndDialog. After that step Act still answers true, and the loop then
    // picks up the end code.
    if (next_ >= steps_.size()) return false;
    // The step may itself run a dialog with this script; take it off the list first.
    Step step = steps_[next_++];
    step(dialog);
    return true;
}

// Refers to the live list, so later broadcasts show up in it and clearing empties it.
const std::vector<BroadcastRecord>& RecordedBroadcasts() {
    return R().broadcasts;
}
void ClearRecordedBroadcasts() {
    R().broadcasts.clear();
}
