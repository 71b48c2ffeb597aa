/*
 * Runs the setup dialog on a private copy of the caller's settings record. DIALOGFN copies the
 * record into g_work at WM_INITDIALOG, commands and scroll messages then edit that copy, and OK
 * alone writes it back. ShowSettings and CollectSettings are the two directions between a record
 * and the controls, and both must be given the same unit flag. g_param is set only while a dialog
 * is running, and messages that arrive without it are left unhandled.
 */
#include "ui/setup_dialog.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "host/profile.h"
#include "host/system.h"
#include "host/user.h"
#include "settings/presets.h"
#include "settings/profile_settings.h"
#include "settings/settings_fields.h"
#include "settings/settings_record.h"
#include "ui/about.h"
#include "ui/vordial.h"

namespace {

constexpr const char* kBadPresetName =
    "Error: preset name, must be at most 189 characters without a comma or ]";
// The limit is spelled out in the message text, so a changed kPresetNameLimit must stop the build
// until the text is changed too.
static_assert(kPresetNameLimit == 189);

// Ties one scroll bar to the DEVMODE field it edits, through a pointer to member, so ShowBar and
// OnScroll serve every bar with the same code.
struct ScrollBarInfo {
    int16_t id;
    int16_t DEVMODE::*field;
    int16_t range_min, range_max;  // the bar's scroll range; its steps stop at the offered values
    int16_t page;
    int16_t label;
    const char* format;
};

// The steps stop at the values the settings table offers. The shoulder bar's range starts at 1, so
// it could never hold a width of 0 that stepping reached: the table offers 1 to 50, and what the
// label shows is what OK stores.
const ScrollBarInfo kBars[] = {
    {IDC_RASTER_SPEED, &DEVMODE::RasterSpeed, 0, 100, 10, IDC_RASTER_SPEED_LABEL, "%d%%"},
    {IDC_RASTER_POWER, &DEVMODE::RasterPower, 0, 100, 10, IDC_RASTER_POWER_LABEL, "%d%%"},
    {IDC_VECTOR_SPEED, &DEVMODE::VectorSpeed, 0, 100, 10, IDC_VECTOR_SPEED_LABEL, "%d%%"},
    {IDC_VECTOR_POWER, &DEVMODE::VectorPower, 0, 100, 10, IDC_VECTOR_POWER_LABEL, "%d%%"},
    {IDC_RATE, &DEVMODE::VectorRate, 0, 100, 10, IDC_RATE_LABEL, "%d"},
    {IDC_SHOULDERS, &DEVMODE::StampShoulders, 1, 50, 5, IDC_SHOULDER_LABEL, "%d"},
    {IDC_WIDENING, &DEVMODE::StampBits, 0, 6, 2, IDC_WIDENING_LABEL, "%d"},
};

// Null for an id without a row in kBars. OnScroll checks for that, but ShowSettings dereferences
// the result directly, so each bar it lists needs a row.
const ScrollBarInfo* FindBar(int16_t id) {
    for (const ScrollBarInfo& b : kBars)
        if (b.id == id) return &b;
    return nullptr;
}

// Module-wide dialog state: one setup dialog at a time.
SetupDialogParam* g_param = nullptr;
// Holds the edits until OK; saving and selecting a preset work on it as well.
DEVMODE g_work;
// Shared scratch text: SetLabel, ReadLength, ItemText and others overwrite it, so its content must
// be used or copied before calling them.
char g_text[256];

void SetLabel(HWND dialog, const ScrollBarInfo& bar, int16_t value) {
    wsprintf(g_text, bar.format, value);
    SetDlgItemText(dialog, bar.label, g_text);
}

void ShowBar(HWND dialog, const ScrollBarInfo& bar, const DEVMODE* dm) {
    HWND h = GetDlgItem(dialog, bar.id);
    // The range goes first, because a position is clipped to the range in force. Only the second
    // call redraws.
    SetScrollRange(h, SB_CTL, bar.range_min, bar.range_max, 0);
    SetScrollPos(h, SB_CTL, dm->*bar.field, 1);
    SetLabel(dialog, bar, dm->*bar.field);
}

// Turns the symbolic DMRES_ qualities into resolutions and passes other values through;
// ShowSettings checks the 150 button for a value that matches no other button.
int16_t EffectiveQuality(int16_t quality) {
    switch (quality) {
        case DMRES_DRAFT:
        case DMRES_LOW:
            return kResolution150;
        case DMRES_MEDIUM:
            return kResolution400;
        case DMRES_HIGH:
            return kResolution1200;
        default:
            return quality;
    }
}

// A decimal number with optional sign, fraction and exponent; text that is no number gives 0.
// The digits are converted in one correctly rounded step, as the host's conversion does: summing
// them digit by digit drifts, and a length such as 0.035 cm would then lose its half to rounding.
double ParseNumber(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    double sign = 1;
    // The sign is taken off by hand because from_chars does not accept a leading '+'.
    if (*s == '+' || *s == '-') sign = *s++ == '-' ? -1 : 1;
    const char* start = s;
    bool digits = false;
    while (*s >= '0' && *s <= '9') ++s, digits = true;
    if (*s == '.') {
        ++s;
        while (*s >= '0' && *s <= '9') ++s, digits = true;
    }
    if (!digits) return 0;
    // Remembers a negative exponent, since from_chars reports overflow and underflow with the same
    // error and leaves value unchanged.
    bool tiny = false;
    if (*s == 'e' || *s == 'E') {
        const char* e = s + 1;
        if (*e == '+' || *e == '-') tiny = *e++ == '-';
        // An 'e' belongs to the number only if a digit follows, after an optional sign: "2e+" is
        // read as 2, with the end left before the 'e'.
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9') ++e;
            s = e;
        } else {
            tiny = false;
        }
    }
    double value = 0;
    // Out of range: a negative exponent has underflowed; anything else is too large to matter.
    if (std::from_chars(start, s, value).ec == std::errc::result_out_of_range)
        value = tiny ? 0 : 1e300;
    return sign * value;
}

