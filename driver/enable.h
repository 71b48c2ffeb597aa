// Enabling the device: page geometry from the settings record, the resolution conversions and the
// pen limit. The entry points ENABLE, DISABLE and WEP are declared in driver/entry_points.h.
#pragma once
#include <cstdint>

struct DEVMODE;

// The page of a job, built at ENABLE and copied into the device record.
struct PageGeometry {
    int16_t paperWidth;  // tenths of a millimetre
    int16_t paperHeight;
    int16_t pixelWidth;
    int16_t pixelHeight;
    int16_t xDpi;
    int16_t yDpi;
};

// The piece used when the record names neither a standard paper nor a usable piece size: the
// default piece of the settings record (24 x 15 in).
constexpr int16_t kDefaultPieceWidth = 6096;
constexpr int16_t kDefaultPieceHeight = 3810;

// A resolution code (149, 298, 398, 597, 1194) or a DMRES value to dots per inch; any other value v
// gives v x v. Either output may be null.
void ResolutionPair(int16_t code, int16_t* xDpi, int16_t* yDpi);
// The resolution written into the job: 150, 300, 400, 600 or 1200; other values unchanged.
int16_t NominalResolution(int16_t code);
// Adds 0.5 and truncates toward zero; values outside 32 bits saturate, NaN gives 0.
int32_t RoundHalfUp(double v);
// The widest pen the device realizes: a twentieth of an inch at the vertical resolution.
int32_t MaxPenWidth(int32_t yDpi);

// Fills the page from the record (updating the record's piece size and resolution fields as ENABLE
// does). Answers false when the page cannot be printed: a resolution of 0 or less, or a pixel size
// that is 0 or does not fit 16 bits.
bool BuildPageGeometry(DEVMODE* dm, PageGeometry* page);
