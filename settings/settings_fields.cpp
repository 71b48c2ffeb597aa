/*
 * Holds one table row per profile setting, with the helpers that find a row, judge a value against
 * it and turn text into the stored value. Callers walk kSettingFields or look a row up by key or
 * record member, then reach the value through the row's member pointer. Check and offer are
 * separate rules: PassesCheck decides what ValidateSettings objects to, while IsOffered,
 * FormatOffered and ParseSettingValue follow the offer columns, which can be narrower. Nothing
 * here changes after start-up, so the calls may come in any order.
 */
#include "settings/settings_fields.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "settings/settings_record.h"

namespace {

// As offer bounds these two mean no limit beyond what the 16-bit member can hold; the piece sizes
// use only the upper one, with 1 as their lower bound.
constexpr int16_t kMin16 = INT16_MIN;
constexpr int16_t kMax16 = INT16_MAX;
using enum FieldCheck;
using enum FieldWrite;

}  // namespace

// In the order the profile reads the keys; the write order is the same less the read-only keys.
// PrintQuality's initial 300 is no code on purpose: the silent repair after every build makes it
// 149, the "150" setting.
const SettingField kSettingFields[kSettingFieldCount] = {
    {"Orientation", &DEVMODE::dmOrientation, "dmOrientation", DMORIENT_LANDSCAPE,
     DMORIENT_LANDSCAPE, kNever, kNone, 0, 0, 0, nullptr, 0, FieldOffer::kRange, 1, 2, "",
     "1 portrait, 2 landscape"},
    {"PaperType", &DEVMODE::dmPaperSize, "dmPaperSize", 0, 0, kAlways, kRange, 0, 0, 0,
     "Error: paper size, must be 0", 1, FieldOffer::kRange, 0, 0, "",
     "paper number, 0 for the piece PieceWidth by PieceLength"},
    {"PieceLength", &DEVMODE::dmPaperLength, "dmPaperLength", 3810, 0, kWhenFreeSize, kNone, 0, 0,
     0, nullptr, 0, FieldOffer::kRange, 1, kMax16, "0.1 mm",
     "piece length (the dialog's Vertical)"},
    {"PieceWidth", &DEVMODE::dmPaperWidth, "dmPaperWidth", 6096, 0, kWhenFreeSize, kNone, 0, 0, 0,
     nullptr, 0, FieldOffer::kRange, 1, kMax16, "0.1 mm", "piece width (the dialog's Horizontal)"},
    {"Scale", &DEVMODE::dmScale, "dmScale", 100, 100, kAlways, kRange, 100, 100, 100,
     "Error: scale, must be 100", 2, FieldOffer::kRange, 100, 100, "%", "scale, only 100"},
    {"Copies", &DEVMODE::dmCopies, "dmCopies", 1, 1, kAlways, kRange, 1, 1, 1,
     "Error: number of copies, must be 1", 3, FieldOffer::kRange, 1, 1, "", "copies, only 1"},
    {"PrintQuality", &DEVMODE::dmPrintQuality, "dmPrintQuality", 300, 300, kAlways, kResolution, 0,
     0, kResolution150, "Error: print quality, must be 1200, 600, 400, 300 or 150", 4,
     FieldOffer::kResolution, 0, 0, "dpi", "resolution"},
    {"RasterPower", &DEVMODE::RasterPower, "RasterPower", 50, 50, kAlways, kRange, 0, 100, 50,
     nullptr, 5, FieldOffer::kRange, 0, 100, "%", "laser power for engraving"},
    {"RasterSpeed", &DEVMODE::RasterSpeed, "RasterSpeed", 50, 50, kAlways, kRange, 1, 100, 50,
     nullptr, 6, FieldOffer::kRange, 1, 100, "%", "head speed for engraving"},
    {"VectorPower", &DEVMODE::VectorPower, "VectorPower", 50, 50, kAlways, kRange, 0, 100, 50,
     nullptr, 7, FieldOffer::kRange, 0, 100, "%", "laser power for cutting"},
    {"VectorSpeed", &DEVMODE::VectorSpeed, "VectorSpeed", 50, 50, kAlways, kRange, 1, 100, 50,
     nullptr, 8, FieldOffer::kRange, 1, 100, "%", "head speed for cutting"},
    {"JobType", &DEVMODE::JobType, "JobType", 2, 2, kAlways, kRange, 0, 2, 2,
     "Error: job type, must be 0, 1 or 2", 10, FieldOffer::kRange, 0, 2, "",
     "0 engrave only, 1 cut only, 2 both"},
    {"Stamp.Mode", &DEVMODE::StampMode, "StampMode", 0, 0, kAlways, kNone, 0, 0, 0, nullptr, 0,
     FieldOffer::kRange, kMin16, kMax16, "", "stamp mode, kept but used by nothing"},
    {"Stamp.Bits", &DEVMODE::StampBits, "StampBits", 1, 1, kAlways, kNone, 0, 0, 0, nullptr, 0,
     FieldOffer::kRange, 0, 6, "pixels", "widening kept at power 0 around drawn shapes"},
    {"Stamp.Edges", &DEVMODE::StampEdges, "StampEdges", 2, 2, kAlways, kNone, 0, 0, 0, nullptr, 0,
     FieldOffer::kRange, kMin16, kMax16, "", "stamp edges, kept but used by nothing"},
    {"Stamp.Shoulders", &DEVMODE::StampShoulders, "StampShoulders", 25, 25, kAlways, kNone, 0, 0, 0,
     nullptr, 0, FieldOffer::kRange, 1, 50, "mils", "width of the sloped shoulder around shapes"},
    {"AutoFocus", &DEVMODE::AutoFocus, "AutoFocus", 1, 1, kAlways, kNone, 0, 0, 0, nullptr, 0,
     FieldOffer::kRange, 0, 1, "", "1 focuses automatically"},
    {"Compression", &DEVMODE::Compression, "Compression", 7, 7, kNever, kNone, 0, 0, 0, nullptr, 0,
     FieldOffer::kRange, kMin16, kMax16, "", "7 raw raster rows, other values run-encoded"},
    {"VectorRate", &DEVMODE::VectorRate, "VectorRate", 50, 50, kAlways, kRange, 1, 100, 50, nullptr,
     9, FieldOffer::kRange, 1, 100, "%", "vector rate, used when AutoRate is 0"},
    {"AutoRate", &DEVMODE::AutoRate, "AutoRate", 0, 0, kAlways, kNone, 0, 0, 0, nullptr, 0,
     FieldOffer::kRange, 0, 1, "", "1 lets the engraver choose the vector rate"},
};