// Adds 0.5 and truncates, as the host's conversion does, kept inside 16 bits.
int16_t RoundLength(double v) {
    v += 0.5;
    // Converting a double that does not fit to int16_t is undefined, so the limits come before the
    // cast: the 1e300 that ParseNumber gives for huge input ends as 32767. The negated test also
    // catches NaN.
    if (!(v > -32768.0)) return -32768;
    if (v >= 32768.0) return 32767;
    return int16_t(v);
}

// Gives tenths of a millimetre from inches or centimetres: "2.5" inches is 2.5 * 254 = 635, and so
// is "6.35" cm. Overwrites g_text.
int16_t ReadLength(HWND dialog, int16_t id, int16_t imperial) {
    GetDlgItemText(dialog, id, g_text, int16_t(sizeof g_text));
    return RoundLength(ParseNumber(g_text) * (imperial ? 254 : 100));
}

// Text of combo box item `index` into g_text, cut to 255 characters; false when there is none.
bool ItemText(HWND dialog, LRESULT index) {
    g_text[0] = 0;
    // CB_GETLBTEXT takes no buffer size, so the length is asked first and an item that would not
    // fit with its NUL is refused.
    const LRESULT n = SendDlgItemMessage(dialog, IDC_PRESETS, CB_GETLBTEXTLEN, WPARAM(index), 0);
    if (n < 0) return false;
    char item[kPresetListSize];
    if (size_t(n) >= sizeof item) return false;
    SendDlgItemMessage(dialog, IDC_PRESETS, CB_GETLBTEXT, WPARAM(index),
                       reinterpret_cast<LPARAM>(item));
    CopyText(g_text, sizeof g_text, item, sizeof g_text - 1);
    return true;
}

