// The settings in the host profile: section names per printer, port and preset, the building of a
// record from the profile, and the reading and writing of the setting keys.
#pragma once
#include <cstddef>
#include <cstdint>

#include "settings/devmode.h"

constexpr size_t kSectionNameSize = 256;

// Keys of the settings sections.
constexpr const char* kKeyOrientation = "Orientation";
constexpr const char* kKeyPaperType = "PaperType";
constexpr const char* kKeyPieceLength = "PieceLength";
constexpr const char* kKeyPieceWidth = "PieceWidth";
constexpr const char* kKeyScale = "Scale";
constexpr const char* kKeyCopies = "Copies";
constexpr const char* kKeyPrintQuality = "PrintQuality";
constexpr const char* kKeyRasterPower = "RasterPower";
constexpr const char* kKeyRasterSpeed = "RasterSpeed";
constexpr const char* kKeyVectorPower = "VectorPower";
constexpr const char* kKeyVectorSpeed = "VectorSpeed";
constexpr const char* kKeyJobType = "JobType";
constexpr const char* kKeyStampMode = "Stamp.Mode";
constexpr const char* kKeyStampBits = "Stamp.Bits";
constexpr const char* kKeyStampEdges = "Stamp.Edges";
constexpr const char* kKeyStampShoulders = "Stamp.Shoulders";
constexpr const char* kKeyAutoFocus = "AutoFocus";
constexpr const char* kKeyCompression = "Compression";
constexpr const char* kKeyVectorRate = "VectorRate";
constexpr const char* kKeyAutoRate = "AutoRate";
// Keys of the base section kept for the presets.
constexpr const char* kKeyCurrentPreset = "CurrentPreset";
constexpr const char* kKeyPresets = "Presets";
// Other entries of the profile.
constexpr const char* kSectionAliases = "PrinterAliases";
constexpr const char* kSectionWindows = "windows";
constexpr const char* kKeyDevice = "device";
constexpr const char* kSectionIntl = "intl";
constexpr const char* kKeyMeasure = "iMeasure";
constexpr const char* kSectionRubber = "Rubber";
constexpr const char* kKeyFenced = "Fenced";

// "device,port stem" or, with a preset that fits, "device:preset,port stem". The port stem is the
// port up to its first '.', less one trailing ':'. Null names count as empty.
void BuildSectionName(const char* device, const char* preset, const char* port, char* out,
                      size_t size);

// Builds the record for a printer and port from the defaults and the profile, repairs it silently
// and writes the profile back when needed. The device name is first resolved through the
// "PrinterAliases" and default-printer rules; the resolved name (at most 31 characters) is the
// record's dmDeviceName, which the caller uses from then on. Null names read as "NULL".
void LoadSettings(DEVMODE* dm, const char* device, const char* port);

// Reads the setting keys into the record, from the section of its CurrentPreset; with
// `use_stored_preset` the CurrentPreset is first read from the base section. Sets PortName.
void ReadProfileSettings(DEVMODE* dm, const char* port, bool use_stored_preset);

// Writes the setting keys of the record into the section of its CurrentPreset (or the base
// section).
void WriteProfileSettings(const DEVMODE* dm, const char* port);