// The result points into the static table, so it stays valid and is not the caller's to free. A
// null key is turned away first because strcasecmp may not be given one.
const SettingField* FindSettingField(const char* key) {
    if (!key) return nullptr;
    for (const SettingField& f : kSettingFields)
        if (!strcasecmp(f.key, key)) return &f;
    return nullptr;
}

// Compares member pointers, not values, so it needs no record. Members without a row, such as
// dmYResolution, give null.
const SettingField* FindSettingField(int16_t DEVMODE::*member) {
    for (const SettingField& f : kSettingFields)
        if (f.member == member) return &f;
    return nullptr;
}

// offsetof needs a member named at compile time, while the row holds a member pointer known only
// at run time; the offset is therefore measured as the distance between two addresses in a real
// record.
size_t FieldOffset(const SettingField& field) {
    // Only the addresses inside the probe matter, never its contents, so one constant copy serves
    // each call.
    static const DEVMODE probe{};
    return size_t(reinterpret_cast<const char*>(&(probe.*field.member)) -
                  reinterpret_cast<const char*>(&probe));
}

// Relies on the record's layout: the public part fills the first kDevModePublicSize bytes and the
// private settings follow. A member moved across that boundary changes what MergeInputDevMode
// copies or resets.
bool InEngraveSettings(const SettingField& field) {
    return FieldOffset(field) >= kDevModePublicSize;
}

// Takes the stored value, not the dialog's wording. RasterSpeed 0 fails its range 1 to 100, while
// RasterPower 0 passes because its range starts at 0.
bool PassesCheck(const SettingField& field, int16_t value) {
    switch (field.check) {
        case FieldCheck::kNone:
            return true;
        case FieldCheck::kRange:
            return value >= field.check_min && value <= field.check_max;
        case FieldCheck::kResolution:
            // Compares codes, not dpi: 149 passes as the 150 dpi setting, but 300 fails.
            return IsResolutionCode(value);
    }
    return true;
}

// Can refuse a value that PassesCheck accepts: Stamp.Bits has no check, so a 9 from the profile is
// kept, yet only 0 to 6 is offered.
bool IsOffered(const SettingField& field, int16_t value) {
    if (field.offer == FieldOffer::kResolution) return IsResolutionCode(value);
    return value >= field.offer_min && value <= field.offer_max;
}

// Text longer than the buffer is cut by snprintf, which still writes the NUL. On a null or empty
// buffer nothing is written and the answer is false.
bool FormatOffered(const SettingField& field, char* out, size_t size) {
    if (!out || size == 0) return false;
    if (field.offer == FieldOffer::kResolution) {
        std::snprintf(out, size, "150, 300, 400, 600 or 1200");
        return false;
    }
    // Held as int so that hi - lo cannot overflow: the full 16-bit range gives 65535. Copies (1,
    // 1) prints "1", AutoRate (0, 1) prints "0 or 1", and JobType (0, 2) prints "0 to 2", the one
    // form that answers true.
    const int lo = field.offer_min, hi = field.offer_max;
    if (lo == hi) {
        std::snprintf(out, size, "%d", lo);
    } else if (hi - lo == 1) {
        std::snprintf(out, size, "%d or %d", lo, hi);
    } else {
        std::snprintf(out, size, "%d to %d", lo, hi);
        return true;
    }
    return false;
}

// On failure `*value` keeps what it held, so a caller may pass the live member directly.
bool ParseSettingValue(const SettingField& field, const char* text, int16_t* value) {
    if (!text || !value) return false;
    // strtol sets errno on overflow but does not clear it on success, so an earlier error would
    // otherwise make good text fail.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // Refuses numbers too big for long, text without digits, and anything left after the number,
    // so "50%" and "50 " both fail. Leading blanks and a sign are accepted by strtol.
    if (errno || end == text || *end) return false;
    if (field.offer == FieldOffer::kResolution) {
        // As the dialog names them, or as the record stores them.
        for (int16_t code : ResolutionCode) {
            // Either spelling ends up as the code: "150" matches by its nominal resolution and
            // "149" by the code itself, and both store 149.
            if (v == code || v == NominalResolutionOf(code)) {
                *value = code;
                return true;
            }
        }
        return false;
    }
    // The range is tested while the number is still a long. Narrowed first, 65586 would wrap to 50
    // and pass as a valid power.
    if (v < field.offer_min || v > field.offer_max) return false;
    *value = int16_t(v);
    return true;
}
