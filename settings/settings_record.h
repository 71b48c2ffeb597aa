// The settings record: defaults, checks and the merging of a caller's record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "settings/devmode.h"

constexpr uint16_t kSpecVersion = 0x030A;
constexpr uint16_t DriverVersion = 0x0430;  // shown as "4.30"
constexpr const char* kDeviceName = "Quarrix Stamp";
constexpr const char* kMessageCaption = "Quarrix Stamp";

constexpr int16_t DMORIENT_PORTRAIT = 1;
constexpr int16_t DMORIENT_LANDSCAPE = 2;
constexpr int16_t DMBIN_AUTO = 7;
constexpr int16_t DMTT_BITMAP = 1;
constexpr int16_t DMRES_DRAFT = -1;
constexpr int16_t DMRES_LOW = -2;
constexpr int16_t DMRES_MEDIUM = -3;
constexpr int16_t DMRES_HIGH = -4;

// ResolutionCode: what dmPrintQuality holds for each nominal resolution.
constexpr int16_t kResolution1200 = 1194;
constexpr int16_t kResolution600 = 597;
constexpr int16_t kResolution400 = 398;
constexpr int16_t kResolution300 = 298;
constexpr int16_t kResolution150 = 149;
constexpr int16_t ResolutionCode[5] = {kResolution1200, kResolution600, kResolution400,
                                       kResolution300, kResolution150};
bool IsResolutionCode(int16_t value);
// The nominal resolution of a code (1194 gives 1200); 0 for a value that is no code.
int16_t NominalResolutionOf(int16_t code);

constexpr uint32_t kDefaultFields =
    DM_ORIENTATION | DM_PAPERSIZE | DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_TTOPTION;
static_assert(kDefaultFields == 0x4603);

// Longest strings kept in the record's text fields (each field has room for one more byte, a NUL).
constexpr size_t kMaxDeviceName = sizeof(DEVMODE::dmDeviceName) - 1;   // 31
constexpr size_t kMaxPresetName = sizeof(DEVMODE::CurrentPreset) - 1;  // 255
constexpr size_t kMaxPortName = sizeof(DEVMODE::PortName) - 1;         // 33

// The host's standard papers, numbered 1 to 41; names in the ANSI character set.
struct PaperInfo {
    const char* name;
    int16_t x;  // tenths of a millimetre
    int16_t y;
};
constexpr int kPaperCount = 41;
extern const PaperInfo PaperTable[kPaperCount];

// Copies at most `max_chars` characters of `src` (stopping at its NUL) into `dst` of `dst_size`
// bytes and always NUL-terminates inside it. The rest of `dst` is left as it was.
void CopyText(char* dst, size_t dst_size, const char* src, size_t max_chars);
// The length of a text field that may lack its NUL.
size_t FieldLength(const char* field, size_t size);

// True when the header says the record carries this driver's private part.
bool HasEngraveSettings(const DEVMODE& dm);

// Clears the record and writes the header and every default; the device name is cut to 31
// characters.
void InitSettings(DEVMODE* dm, const char* device);
// Checks the record; `report` shows a message box for each error that has one, `repair` mends it.
// Answers non-zero when something was repaired. The port is not used.
int16_t ValidateSettings(DEVMODE* dm, const char* port, int16_t report, int16_t repair);
// Folds a caller's record into the working one (DM_MODIFY).
void MergeInputDevMode(DEVMODE* work, const DEVMODE* in);
