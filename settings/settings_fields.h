// The one table of the settings the profile stores: each field's key, record member, default,
// check and repair, the values the dialog and the command offer, its unit and a line of help.
// Validation, the profile's reading and writing, `--set`, `stampqrx settings`, the setup dialog's
// limits and the printer server's options all read it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "settings/devmode.h"

// How ValidateSettings judges a field.
enum class FieldCheck : uint8_t {
    kNone,        // any value passes
    kRange,       // check_min..check_max, both included, as signed 16-bit values
    kResolution,  // one of the five resolution codes
};

// How the dialog and the command take a value.
enum class FieldOffer : uint8_t {
    kRange,       // a whole number offer_min..offer_max
    kResolution,  // 150, 300, 400, 600 or 1200 (or the stored codes 149 ... 1194)
};

// When WriteProfileSettings writes the key.
enum class FieldWrite : uint8_t {
    kAlways,
    kNever,         // read only: a value typed in by hand is honoured
    kWhenFreeSize,  // only with dmPaperSize 0 (the piece size)
};

struct SettingField {
    const char* key;           // profile key, also the name `--set` takes
    int16_t DEVMODE::*member;  // where the record keeps it
    const char* member_name;   // the record's field name
    int16_t initial;           // what InitSettings writes
    int16_t missing;           // what a missing profile key reads as
    FieldWrite write;
    // ValidateSettings: the checks run in `check_order` (1 first; 0 for unchecked fields).
    FieldCheck check;
    int16_t check_min, check_max;
    int16_t repair;       // the value a bad one is repaired to
    const char* message;  // reported when asked for; null for a silent repair
    int check_order;
    // What the dialog and the command offer; a value outside is refused (the command) or never
    // reached (the dialog's steps).
    FieldOffer offer;
    int16_t offer_min, offer_max;
    const char* unit;  // empty when the value has none
    const char* help;
};

constexpr size_t kSettingFieldCount = 20;
extern const SettingField kSettingFields[kSettingFieldCount];

// The field stored under `key` (compared without regard to case), or null.
const SettingField* FindSettingField(const char* key);
// The field of a record member, or null.
const SettingField* FindSettingField(int16_t DEVMODE::*member);

// Where the record keeps the field, from its start.
size_t FieldOffset(const SettingField& field);
// Whether the field is one of the driver's private part (EngraveSettings), which a caller's record
// from another driver cannot carry.
bool InEngraveSettings(const SettingField& field);

// Whether `value` passes the field's check in ValidateSettings.
bool PassesCheck(const SettingField& field, int16_t value);
// Whether the dialog and the command offer `value` (a stored value, so a resolution is its code).
bool IsOffered(const SettingField& field, int16_t value);
// The offered values as text into `out` (`size` bytes, always terminated): "1 to 100", "0 or 1",
// "100", "150, 300, 400, 600 or 1200". Answers whether a range of more than two values is meant,
// which a message calls "a whole number from 1 to 100".
bool FormatOffered(const SettingField& field, char* out, size_t size);

// Parses text given for the field as the command takes it (a resolution as its dpi or its code)
// into the stored value; false when it is no whole number or not offered.
bool ParseSettingValue(const SettingField& field, const char* text, int16_t* value);
