// DEVICECAPABILITIES: what the device offers, by capability index.
#pragma once
#include <cstdint>

#include "host/module.h"
#include "settings/devmode.h"

// Answers one capability index; `output` and `dm` may be null.
STAMPQRX_EXPORT uint32_t DEVICECAPABILITIES(const char* device, const char* port, uint16_t index,
                                            char* output, const DEVMODE* dm);

constexpr uint16_t DC_FIELDS = 1;
constexpr uint16_t DC_PAPERS = 2;
constexpr uint16_t DC_PAPERSIZE = 3;
constexpr uint16_t DC_MINEXTENT = 4;
constexpr uint16_t DC_MAXEXTENT = 5;
constexpr uint16_t DC_BINS = 6;
constexpr uint16_t DC_DUPLEX = 7;
constexpr uint16_t DC_SIZE = 8;
constexpr uint16_t DC_EXTRA = 9;
constexpr uint16_t DC_VERSION = 10;
constexpr uint16_t DC_DRIVER = 11;
constexpr uint16_t DC_BINNAMES = 12;
constexpr uint16_t DC_ENUMRESOLUTIONS = 13;
constexpr uint16_t DC_FILEDEPENDENCIES = 14;
constexpr uint16_t DC_TRUETYPE = 15;
constexpr uint16_t DC_PAPERNAMES = 16;
constexpr uint16_t DC_ORIENTATION = 17;
constexpr uint16_t DC_COPIES = 18;

constexpr uint32_t DCTT_BITMAP = 1;
constexpr int kPaperNameSlot = 64;  // bytes per name of DC_PAPERNAMES

// The single paper source.
constexpr int16_t kLaserBedBin = 7;  // DMBIN_AUTO
constexpr const char* kLaserBedName = "Laser Bed";

// The resolutions offered, horizontal by vertical dots per inch.
struct ResolutionOffer {
    int32_t x, y;
};
constexpr int kResolutionOffers = 5;
extern const ResolutionOffer kResolutionOffer[kResolutionOffers];
