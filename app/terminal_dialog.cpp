/*
 * Runs the host's dialogs on a text terminal. The constructor switches the terminal to raw mode
 * and a separate screen and puts its own message box into the host table; the destructor, or a
 * signal handler, restores the terminal. Each Act call settles the focus, draws the whole dialog,
 * waits for one key and passes its effect to the host through calls such as UserClick and
 * UserType, then the next call draws the changed controls. Draw and Show fill a shared grid of
 * cells, and Flush sends it out.
 */
#include "app/terminal_dialog.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/user.h"

namespace {

// Values from 0x1000 up cannot collide with a plain byte, so ReadKey returns both through one int.
// Alt is a separate bit: Alt+x is 0x2078, and no other named key has 0x2000 set.
enum Key {
    kNone = 0,
    kUp = 0x1000,
    kDown,
    kLeft,
    kRight,
    kHome,
    kEnd,
    kPageUp,
    kPageDown,
    kDelete,
    kBackTab,
    kEscape,
    kEof,
    kAlt = 0x2000,  // | the letter
};

// The values are bits and combine: a focused button's underlined letter is kReverse | kUnderline,
// 5.
enum Attr : uint8_t { kPlain = 0, kReverse = 1, kDim = 2, kUnderline = 4, kBold = 8 };

// One screen column. The glyph is a string because line and block characters take several bytes in
// UTF-8, yet it must be one column wide or the rest of the row would shift.
struct Cell {
    std::string glyph = " ";
    uint8_t attr = kPlain;
};

// Restores the terminal from a signal handler too.
int g_restore_fd = -1;
// Kept outside the class together with the descriptor, since a signal handler has no object to
// reach them through.
termios g_saved_mode;
// Resets the attributes, shows the cursor and leaves the alternate screen, undoing what the
// constructor sent.
const char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

void RestoreTerminal() {
    // A negative descriptor means nothing is to be restored, which makes a second call do nothing.
    if (g_restore_fd < 0) return;
    // TCSAFLUSH drops keys not yet read, so they do not end up at the shell prompt.
    tcsetattr(g_restore_fd, TCSAFLUSH, &g_saved_mode);
    ssize_t ignored = write(g_restore_fd, kLeaveScreen, sizeof kLeaveScreen - 1);
    (void)ignored;
    g_restore_fd = -1;
}

void OnSignal(int sig) {
    RestoreTerminal();
    // With the default action back in place, raising the signal again ends the process by that
    // signal, and the parent sees the true cause.
    signal(sig, SIG_DFL);
    raise(sig);
}

// The one test for what can take the focus or react to Enter and shortcut letters. Static text,
// group boxes and hidden or disabled controls fail it.
bool Interactive(const ControlState& c) {
    switch (c.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::RadioButton:
        case ControlKind::CheckBox:
        case ControlKind::Edit:
        case ControlKind::ScrollBar:
        case ControlKind::ComboBox:
            return c.visible && c.enabled;
        default:
            return false;
    }
}

bool TakesText(const ControlState& c) {
    return c.kind == ControlKind::Edit || c.kind == ControlKind::ComboBox;
}

// A button's text without its '&', and the index of the letter after it (or npos).
std::string Label(const std::string& text, size_t* mnemonic) {
    std::string out;
    *mnemonic = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        // "&Save" becomes "Save" with index 0. A doubled "&&" becomes one plain '&' without an
        // index, and a '&' at the very end is kept as text.
        if (text[i] == '&' && i + 1 < text.size()) {
            if (text[i + 1] != '&') *mnemonic = out.size();
            ++i;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

struct TerminalDialogUser::Impl {
    int in = -1, out = -1;
    int16_t focus = 0;  // control id with the focus
    // The dialog that focus and cursor belong to; EnsureFocus resets both when another dialog
    // comes up.
    HWND focus_dialog = 0;
    // Positions are byte indexes and may be stale after the dialog's procedure changed a text, so
    // users of the map clamp them to the current length.
    std::map<int16_t, size_t> cursor;  // caret of each text field
    // The host table points at this member while the override is installed, so it is declared
    // before host and destroyed after it.
    UserServices boxes{};
    std::unique_ptr<HostOverride> host;
    // The message box service is a plain function pointer without a context argument; ShowBox
    // finds the object through this.
    static inline Impl* active = nullptr;

    int cols = 80, rows = 24;
    std::vector<std::vector<Cell>> screen;

    // ---- input ------------------------------------------------------------------------------
    bool ReadByte(unsigned char* c, int wait_ms) {
        // A negative wait blocks in read until a byte comes. Otherwise a timeout or a poll error
        // gives false.
        if (wait_ms >= 0) {
            pollfd p{in, POLLIN, 0};
            if (poll(&p, 1, wait_ms) <= 0) return false;
        }
        for (;;) {
            ssize_t n = read(in, c, 1);
            if (n == 1) return true;
            // A read interrupted by a signal is tried again; end of input or another error gives
            // false.
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }

    int ReadKey() {
        unsigned char c;
        if (!ReadByte(&c, -1)) return kEof;
        if (c != 0x1b) return c;
        unsigned char n;
        // The Esc key and the start of a key sequence send the same byte. What follows within 40
        // ms belongs to a sequence; silence means the key itself.
        if (!ReadByte(&n, 40)) return kEscape;
        if (n != '[' && n != 'O') {
            if (n == 0x1b) return kEscape;
            // Terminals send Alt+letter as Esc followed by the letter.
            return kAlt | n;
        }
        std::string params;
        unsigned char f = 0;
        // Collects parameters up to the final byte. Esc [ 5 ~ gives params "5" and '~', so Page
        // Up; Esc [ 1 ; 5 C ends in 'C' and counts as Right, its modifier ignored.
        while (ReadByte(&f, 40)) {
            if (f >= 0x40 && f <= 0x7E) break;
            params += char(f);
            // Cleared so that a sequence cut off by the timeout ends as kNone and not as its last
            // parameter byte.
            f = 0;
        }
        switch (f) {
            case 'A':
                return kUp;
            case 'B':
                return kDown;
            case 'C':
                return kRight;
            case 'D':
                return kLeft;
            case 'H':
                return kHome;
            case 'F':
                return kEnd;
            case 'Z':
                return kBackTab;
            case '~':
                // Terminals differ in the numbers they send for Home and End, so both pairs are
                // taken.
                if (params == "1" || params == "7") return kHome;
                if (params == "4" || params == "8") return kEnd;
                if (params == "3") return kDelete;
                if (params == "5") return kPageUp;
                if (params == "6") return kPageDown;
                return kNone;
            default:
                return kNone;
        }
    }

    // ---- drawing ----------------------------------------------------------------------------
    void Size() {
        winsize ws{};
        // When the size cannot be read or is zero, the last known one stays, at first 80 by 24.
        if (ioctl(out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            cols = ws.ws_col;
            rows = ws.ws_row;
        }
    }

    void Put(int r, int c, const std::string& glyph, uint8_t attr) {
        // Clipping happens here for all drawing, so callers may pass positions outside the screen.
        // The grid must already have rows by cols cells.
        if (r < 0 || r >= rows || c < 0 || c >= cols) return;
        screen[r][c] = Cell{glyph, attr};
    }
    // Works byte by byte, one column each, so a byte outside printable ASCII shows as '?'. A
    // negative width draws the whole text.
    void Text(int r, int c, const std::string& s, uint8_t attr, int width = -1) {
        int n = int(s.size());
        if (width >= 0) n = std::min(n, width);
        for (int i = 0; i < n; ++i) {
            unsigned char ch = (unsigned char)s[i];
            Put(r, c + i, ch >= 0x20 && ch < 0x7F ? std::string(1, char(ch)) : std::string("?"),
                attr);
        }
    }

    struct Box {
        int r, c, h, w;
    };
    // Dialog units to cells: the dialog is scaled to the terminal, a character being about four
    // dialog units wide and eight high at the smallest.
    double sx = 0.25, sy = 0.125;
    int top = 1, left = 0;
    // Converts a control's rectangle from dialog units to screen cells; the added 1 skips the
    // dialog's own frame.
    Box Place(const DialogInfo& d, int16_t x, int16_t y, int16_t cx, int16_t cy) const {
        int c = left + 1 + int(x * sx);
        // The width is the distance between the two scaled edges, so neighbours meet without gaps.
        // At a scale of 0.25, x 10 and cx 30 give 10 - 2 = 8 columns, ending where a control at x
        // 40 begins.
        int w = std::max(1, int((x + cx) * sx) - int(x * sx));
        int h = std::max(1, int((y + cy) * sy) - int(y * sy));
        // A control of one text line sits on the row of its middle.
        int r = top + 1 + (cy <= 16 ? int(std::lround((y + cy / 2.0) * sy)) : int(y * sy));
        // With y 20, cy 14 and a scale of 0.125, the middle is 27 * 0.125 = 3.375, so the control
        // takes row 3 inside the frame and no other.
        if (cy <= 16) h = 1;
        return {r, c, h, w};
    }

    void Frame(const Box& b, const std::string& title, uint8_t attr) {
        // Corners need two rows and two columns; anything smaller is left undrawn.
        if (b.h < 2 || b.w < 2) return;
        for (int i = 1; i < b.w - 1; ++i) {
            Put(b.r, b.c + i, "─", attr);
            Put(b.r + b.h - 1, b.c + i, "─", attr);
        }
        for (int j = 1; j < b.h - 1; ++j) {
            Put(b.r + j, b.c, "│", attr);
            Put(b.r + j, b.c + b.w - 1, "│", attr);
        }
        Put(b.r, b.c, "┌", attr);
        Put(b.r, b.c + b.w - 1, "┐", attr);
        Put(b.r + b.h - 1, b.c, "└", attr);
        Put(b.r + b.h - 1, b.c + b.w - 1, "┘", attr);
        // The title overwrites part of the top line and is cut to the space between the corners.
        if (!title.empty()) Text(b.r, b.c + 1, " " + title + " ", attr, b.w - 2);
    }

    // A label beside a control goes on that control's row, though their heights differ.
    const ControlState* Partner(const std::vector<ControlState>& controls,
                                const ControlState& c) const {
        for (const ControlState& o : controls) {
            if (o.kind == ControlKind::Static || o.kind == ControlKind::GroupBox || o.cy > 16)
                continue;
            // Shared height in dialog units, negative when the two lie apart. A label from 22 to
            // 30 beside a field from 20 to 32 shares 8, its full height.
            int overlap = std::min(c.y + c.cy, o.y + o.cy) - std::max(c.y, o.y);
            // The label may reach 2 units into the control, and the gap between them must stay
            // under 30, so a control in a distant column is not matched.
            bool beside = c.x + c.cx <= o.x + 2 && o.x - (c.x + c.cx) < 30;
            if (overlap * 2 >= c.cy && beside) return &o;
        }
        return nullptr;
    }

    void DrawControl(HWND dialog, const DialogInfo& d, const ControlState& c, bool focused) {
        if (!c.visible) return;
        Box b = Place(d, c.x, c.y, c.cx, c.cy);
        // Only the row is taken over; column and width remain the label's own.
        if (c.kind == ControlKind::Static)
            if (const ControlState* o = Partner(*DialogControls(dialog), c))
                b.r = Place(d, o->x, o->y, o->cx, o->cy).r;
        uint8_t attr = c.enabled ? kPlain : kDim;
        uint8_t hl = focused ? uint8_t(attr | kReverse) : attr;
        size_t mn;
        std::string label = Label(c.text, &mn);
        auto button_text = [&](const std::string& prefix, const std::string& suffix) {
            std::string s = prefix + label + suffix;
            // The width never falls below the full text, so a label is not cut when its control
            // scales down too far.
            int width = std::max(b.w, int(prefix.size() + label.size() + suffix.size()));
            Text(b.r, b.c, s, hl, width);
            // The shortcut letter is drawn a second time, underlined, at its place after the
            // prefix.
            if (mn != std::string::npos)
                Put(b.r, b.c + int(prefix.size() + mn), std::string(1, label[mn]),
                    uint8_t(hl | kUnderline));
        };
        switch (c.kind) {
            case ControlKind::GroupBox: {
                Box g = b;
                // A group box scaled down to one row would otherwise be skipped by Frame.
                g.h = std::max(2, g.h);
                Frame(g, label, attr);
                break;
            }
            case ControlKind::Static: {
                int n = std::min<int>(int(label.size()), std::max(b.w, int(label.size())));
                int at = b.c;
                // The low four bits of the style hold the alignment. An 8-letter text in 20
                // columns starts 6 in when centred and 12 in when right-aligned.
                uint32_t align = c.style & 0x0F;
                if (align == SS_CENTER) at = b.c + (b.w - n) / 2;
                if (align == SS_RIGHT) at = b.c + b.w - n;
                Text(b.r, at, label, attr, n);
                break;
            }
            case ControlKind::RadioButton:
                button_text(c.check ? "(*) " : "( ) ", "");
                break;
            case ControlKind::CheckBox:
                button_text(c.check ? "[x] " : "[ ] ", "");
                break;
            case ControlKind::PushButton:
            case ControlKind::DefPushButton: {
                bool def = c.kind == ControlKind::DefPushButton;
                std::string s =
                    (def ? "<" : "[") + std::string(" ") + label + " " + (def ? ">" : "]");
                // Centres the button in its box; text wider than the box starts at the left edge.
                int pad = std::max(0, (b.w - int(s.size())) / 2);
                Text(b.r, b.c + pad, s, hl);
                if (mn != std::string::npos)
                    Put(b.r, b.c + pad + 2 + int(mn), std::string(1, label[mn]),
                        uint8_t(hl | kUnderline));
                break;
            }
            case ControlKind::Edit:
            case ControlKind::ComboBox:
                DrawField(d, c, b, focused, attr);
                break;
            case ControlKind::ScrollBar: {
                // Five columns leave three for the track between the arrows.
                int w = std::max(5, b.w);
                Put(b.r, b.c, "◄", hl);
                Put(b.r, b.c + w - 1, "►", hl);
                int track = w - 2;
                int span = c.scroll_max - c.scroll_min;
                // Scaling by track - 1 puts the maximum on the last cell: range 0 to 100, position
                // 50 and 20 cells give 50 * 19 / 100 = 9. An empty range keeps the mark at 0 and
                // avoids dividing by zero.
                int at = span > 0 ? (c.scroll_pos - c.scroll_min) * (track - 1) / span : 0;
                for (int i = 0; i < track; ++i)
                    Put(b.r, b.c + 1 + i, i == at ? "█" : "░", c.enabled ? kPlain : kDim);
                break;
            }
            default:
                break;
        }
    }

    void DrawField(const DialogInfo& d, const ControlState& c, const Box& b, bool focused,
                   uint8_t attr) {
        const bool combo = c.kind == ControlKind::ComboBox;
        // The brackets take two columns and a combo box's arrow a third.
        int inner = std::max(3, b.w - (combo ? 3 : 2));
        // A field without a stored caret behaves as if the caret stood at the end of its text.
        size_t caret = std::min(cursor.count(c.id) ? cursor[c.id] : c.text.size(), c.text.size());
        // Scrolls the text just far enough to keep the caret in view: with 10 columns and the
        // caret at 12, drawing starts at 3 and the caret falls in the last column.
        size_t first = caret >= size_t(inner) ? caret - size_t(inner) + 1 : 0;
        Put(b.r, b.c, "[", attr);
        for (int i = 0; i < inner; ++i) {
            size_t k = first + size_t(i);
            std::string g = k < c.text.size() ? std::string(1, c.text[k]) : " ";
            if ((unsigned char)g[0] < 0x20 || (unsigned char)g[0] >= 0x7F) g = "?";
            uint8_t a = focused ? uint8_t(attr | kUnderline) : attr;
            if (focused && k == caret) a |= kReverse;
            Put(b.r, b.c + 1 + i, g, a);
        }
        if (combo) Put(b.r, b.c + 1 + inner, "▼", attr);
        Put(b.r, b.c + inner + (combo ? 2 : 1), "]", attr);
        if (!combo || !focused) return;
        // The open list, under the field, around the selection.
        const int shown = std::min<int>(int(c.items.size()), 5);
        // Keeps the selection near the middle without running past either end. Of 12 items,
        // selection 6 shows items 4 to 8 and selection 11 shows 7 to 11.
        int start = std::max(0, std::min(c.selection - shown / 2, int(c.items.size()) - shown));
        for (int i = 0; i < shown; ++i) {
            int k = start + i;
            std::string item = c.items[k].empty() ? "(base settings)" : c.items[k];
            // Together with the two bars, inner + 1 makes the list exactly as wide as the field
            // above it.
            item.resize(size_t(inner + 1), ' ');
            Text(b.r + 1 + i, b.c, "|" + item + "|", k == c.selection ? kReverse : kPlain);
        }
    }

    void Draw(HWND dialog) {
        Size();
        const DialogInfo* d = FindDialog(dialog);
        const std::vector<ControlState>* controls = DialogControls(dialog);
        // The grid is rebuilt on every draw, so a resized terminal is picked up and nothing of the
        // last frame remains.
        screen.assign(size_t(rows), std::vector<Cell>(size_t(cols)));
        if (!d || !controls) return;
        // The scale shrinks to fit the terminal but is capped, so a large window does not stretch
        // the dialog. With 80 columns and cx 200 it is 78 / 201, about 0.39.
        sx = std::min(0.45, double(cols - 2) / (d->cx + 1));
        sy = std::min(1.0 / 6, double(rows - 4) / (d->cy + 1));
        top = 0;
        left = std::max(0, (cols - int(d->cx * sx) - 2) / 2);
        // Below these scales controls would run into each other, so only a notice is drawn; keys
        // still act as usual.
        if (sx < 0.2 || sy < 0.1) {
            Text(0, 0, "The terminal is too small for this dialog: make it at least 68 by 24.",
                 kBold);
            Text(1, 0, "Esc cancels.", kPlain);
            Flush();
            return;
        }
        Box whole{top, left, int(d->cy * sy) + 3, int(d->cx * sx) + 3};
        Frame(whole, d->caption, kBold);
        // Painting order matters: group frames go first so they do not cover their contents, and
        // the focused control goes last because an open list lies over the controls below it.
        for (const ControlState& c : *controls)
            if (c.kind == ControlKind::GroupBox) DrawControl(dialog, *d, c, false);
        for (const ControlState& c : *controls)
            if (c.kind != ControlKind::GroupBox && c.id != focus) DrawControl(dialog, *d, c, false);
        for (const ControlState& c : *controls)
            if (c.id == focus) DrawControl(dialog, *d, c, true);
        // The help line follows the frame, or takes the last row when the frame reaches the
        // bottom.
        Text(std::min(rows - 1, whole.r + whole.h), 0,
             "Tab move  Space choose  Left/Right PgUp/PgDn Home/End scroll  Alt+letter press  "
             "Enter OK  Esc Cancel",
             kDim);
        Flush();
    }

    void Flush() {
        // Moves to the top left and overwrites every cell instead of clearing first, which would
        // flicker.
        std::string frame = "\x1b[H";
        for (int r = 0; r < rows; ++r) {
            // No attribute mix equals 0xFF, so each row starts by setting its attributes
            // explicitly.
            uint8_t last = 0xFF;
            for (int c = 0; c < cols; ++c) {
                const Cell& cell = screen[r][c];
                if (cell.attr != last) {
                    frame += "\x1b[0";
                    if (cell.attr & kBold) frame += ";1";
                    if (cell.attr & kDim) frame += ";2";
                    if (cell.attr & kUnderline) frame += ";4";
                    if (cell.attr & kReverse) frame += ";7";
                    frame += "m";
                    last = cell.attr;
                }
                frame += cell.glyph;
            }
            frame += "\x1b[0m";
            // Output processing is off in raw mode, so the carriage return must be sent too. A
            // line break after the last row would scroll the screen.
            if (r + 1 < rows) frame += "\r\n";
        }
        WriteAll(frame);
    }

    // A terminal may take only part of a frame per write, so the rest is sent in further rounds;
    // on an error it is dropped.
    void WriteAll(const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = write(out, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += size_t(n);
        }
    }

    // ---- acting -------------------------------------------------------------------------------
    std::vector<int16_t> Focusable(HWND dialog) {
        std::vector<int16_t> ids;
        if (const auto* controls = DialogControls(dialog))
            for (const ControlState& c : *controls)
                if (Interactive(c)) ids.push_back(c.id);
        return ids;
    }

    void Move(HWND dialog, int step) {
        std::vector<int16_t> ids = Focusable(dialog);
        if (ids.empty()) return;
        auto it = std::find(ids.begin(), ids.end(), focus);
        // When the focus is not in the list, moving forward lands on the first entry and moving
        // back on the last.
        int at = it == ids.end() ? (step > 0 ? -1 : 0) : int(it - ids.begin());
        // Adding the size keeps the left side from going negative: from 0 of 5 entries, a step of
        // -1 gives 4.
        at = (at + step + int(ids.size())) % int(ids.size());
        focus = ids[size_t(at)];
        if (const ControlState* c = FindControl(dialog, focus)) cursor[focus] = c->text.size();
    }

    void EnsureFocus(HWND dialog) {
        if (dialog != focus_dialog) {
            focus_dialog = dialog;
            focus = 0;
            cursor.clear();
            // The first tab stop, as the host gives the focus.
            if (const auto* controls = DialogControls(dialog))
                for (const ControlState& c : *controls)
                    if ((c.style & WS_TABSTOP) && Interactive(c)) {
                        focus = c.id;
                        cursor[focus] = c.text.size();
                        break;
                    }
        }
        const ControlState* c = FindControl(dialog, focus);
        // The focused control may have been hidden or disabled since the last key; the focus then
        // goes to the first control that can take it.
        if (!c || !Interactive(*c)) Move(dialog, 1);
    }

    void Cancel(HWND dialog) {
        // When the click on the Cancel button is not taken, the dialog gets the same command
        // directly, so Esc still reaches it.
        if (!UserClick(dialog, IDCANCEL)) UserSend(dialog, WM_COMMAND, IDCANCEL, 0);
    }

    // Does nothing when the default button is missing, hidden or disabled.
    void PressDefault(HWND dialog) {
        if (const auto* controls = DialogControls(dialog))
            for (const ControlState& c : *controls)
                if (c.kind == ControlKind::DefPushButton && Interactive(c)) {
                    UserClick(dialog, c.id);
                    return;
                }
    }

    bool Mnemonic(HWND dialog, int letter) {
        // Both letters are lowered by hand, ASCII only, so Alt+S and Alt+s match the same button.
        if (letter >= 'A' && letter <= 'Z') letter += 32;
        const auto* controls = DialogControls(dialog);
        if (!controls) return false;
        for (const ControlState& c : *controls) {
            size_t mn;
            std::string label = Label(c.text, &mn);
            if (mn == std::string::npos || !Interactive(c)) continue;
            int m = (unsigned char)label[mn];
            if (m >= 'A' && m <= 'Z') m += 32;
            if (m == letter) {
                focus = c.id;
                UserClick(dialog, c.id);
                // The first match in control order wins, and it receives the focus as well as the
                // click.
                return true;
            }
        }
        return false;
    }

    void Scroll(HWND dialog, uint16_t code) {
        UserScroll(dialog, focus, code);
        // Each scroll step is closed with SB_ENDSCROLL, as a mouse release would do.
        UserScroll(dialog, focus, SB_ENDSCROLL);
    }

    void EditKey(HWND dialog, const ControlState& c, int key) {
        // Changes are made on a copy and handed to UserType at the end; keys that only move the
        // caret, or change nothing, return before that.
        std::string text = c.text;
        size_t& caret = cursor[c.id];
        caret = std::min(caret, text.size());
        switch (key) {
            case kLeft:
                if (caret) --caret;
                return;
            case kRight:
                if (caret < text.size()) ++caret;
                return;
            case kHome:
                caret = 0;
                return;
            case kEnd:
                caret = text.size();
                return;
            // Terminals send either of these two bytes for Backspace.
            case 0x7F:
            case 0x08:
                if (!caret) return;
                text.erase(--caret, 1);
                break;
            case kDelete:
                if (caret >= text.size()) return;
                text.erase(caret, 1);
                break;
            default:
                if (key < 0x20 || key >= 0x7F) return;
                // A limit of 0 means no limit.
                if (c.text_limit > 0 && text.size() >= size_t(c.text_limit)) return;
                text.insert(caret++, 1, char(key));
                break;
        }
        UserType(dialog, c.id, text);
    }

    void ComboStep(HWND dialog, const ControlState& c, int step) {
        if (c.items.empty()) return;
        // With nothing selected, Down picks the first item and Up the last.
        int at = c.selection < 0 ? (step > 0 ? 0 : int(c.items.size()) - 1)
                                 : std::clamp(c.selection + step, 0, int(c.items.size()) - 1);
        // At either end of the list the step changes nothing, so the dialog is not told of a
        // choice.
        if (at == c.selection) return;
        UserChoose(dialog, c.id, at);
        // The control is looked up again because the choice may have replaced its text; the caret
        // goes to the new end.
        if (const ControlState* now = FindControl(dialog, c.id)) cursor[c.id] = now->text.size();
    }

    // Handles one key per call. The result is false only at the end of input; every other key,
    // used or not, gives true.
    bool Act(HWND dialog) {
        EnsureFocus(dialog);
        Draw(dialog);
        int key = ReadKey();
        if (key == kEof) return false;
        const ControlState* found = FindControl(dialog, focus);
        // With no control to focus, cancelling is all that is left to do.
        if (!found) {
            if (key == kEscape || key == 3) Cancel(dialog);
            return true;
        }
        const ControlState c = *found;  // the procedure may change the control
        // Ctrl+C arrives as byte 3, since raw mode turns off its signal.
        if (key == kEscape || key == 3) return Cancel(dialog), true;
        if (key == '\t') return Move(dialog, 1), true;
        if (key == kBackTab) return Move(dialog, -1), true;
        if (key & kAlt) return Mnemonic(dialog, key & 0xFF), true;
        // Raw mode leaves Enter as a carriage return; a line feed is taken as well.
        if (key == '\r' || key == '\n') {
            if (c.kind == ControlKind::PushButton || c.kind == ControlKind::DefPushButton)
                UserClick(dialog, c.id);
            else
                PressDefault(dialog);
            return true;
        }
        // A key the focused control does not use falls out of this switch, where Up and Down move
        // the focus.
        switch (c.kind) {
            case ControlKind::ScrollBar:
                switch (key) {
                    case kLeft:
                        Scroll(dialog, SB_LINELEFT);
                        return true;
                    case kRight:
                        Scroll(dialog, SB_LINERIGHT);
                        return true;
                    case kPageUp:
                        Scroll(dialog, SB_PAGELEFT);
                        return true;
                    case kPageDown:
                        Scroll(dialog, SB_PAGERIGHT);
                        return true;
                    case kHome:
                        Scroll(dialog, SB_TOP);
                        return true;
                    case kEnd:
                        Scroll(dialog, SB_BOTTOM);
                        return true;
                    default:
                        break;
                }
                break;
            case ControlKind::ComboBox:
                if (key == kUp) return ComboStep(dialog, c, -1), true;
                if (key == kDown) return ComboStep(dialog, c, 1), true;
                EditKey(dialog, c, key);
                return true;
            case ControlKind::Edit:
                if (key != kUp && key != kDown) {
                    EditKey(dialog, c, key);
                    return true;
                }
                break;
            default:
                if (key == ' ') return UserClick(dialog, c.id), true;
                if (key == kLeft || key == kRight) return Move(dialog, key == kLeft ? -1 : 1), true;
                // On buttons and boxes a letter works as a shortcut without Alt; in text fields it
                // has to be typed instead.
                if (!TakesText(c) && key < 0x7F && Mnemonic(dialog, key)) return true;
                break;
        }
        if (key == kUp) Move(dialog, -1);
        if (key == kDown) Move(dialog, 1);
        return true;
    }

    // A message box drawn over the dialog; any of Enter, Space or Esc closes it.
    int16_t Show(uint16_t owner, const char* text, const char* caption, uint16_t flags) {
        Size();
        // The grid is kept when its height still fits, so the dialog stays visible behind the box.
        // It is empty when a box opens before the first draw.
        if (screen.size() != size_t(rows))
            screen.assign(size_t(rows), std::vector<Cell>(size_t(cols)));
        std::vector<std::string> lines;
        std::string t = text ? text : "";
        for (size_t at = 0;;) {
            size_t nl = t.find('\n', at);
            // "a\nb" gives two lines, and null or empty text gives one empty line.
            lines.push_back(t.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        // Two columns on each side hold the frame and a blank.
        int w = int(std::string(caption ? caption : "").size()) + 4;
        for (const std::string& l : lines) w = std::max(w, int(l.size()) + 4);
        w = std::min(w, cols);
        // The four extra rows are the two frame lines, a blank row and the button.
        int h = int(lines.size()) + 4;
        int r = std::max(0, (rows - h) / 2), c = std::max(0, (cols - w) / 2);
        // Blanks out the dialog beneath before the frame and text are drawn.
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j) Put(r + i, c + j, " ", kPlain);
        Frame({r, c, h, w}, caption ? caption : "", kBold);
        for (size_t i = 0; i < lines.size(); ++i)
            Text(r + 1 + int(i), c + 2, lines[i], kPlain, w - 4);
        Text(r + h - 2, c + (w - 6) / 2, "[ OK ]", kReverse);
        Flush();
        for (;;) {
            int key = ReadKey();
            // End of input also closes the box, otherwise the loop would spin forever.
            if (key == kEof || key == '\r' || key == '\n' || key == ' ' || key == kEscape) break;
        }
        return (flags & 0x0F) == MB_YESNO ? IDYES : IDOK;
    }

    static int16_t ShowBox(uint16_t owner, const char* text, const char* caption, uint16_t flags) {
        // Without an active terminal dialog the host's own message box answers.
        return active ? active->Show(owner, text, caption, flags)
                      : DefaultUser().message_box(owner, text, caption, flags);
    }
};

TerminalDialogUser::TerminalDialogUser(int in, int out) : impl_(std::make_unique<Impl>()) {
    impl_->in = in;
    impl_->out = out;
    if (!isatty(in) || tcgetattr(in, &g_saved_mode) != 0 || g_restore_fd >= 0) return;
    termios raw = g_saved_mode;
    // Input passes unchanged: Enter stays a carriage return and Ctrl+S and Ctrl+Q do not stop the
    // output.
    raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~tcflag_t(OPOST);
    raw.c_cflag |= CS8;
    // Keys are neither echoed nor held until Enter, and Ctrl+C comes in as a byte.
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN | ISIG);
    // read waits for one byte and has no timer of its own; ReadByte measures its short waits with
    // poll.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(in, TCSAFLUSH, &raw) != 0) return;
    // Set before the handlers are installed, so a signal arriving at once already finds a terminal
    // to restore.
    g_restore_fd = in;
    signal(SIGTERM, OnSignal);
    signal(SIGHUP, OnSignal);
    // Enters the alternate screen, hides the cursor and clears, leaving the user's earlier output
    // intact for the return.
    impl_->WriteAll("\x1b[?1049h\x1b[?25l\x1b[2J");
    impl_->boxes.message_box = Impl::ShowBox;
    HostTable t;
    t.user = &impl_->boxes;
    impl_->host = std::make_unique<HostOverride>(t);
    Impl::active = impl_.get();
    // Set last, when everything the destructor undoes is in place.
    ready_ = true;
}

TerminalDialogUser::~TerminalDialogUser() {
    if (!ready_) return;
    // Cleared first, so a message box asked for during the teardown no longer draws on this
    // screen.
    Impl::active = nullptr;
    impl_->host.reset();
    RestoreTerminal();
    // The handlers stay until the terminal is restored, so a signal during the teardown still
    // restores it.
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
}

bool TerminalDialogUser::Act(HWND dialog) {
    return impl_->Act(dialog);
}