// Blanks around a name are lost by the profile, and a comma or ']' cannot be stored in the list or
// in a section name: the name typed is trimmed, and refused when it still could not be kept.
bool CleanPresetName(char* name) {
    size_t n = std::strlen(name);
    while (n && (name[n - 1] == ' ' || name[n - 1] == '\t')) name[--n] = 0;
    size_t lead = 0;
    while (name[lead] == ' ' || name[lead] == '\t') ++lead;
    // Moves the NUL along with the text. For "  Fine " the trailing blank is cut first, giving n =
    // 6, then lead = 2 and 5 bytes move, leaving "Fine" with n = 4. A name of blanks only becomes
    // empty and is accepted here.
    std::memmove(name, name + lead, n - lead + 1);
    n -= lead;
    if (n > kPresetNameLimit) return false;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and count as control
        // characters.
        unsigned char c = (unsigned char)name[i];
        if (c == ',' || c == ']' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Length of the list the combo box would store, counting `extra` as one more name.
size_t ListLength(HWND dialog, size_t extra) {
    size_t total = extra;
    size_t names = extra ? 1 : 0;
    const LRESULT count = SendDlgItemMessage(dialog, IDC_PRESETS, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT n = SendDlgItemMessage(dialog, IDC_PRESETS, CB_GETLBTEXTLEN, WPARAM(i), 0);
        if (n > 0) total += size_t(n), ++names;
    }
    // Adds one separator between neighbouring names: items of 3 and 5 characters with an extra of
    // 4 make 12 + 3 - 1 = 14. Empty items and failed length queries are not counted.
    return names ? total + names - 1 : 0;
}

// Collects the controls into g_work, checks the typed name, and writes the settings under it. When
// the name is refused nothing is written, though g_work keeps the collected values.
void OnSave(HWND dialog) {
    CollectSettings(dialog, &g_work, g_param->Imperial);
    // Read after CollectSettings, which uses g_text for the length fields and would overwrite the
    // name.
    GetDlgItemText(dialog, IDC_PRESETS, g_text, int16_t(sizeof g_text));
    if (!g_text[0]) return;
    if (!CleanPresetName(g_text)) {
        MessageBox(dialog, kBadPresetName, kMessageCaption, MB_OK);
        return;
    }
    // Trimming can leave nothing of a name that was only blanks.
    if (!g_text[0]) return;
    const bool listed = SendDlgItemMessage(dialog, IDC_PRESETS, CB_FINDSTRINGEXACT, WPARAM(-1),
                                           reinterpret_cast<LPARAM>(g_text)) != CB_ERR;
    // Only a new name lengthens the list; one already listed is saved again without this check.
    // The - 1 leaves room for the NUL.
    if (!listed && ListLength(dialog, std::strlen(g_text)) > kPresetListSize - 1) {
        MessageBox(dialog, kTooManyPresets, kMessageCaption, MB_OK);
        return;
    }
    // Set before the write, so the record handed over carries the new name.
    CopyText(g_work.CurrentPreset, sizeof g_work.CurrentPreset, g_text, kMaxPresetName);
    if (!listed)
        SendDlgItemMessage(dialog, IDC_PRESETS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(g_text));
    WriteProfileSettings(&g_work, g_work.PortName);
}

// Works on the text in the edit field, not on the selected item. DeletePreset is called even when
// the combo box does not list the name.
void OnDelete(HWND dialog) {
    GetDlgItemText(dialog, IDC_PRESETS, g_text, int16_t(sizeof g_text));
    if (!g_text[0]) return;
    const LRESULT at = SendDlgItemMessage(dialog, IDC_PRESETS, CB_FINDSTRINGEXACT, WPARAM(-1),
                                          reinterpret_cast<LPARAM>(g_text));
    if (at != CB_ERR) SendDlgItemMessage(dialog, IDC_PRESETS, CB_DELETESTRING, WPARAM(at), 0);
    DeletePreset(g_work.dmDeviceName, g_work.PortName, g_text);
    SetDlgItemText(dialog, IDC_PRESETS, "");
}

void OnSelect(HWND dialog) {
    // Asks for the selected item because the edit field still holds the previous text while
    // CBN_SELCHANGE is being handled.
    const LRESULT at = SendDlgItemMessage(dialog, IDC_PRESETS, CB_GETCURSEL, 0, 0);
    if (at == CB_ERR || !ItemText(dialog, at)) return;
    CopyText(g_work.CurrentPreset, sizeof g_work.CurrentPreset, g_text, kMaxPresetName);
    ReadProfileSettings(&g_work, g_work.PortName, false);
    // Values read from the profile are validated before the controls show them.
    ValidateSettings(&g_work, g_work.PortName, 1, 1);
    ShowSettings(dialog, &g_work, g_param->Imperial);
}

// Returns 1 for the commands it handles and 0 for the rest. Both ways of closing clear g_param, so
// that later messages are ignored.
int16_t OnCommand(HWND dialog, WPARAM id, LPARAM lparam) {
    switch (int16_t(id)) {
        case IDC_OK:
            SavePresetList(dialog, IDC_PRESETS, g_work.dmDeviceName, g_work.PortName);
            CollectSettings(dialog, &g_work, g_param->Imperial);
            // The caller's record changes only here, after the controls have been collected;
            // Cancel leaves it as it was.
            std::memcpy(g_param->record, &g_work, sizeof g_work);
            g_param = nullptr;
            EndDialog(dialog, IDOK);
            return 1;
        case IDC_CANCEL:
            EndDialog(dialog, IDCANCEL);
            g_param = nullptr;
            return 1;
        case IDC_PRESETS:
            if (HighWord(lparam) == CBN_SELCHANGE) OnSelect(dialog);
            return 1;
        case IDC_ABOUT:
            ShowAbout(dialog);
            return 1;
        case IDC_DELETE:
            OnDelete(dialog);
            return 1;
        case IDC_SAVE:
            OnSave(dialog);
            return 1;
        case IDC_AUTO_RATE:
            // Copied at once because ShowRate decides from the record, not from the check box.
            // VectorRate needs no such step, as OnScroll keeps it current.
            g_work.AutoRate = IsDlgButtonChecked(dialog, IDC_AUTO_RATE) ? 1 : 0;
            ShowRate(dialog, &g_work);
            return 1;
        default:
            return 0;
    }
}

// The scroll code comes in wparam, the thumb position in the low word of lparam and the bar's
// handle in the high word. The new value goes to g_work, the bar and the label together, so the
// three agree.
int16_t OnScroll(HWND dialog, WPARAM code, LPARAM lparam) {
    const ScrollBarInfo* bar = FindBar(GetDlgCtrlID(HighWord(lparam)));
    if (!bar) return 0;
    int v = g_work.*bar->field;
    // The result is used unchecked: each field named in kBars must have an entry in the settings
    // table.
    const SettingField* field = FindSettingField(bar->field);
    const int lo = field->offer_min, hi = field->offer_max;
    switch (code) {
        case SB_LINELEFT:
            if (v > lo) --v;
            break;
        case SB_LINERIGHT:
            if (v < hi) ++v;
            break;
        case SB_PAGELEFT:
            // Near an end, a page step shrinks to a single step. With a page of 10, 15 goes to 5
            // but 10 goes to 9; to the right with hi at 100, 85 goes to 95 but 90 goes to 91.
            if (v > bar->page)
                v -= bar->page;
            else if (v > lo)
                --v;
            break;
        case SB_PAGERIGHT:
            if (v + bar->page < hi)
                v += bar->page;
            else if (v < hi)
                ++v;
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            v = int16_t(LowWord(lparam));
            break;
        case SB_TOP:
            v = lo;
            break;
        case SB_BOTTOM:
            v = hi;
            break;
        // Other codes, such as the end of scrolling, keep the value but still pass through the
        // limits and the redraw below.
        default:
            break;
    }
    // Limits the thumb position, which follows the bar's range rather than the offered values, and
    // a field that was already outside them.
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    g_work.*bar->field = int16_t(v);
    SetScrollPos(GetDlgItem(dialog, bar->id), SB_CTL, int16_t(v), 1);
    SetLabel(dialog, *bar, int16_t(v));
    return 1;
}

}  // namespace

// Takes tenths of a millimetre and writes inches or centimetres with two decimals: 3810 becomes
// "38.10", or 3810 * 0.3937 = 1500 and so "15.00" when imperial.
void FormatLength(int16_t length, int16_t imperial, char* out) {
    int16_t hundredths = imperial ? RoundLength(length * 0.39370078740157477) : length;
    int n = wsprintf(out, "%d.", hundredths / 100);
    // n is the length written so far, so the decimals start over the first part's NUL; %02d keeps
    // the zero in "15.05".
    wsprintf(out + n, "%02d", hundredths % 100);
}

// While the rate is automatic its label reads AUTO and the bar with its labels is disabled; the
// record's VectorRate is not changed.
void ShowRate(HWND dialog, const DEVMODE* dm) {
    const bool automatic = dm->AutoRate != 0;
    if (automatic) {
        SetDlgItemText(dialog, IDC_RATE_LABEL, "AUTO");
    } else {
        wsprintf(g_text, "%d", dm->VectorRate);
        SetDlgItemText(dialog, IDC_RATE_LABEL, g_text);
    }
    for (int16_t id : {IDC_RATE_LABEL, IDC_RATE, IDC_RATE_MIN, IDC_RATE_MAX})
        EnableWindow(GetDlgItem(dialog, id), automatic ? 0 : 1);
}

// Fills the controls from the record. It also writes to the record: a zero paper length or width
// is replaced by a default, 15.00 by 24.00 inches.
void ShowSettings(HWND dialog, DEVMODE* dm, int16_t imperial) {
    // CheckDlgButton changes only the button named, so all five are cleared before one is checked.
    for (int16_t id : {IDC_RES_1200, IDC_RES_600, IDC_RES_300, IDC_RES_400, IDC_RES_150})
        CheckDlgButton(dialog, id, 0);
    switch (EffectiveQuality(dm->dmPrintQuality)) {
        case kResolution1200:
            CheckDlgButton(dialog, IDC_RES_1200, 1);
            break;
        case kResolution600:
            CheckDlgButton(dialog, IDC_RES_600, 1);
            break;
        case kResolution300:
            CheckDlgButton(dialog, IDC_RES_300, 1);
            break;
        case kResolution400:
            CheckDlgButton(dialog, IDC_RES_400, 1);
            break;
        default:
            CheckDlgButton(dialog, IDC_RES_150, 1);
            break;
    }
    if (dm->dmPaperLength == 0) dm->dmPaperLength = 3810;
    FormatLength(dm->dmPaperLength, imperial, g_text);
    SetDlgItemText(dialog, IDC_LENGTH, g_text);
    if (dm->dmPaperWidth == 0) dm->dmPaperWidth = 6096;
    FormatLength(dm->dmPaperWidth, imperial, g_text);
    SetDlgItemText(dialog, IDC_WIDTH, g_text);
    for (int16_t id : {IDC_RASTER_SPEED, IDC_RASTER_POWER, IDC_VECTOR_SPEED, IDC_VECTOR_POWER,
                       IDC_SHOULDERS, IDC_WIDENING})
        ShowBar(dialog, *FindBar(id), dm);
    // Enables every id from IDC_SHOULDER_MIN to IDC_SHOULDERS, so it depends on how those controls
    // are numbered.
    for (int16_t id = IDC_SHOULDER_MIN; id <= IDC_SHOULDERS; ++id)
        EnableWindow(GetDlgItem(dialog, id), 1);
    char name[sizeof dm->CurrentPreset];
    CopyText(name, sizeof name, dm->CurrentPreset, kMaxPresetName);
    // The -1 starts the search at the first item; if nothing matches, the selection stays as it
    // is.
    SendDlgItemMessage(dialog, IDC_PRESETS, CB_SELECTSTRING, WPARAM(-1),
                       reinterpret_cast<LPARAM>(name));
    ShowBar(dialog, *FindBar(IDC_RATE), dm);
    // Has to follow ShowBar, which writes the number into the label that must read AUTO when the
    // rate is automatic.
    ShowRate(dialog, dm);
    EnableWindow(GetDlgItem(dialog, IDC_AUTO_RATE), 1);
    CheckDlgButton(dialog, IDC_AUTO_RATE, dm->AutoRate ? 1 : 0);
    CheckDlgButton(dialog, IDC_AUTO_FOCUS, dm->AutoFocus ? 1 : 0);
}

// Reads the controls back into the record. JobType, StampMode and dmPaperSize get fixed values
// whatever the record held before. An empty length field is stored as 0, which ShowSettings
// replaces with its default the next time.
void CollectSettings(HWND dialog, DEVMODE* dm, int16_t imperial) {
    if (IsDlgButtonChecked(dialog, IDC_RES_1200))
        dm->dmPrintQuality = kResolution1200;
    else if (IsDlgButtonChecked(dialog, IDC_RES_600))
        dm->dmPrintQuality = kResolution600;
    else if (IsDlgButtonChecked(dialog, IDC_RES_400))
        dm->dmPrintQuality = kResolution400;
    else if (IsDlgButtonChecked(dialog, IDC_RES_300))
        dm->dmPrintQuality = kResolution300;
    else
        dm->dmPrintQuality = kResolution150;
    dm->JobType = 2;
    dm->dmPaperLength = ReadLength(dialog, IDC_LENGTH, imperial);
    dm->dmPaperWidth = ReadLength(dialog, IDC_WIDTH, imperial);
    // Zero means that the length and width above give the paper size.
    dm->dmPaperSize = 0;
    dm->RasterSpeed = GetScrollPos(GetDlgItem(dialog, IDC_RASTER_SPEED), SB_CTL);
    dm->RasterPower = GetScrollPos(GetDlgItem(dialog, IDC_RASTER_POWER), SB_CTL);
    dm->VectorSpeed = GetScrollPos(GetDlgItem(dialog, IDC_VECTOR_SPEED), SB_CTL);
    dm->VectorPower = GetScrollPos(GetDlgItem(dialog, IDC_VECTOR_POWER), SB_CTL);
    dm->StampMode = 1;
    dm->StampShoulders = GetScrollPos(GetDlgItem(dialog, IDC_SHOULDERS), SB_CTL);
    dm->StampBits = GetScrollPos(GetDlgItem(dialog, IDC_WIDENING), SB_CTL);
    // Collected even when AutoRate is on, so the manual rate is kept for when it is switched off.
    dm->VectorRate = GetScrollPos(GetDlgItem(dialog, IDC_RATE), SB_CTL);
    dm->AutoFocus = IsDlgButtonChecked(dialog, IDC_AUTO_FOCUS) ? 1 : 0;
    dm->AutoRate = IsDlgButtonChecked(dialog, IDC_AUTO_RATE) ? 1 : 0;
}

int16_t DIALOGFN(uint16_t dialog, uint16_t message, uint16_t wparam, intptr_t lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            g_param = reinterpret_cast<SetupDialogParam*>(lparam);
            // Without a record there is nothing to edit: the dialog ends with -1, and the cleared
            // g_param keeps later messages out.
            if (!g_param || !g_param->record) {
                g_param = nullptr;
                EndDialog(dialog, -1);
                return 1;
            }
            std::memcpy(&g_work, g_param->record, sizeof g_work);
            // The record came from outside: its texts may lack their NULs.
            g_work.dmDeviceName[sizeof g_work.dmDeviceName - 1] = 0;
            g_work.CurrentPreset[sizeof g_work.CurrentPreset - 1] = 0;
            g_work.PortName[sizeof g_work.PortName - 1] = 0;
            // A missing entry counts as 1, which selects inches. The flag stays in g_param for
            // every later show and collect.
            g_param->Imperial = GetProfileInt(kSectionIntl, kKeyMeasure, 1) == 1 ? 1 : 0;
            SendDlgItemMessage(dialog, IDC_PRESETS, CB_LIMITTEXT, WPARAM(kPresetNameLimit), 0);
            // The list must be filled before ShowSettings, which selects the current preset in it.
            FillPresetList(dialog, IDC_PRESETS, g_work.dmDeviceName, g_work.PortName);
            ShowSettings(dialog, &g_work, g_param->Imperial);
            return 1;
        }
        case WM_COMMAND:
            if (!g_param) return 0;
            return OnCommand(dialog, wparam, lparam);
        case WM_HSCROLL:
            if (!g_param) return 0;
            return OnScroll(dialog, wparam, lparam);
        default:
            return 0;
    }
}
