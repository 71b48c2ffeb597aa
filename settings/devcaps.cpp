/*
 * Answers capability queries from constant tables and, for a few indexes, from a settings record.
 * When the caller brings no record, one is taken from the environment store or built from the
 * profile before the index is looked at. List queries return their entry count whether or not a
 * buffer is given, so a caller can ask with a null output first, size the buffer and ask again;
 * the buffer's size is never checked here.
 */
#include "settings/devcaps.h"

#include <cstring>

#include "host/environment.h"
#include "settings/profile_settings.h"
#include "settings/settings_record.h"

const ResolutionOffer kResolutionOffer[kResolutionOffers] = {
    {149, 150}, {298, 301}, {398, 401}, {597, 602}, {1194, 1203},
};

namespace {

// Writes the low byte first, one byte at a time, so the caller's buffer needs no alignment.
void Put16(char* out, size_t at, uint16_t v) {
    out[at] = char(v & 0xFF);
    out[at + 1] = char(v >> 8);
}

void Put32(char* out, size_t at, uint32_t v) {
    Put16(out, at, uint16_t(v & 0xFFFF));
    Put16(out, at + 2, uint16_t(v >> 16));
}

uint32_t Pack(uint16_t x, uint16_t y) {
    return uint32_t(x) | (uint32_t(y) << 16);
}

// Only the letters A to Z are folded; other characters must match exactly.
bool SameNameNoCase(const char* field, size_t size, const char* name) {
    size_t n = FieldLength(field, size);
    if (std::strlen(name) != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = field[i], b = name[i];
        if (a >= 'A' && a <= 'Z') a = char(a + 32);
        if (b >= 'A' && b <= 'Z') b = char(b + 32);
        if (a != b) return false;
    }
    return true;
}

// The record to answer from: the caller's, the one kept in the environment store for the device,
// or one built from the profile.
void ObtainRecord(DEVMODE* dm, const char* device, const char* port) {
    // The text "NULL" takes the place of a missing name, as it does in the settings calls, so both
    // look under the same names.
    if (!device) device = "NULL";
    if (!port) port = "NULL";
    std::memset(dm, 0, sizeof *dm);
    // A partial record would answer zeros for its missing header; it counts as none.
    int16_t got = GetEnvironment(device, dm, sizeof *dm);
    // The public 68 bytes are enough here. The name check turns away a record stored for another
    // device. The port plays no part until the profile is read below.
    if (got >= int16_t(kDevModePublicSize) &&
        SameNameNoCase(dm->dmDeviceName, sizeof dm->dmDeviceName, device))
        return;
    LoadSettings(dm, device, port);
}

}  // namespace

uint32_t DEVICECAPABILITIES(const char* device, const char* port, uint16_t index, char* output,
                            const DEVMODE* dm) {
    DEVMODE built;
    if (!dm) {
        ObtainRecord(&built, device, port);
        dm = &built;
    }
    switch (index) {
        case DC_FIELDS:
            return dm->dmFields;
        case DC_PAPERS:
            // Paper numbers are table positions plus one, so reordering PaperTable would change
            // the meaning of numbers already handed out.
            if (output)
                for (int i = 0; i < kPaperCount; ++i) Put16(output, size_t(i) * 2, uint16_t(i + 1));
            return kPaperCount;
        case DC_PAPERSIZE:
            if (output)
                for (int i = 0; i < kPaperCount; ++i) {
                    // Each paper takes four bytes, x before y.
                    Put16(output, size_t(i) * 4, uint16_t(PaperTable[i].x));
                    Put16(output, size_t(i) * 4 + 2, uint16_t(PaperTable[i].y));
                }
            return kPaperCount;
        case DC_MINEXTENT:
            // The x extent sits in the low word, so this answers 0x00FE00FE.
            return Pack(254, 254);
        case DC_MAXEXTENT:
            return Pack(5588, 4318);
        case DC_BINS:
            if (output) Put16(output, 0, uint16_t(kLaserBedBin));
            return 1;
        case DC_DUPLEX:
            return 0;
        case DC_SIZE:
            return dm->dmSize;
        case DC_EXTRA:
            return dm->dmDriverExtra;
        case DC_VERSION:
            return dm->dmSpecVersion;
        case DC_DRIVER:
            // The driver's own constant, not the dmDriverVersion found in the record.
            return DriverVersion;
        case DC_BINNAMES:
            if (output) std::memcpy(output, kLaserBedName, std::strlen(kLaserBedName) + 1);
            return 1;
        case DC_ENUMRESOLUTIONS:
            if (output)
                for (int i = 0; i < kResolutionOffers; ++i) {
                    // Eight bytes a pair, 40 bytes for all five.
                    Put32(output, size_t(i) * 8, uint32_t(kResolutionOffer[i].x));
                    Put32(output, size_t(i) * 8 + 4, uint32_t(kResolutionOffer[i].y));
                }
            return kResolutionOffers;
        case DC_FILEDEPENDENCIES:
            return 0;
        case DC_TRUETYPE:
            return DCTT_BITMAP;
        case DC_PAPERNAMES:
            if (output)
                for (int i = 0; i < kPaperCount; ++i) {
                    const char* name = PaperTable[i].name;
                    // Names start 64 bytes apart, so each may have at most 63 characters before
                    // its terminator. The rest of a slot is left as it was.
                    std::memcpy(output + size_t(i) * kPaperNameSlot, name, std::strlen(name) + 1);
                }
            return kPaperCount;
        case DC_ORIENTATION:
            return 0;
        case DC_COPIES:
            return 1;
        default:
            // An unknown index looks the same to the caller as a capability that answers 0, such
            // as DC_DUPLEX.
            return 0;
    }
}
