/*
 * Builds, checks and merges settings records, mostly by walking kSettingFields rather than naming
 * each member. InitSettings makes a complete default record, and MergeInputDevMode lays a caller's
 * values over a working one. Neither checks values, so ValidateSettings with repair has to run
 * afterwards to bring them within the table's rules. HasEngraveSettings decides whether a caller's
 * record can be read past its public part. CopyText and FieldLength handle names that may fill
 * their field without a NUL.
 */
#include "settings/settings_record.h"

#include <cstddef>
#include <cstring>

#include "host/user.h"
#include "settings/settings_fields.h"

// Sizes are in tenths of a millimetre: 297 x 210 mm is 2970 and 2100, and 11 in, or 279.4 mm, is
// 2794. The rows follow the Windows DMPAPER numbers, which start at 1, so A4, number 9, sits at
// index 8; inserting or sorting rows would break that match.
const PaperInfo PaperTable[kPaperCount] = {
    {"Letter 11 x 8 1/2in", 2794, 2159},
    {"Letter Small 11 x 8 1/2in", 2794, 2159},
    {"Tabloid 17 x 11 in", 4318, 2794},
    {"Ledger 11 x 17 in", 2794, 4318},
    {"Legal 14 x 8 1/2 in", 3556, 2159},
    {"Statement 8 1/2 x 5 1/2 in", 2159, 1397},
    {"Executive 10 1/2 x 7 1/4 in", 2667, 1841},
    {"A3 420 x 297 mm", 4200, 2970},
    {"A4 297 x 210 mm", 2970, 2100},
    {"A4 Small 297 x 210 mm", 2970, 2100},
    {"A5 148 x 210 mm", 2100, 1480},
    {"B4 354 x 250 mm", 3540, 2500},
    {"B5 257 x 182 mm", 2570, 1820},
    {"Folio 13 x 8 1/2 in", 3302, 2159},
    {"Quarto 275 x 215 mm", 2750, 2150},
    {"14 x 10 in", 3556, 2540},
    {"17 x 11 in", 4318, 2794},
    {"Note 11 x 8 1/2 in", 2794, 2159},
    {"Envelope #9 8 7/8 x 3 7/8 in", 2254, 984},
    {"Envelope #10 9 1/2 x 4 1/8 in", 2413, 1047},
    {"Envelope #11 10 3/8 x 4 1/2 in", 2635, 1143},
    {"Envelope #12 11 x 4 \xBE in", 2794, 1016},  // 0xBE is three quarters in ANSI
    {"Envelope #14 11 1/2 x 5 in", 2921, 1270},
    {"C size sheet 22 x 17 in", 5588, 4318},
    {"D size sheet", 8636, 5588},
    {"E size sheet", 11176, 8636},
    {"Envelope DL 220 x 110 mm", 2200, 1100},
    {"Envelope C5 229 x 162 mm", 2290, 1620},
    {"Envelope C3 458 x 324 mm", 4580, 3240},
    {"Envelope C4 324 x 229 mm", 3240, 2290},
    {"Envelope C6 162 x 114 mm", 1620, 1140},
    {"Envelope C65 229 x 114 mm", 2290, 1140},
    {"Envelope B4 353 x 250 mm", 3530, 2500},
    {"Envelope B5 250 x 176 mm", 2500, 1760},
    {"Envelope B6 125 x 176 mm", 1250, 1760},
    {"Envelope 230 x 110 mm", 2300, 1100},
    {"Envelope Monarch 7.5 x 3.875 in", 1905, 984},
    {"6 3/4 Envelope 6 1/2 x 3 5/8 in", 1651, 920},
    {"US Std Fanfold 11 x 14 7/8 in", 2794, 3778},
    {"German Std Fanfold 12 x 8 1/2 in", 3048, 2159},
    {"German Legal Fanfold 13 x 8 1/2 in", 3302, 2159},
};

bool IsResolutionCode(int16_t value) {
    for (int16_t code : ResolutionCode)
        if (value == code) return true;
    return false;
}

// Copies up to the first NUL or the limit, whichever comes first, so `src` need not be terminated.
// A null source gives an empty string. The two buffers must not overlap, because memcpy is used.
void CopyText(char* dst, size_t dst_size, const char* src, size_t max_chars) {
    if (!dst || dst_size == 0) return;
    // One byte is held back for the NUL: a 32-byte field takes at most 31 characters even if
    // `max_chars` is larger. The subtraction cannot wrap, since size 0 has already returned.
    size_t limit = max_chars < dst_size - 1 ? max_chars : dst_size - 1;
    size_t n = src ? FieldLength(src, limit) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// The bound is tested before the byte is read, so a field filled to its end is not read past it.
size_t FieldLength(const char* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n]) ++n;
    return n;
}

