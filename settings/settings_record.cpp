#include "settings/settings_record.h"

#include <cstring>

#include "host/user.h"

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

void CopyText(char* dst, size_t dst_size, const char* src, size_t max_chars) {
    if (!dst || dst_size == 0) return;
    size_t limit = max_chars < dst_size - 1 ? max_chars : dst_size - 1;
    size_t n = src ? FieldLength(src, limit) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

size_t FieldLength(const char* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n]) ++n;
    return n;
}

bool HasEngraveSettings(const DEVMODE& dm) {
    return dm.dmSpecVersion == kSpecVersion && dm.dmDriverVersion == DriverVersion &&
           dm.dmSize == kDevModePublicSize && dm.dmDriverExtra == kDevModeDriverExtra;
}

namespace {

// The private settings and their defaults, shared by InitSettings and the reset of a foreign input.
void SetEngraveDefaults(DEVMODE* dm) {
    dm->RasterPower = 50;
    dm->RasterSpeed = 50;
    dm->VectorPower = 50;
    dm->VectorSpeed = 50;
    dm->JobType = 2;
    dm->CurrentPreset[0] = '\0';
    dm->StampMode = 0;
    dm->StampBits = 1;
    dm->StampEdges = 2;
    dm->StampShoulders = 25;
    dm->Compression = 7;
    dm->AutoRate = 0;
    dm->VectorRate = 50;
    dm->AutoFocus = 1;
}

bool InRange(int16_t v, int16_t lo, int16_t hi) {
    return v >= lo && v <= hi;
}

}  // namespace

void InitSettings(DEVMODE* dm, const char* device) {
    std::memset(dm, 0, sizeof *dm);
    CopyText(dm->dmDeviceName, sizeof dm->dmDeviceName, device, kMaxDeviceName);
    dm->dmSpecVersion = kSpecVersion;
    dm->dmDriverVersion = DriverVersion;
    dm->dmSize = kDevModePublicSize;
    dm->dmDriverExtra = kDevModeDriverExtra;
    dm->dmFields = kDefaultFields;
    dm->dmOrientation = DMORIENT_LANDSCAPE;
    dm->dmPaperSize = 0;
    dm->dmPaperLength = 3810;
    dm->dmPaperWidth = 6096;
    dm->dmScale = 100;
    dm->dmCopies = 1;
    dm->dmDefaultSource = DMBIN_AUTO;
    dm->dmPrintQuality = 300;  // no valid code: the silent repair after every build makes it 149
    dm->dmColor = 2;
    dm->dmDuplex = 1;
    dm->dmYResolution = 300;
    dm->dmTTOption = DMTT_BITMAP;
    SetEngraveDefaults(dm);
}

int16_t ValidateSettings(DEVMODE* dm, const char* port, int16_t report, int16_t repair) {
    int16_t repaired = 0;
    // One check: a message when asked for, the repair value when repairing.
    auto check = [&](bool bad, int16_t& field, int16_t fix, const char* message) {
        if (!bad) return;
        if (report && message) MessageBox(0, message, kMessageCaption, MB_OK);
        if (repair) {
            field = fix;
            repaired = 1;
        }
    };
    check(dm->dmPaperSize != 0, dm->dmPaperSize, 0, "Error: paper size, must be 0");
    check(dm->dmScale != 100, dm->dmScale, 100, "Error: scale, must be 100");
    check(dm->dmCopies != 1, dm->dmCopies, 1, "Error: number of copies, must be 1");
    check(!IsResolutionCode(dm->dmPrintQuality), dm->dmPrintQuality, kResolution150,
          "Error: print quality, must be 1200, 600, 400, 300 or 150");
    check(!InRange(dm->RasterPower, 0, 100), dm->RasterPower, 50, nullptr);
    check(!InRange(dm->RasterSpeed, 1, 100), dm->RasterSpeed, 50, nullptr);
    check(!InRange(dm->VectorPower, 0, 100), dm->VectorPower, 50, nullptr);
    check(!InRange(dm->VectorSpeed, 1, 100), dm->VectorSpeed, 50, nullptr);
    check(!InRange(dm->VectorRate, 1, 100), dm->VectorRate, 50, nullptr);
    check(!InRange(dm->JobType, 0, 2), dm->JobType, 2, "Error: job type, must be 0, 1 or 2");
    return repaired;
}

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
    if (!HasEngraveSettings(*in)) {
        SetEngraveDefaults(work);
        return;
    }
    work->RasterSpeed = in->RasterSpeed;
    work->RasterPower = in->RasterPower;
    work->VectorSpeed = in->VectorSpeed;
    work->VectorPower = in->VectorPower;
    work->JobType = in->JobType;
    std::memcpy(work->CurrentPreset, in->CurrentPreset, sizeof work->CurrentPreset);
    // The caller's name may fill the field; the record handed back always ends inside it.
    work->CurrentPreset[kMaxPresetName] = '\0';
    work->VectorRate = in->VectorRate;
    work->AutoRate = in->AutoRate;
    work->AutoFocus = in->AutoFocus;
    work->StampMode = in->StampMode;
    work->StampBits = in->StampBits;
    work->StampEdges = in->StampEdges;
    work->StampShoulders = in->StampShoulders;
    work->Compression = in->Compression;
}