// The version and size values must all match, because together they show that the private part is
// present and laid out as here. InitSettings writes these same four values.
bool HasEngraveSettings(const DEVMODE& dm) {
    return dm.dmSpecVersion == kSpecVersion && dm.dmDriverVersion == DriverVersion &&
           dm.dmSize == kDevModePublicSize && dm.dmDriverExtra == kDevModeDriverExtra;
}

namespace {

// The private settings a foreign input resets, with the defaults InitSettings writes.
void SetEngraveDefaults(DEVMODE* dm) {
    // The row test keeps the public members, such as copies and paper size, as they are. The
    // preset name goes too, since the reset values no longer belong to it.
    for (const SettingField& f : kSettingFields)
        if (InEngraveSettings(f)) dm->*f.member = f.initial;
    dm->CurrentPreset[0] = '\0';
}

}  // namespace

// Answers 0 for anything that is not one of the five codes, a dpi number included.
int16_t NominalResolutionOf(int16_t code) {
    switch (code) {
        case kResolution1200:
            return 1200;
        case kResolution600:
            return 600;
        case kResolution400:
            return 400;
        case kResolution300:
            return 300;
        case kResolution150:
            return 150;
        default:
            return 0;
    }
}

// `device` must not point into `dm` itself, because the record is cleared before the name is
// copied.
void InitSettings(DEVMODE* dm, const char* device) {
    // Clearing first leaves PortName and CurrentPreset as empty strings and zeroes the members not
    // set below.
    std::memset(dm, 0, sizeof *dm);
    CopyText(dm->dmDeviceName, sizeof dm->dmDeviceName, device, kMaxDeviceName);
    dm->dmSpecVersion = kSpecVersion;
    dm->dmDriverVersion = DriverVersion;
    dm->dmSize = kDevModePublicSize;
    dm->dmDriverExtra = kDevModeDriverExtra;
    dm->dmFields = kDefaultFields;
    dm->dmDefaultSource = DMBIN_AUTO;
    dm->dmColor = 2;
    dm->dmDuplex = 1;
    dm->dmYResolution = 300;
    dm->dmTTOption = DMTT_BITMAP;
    // Sets the table's members, among them the piece size of 3810 by 6096 tenths of a millimetre,
    // which is 15 by 24 in.
    for (const SettingField& f : kSettingFields) dm->*f.member = f.initial;
}

// Answers 1 only when a value was replaced; with `repair` 0 it answers 0 even if checks failed.
// LoadSettings uses the answer to decide whether the profile must be rewritten.
int16_t ValidateSettings(DEVMODE* dm, const char* port, int16_t report, int16_t repair) {
    int16_t repaired = 0;
    // Runs the checks by number, not by table position, and stops at the first number no row
    // carries. The numbers must therefore stay without gaps: dropping 4 would also end the checks
    // from 5 to 10.
    for (int order = 1;; ++order) {
        const SettingField* field = nullptr;
        // If two rows shared a number, the later one would win and the other would go unchecked.
        // Rows with 0 are not reached, as counting starts at 1.
        for (const SettingField& f : kSettingFields)
            if (f.check_order == order) field = &f;
        if (!field) break;
        int16_t& value = dm->*field->member;
        if (PassesCheck(*field, value)) continue;
        // Each failing field with a message gets its own box, and the loop goes on afterwards.
        if (report && field->message) MessageBox(0, field->message, kMessageCaption, MB_OK);
        if (repair) {
            // The new value is not tested again, so a row's repair has to pass its own check:
            // JobType 5 becomes 2, the top of its range.
            value = field->repair;
            repaired = 1;
        }
    }
    return repaired;
}

// Public members are taken only where dmFields marks them, and nothing is checked here: 5 copies
// stay 5 until ValidateSettings repairs them to 1.
void MergeInputDevMode(DEVMODE* work, const DEVMODE* in) {
    if (!work || !in) return;
    const uint32_t fields = in->dmFields;
    if (fields & DM_COPIES) work->dmCopies = in->dmCopies;
    if (fields & DM_PRINTQUALITY) work->dmPrintQuality = in->dmPrintQuality;
    if (fields & DM_PAPERSIZE) {
        if (in->dmPaperSize == 0) {
            work->dmPaperLength = in->dmPaperLength;
            work->dmPaperWidth = in->dmPaperWidth;
        } else {
            work->dmPaperSize = in->dmPaperSize;
        }
    }
    // Must come before the private members are read, since a record from another driver may end
    // before them or hold other data there.
    if (!HasEngraveSettings(*in)) {
        SetEngraveDefaults(work);
        return;
    }
    // The private settings have no dmFields bits here, so a matching record replaces them all.
    for (const SettingField& f : kSettingFields)
        if (InEngraveSettings(f)) work->*f.member = in->*f.member;
    std::memcpy(work->CurrentPreset, in->CurrentPreset, sizeof work->CurrentPreset);
    // The caller's name may fill the field; the record handed back always ends inside it.
    work->CurrentPreset[kMaxPresetName] = '\0';
}
