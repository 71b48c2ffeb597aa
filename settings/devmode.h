// The 384-byte settings record: the host's device-mode record followed by the driver's own part.
// Its layout is an external format (applications and the host store copies of it).
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// Packed to single bytes and copied whole between callers, the environment store and the working
// record, so a field that is moved or resized makes stored copies unreadable. The first 68 bytes
// are the host's part and the remaining 316 the driver's own.
struct DEVMODE {
    // Compared without regard to case when a stored record is looked up, to confirm that it
    // belongs to the device asked for.
    char dmDeviceName[32];
    uint16_t dmSpecVersion;
    uint16_t dmDriverVersion;
    uint16_t dmSize;
    uint16_t dmDriverExtra;
    // A combination of the DM_ bits below; DC_FIELDS hands it out unchanged.
    uint32_t dmFields;
    int16_t dmOrientation;
    int16_t dmPaperSize;
    int16_t dmPaperLength;
    int16_t dmPaperWidth;
    int16_t dmScale;
    int16_t dmCopies;
    int16_t dmDefaultSource;
    int16_t dmPrintQuality;
    int16_t dmColor;
    int16_t dmDuplex;
    int16_t dmYResolution;
    int16_t dmTTOption;
    // EngraveSettings
    int16_t RasterPower;
    int16_t RasterSpeed;
    int16_t VectorPower;
    int16_t VectorSpeed;
    int16_t JobType;
    // The preset these settings belong to; an empty name means the base settings. RegisterPreset
    // allows for a name that fills all 256 bytes without a terminator.
    char CurrentPreset[256];
    char PortName[34];
    int16_t StampMode;
    int16_t StampBits;
    int16_t StampEdges;
    int16_t StampShoulders;
    int16_t Compression;
    int16_t AutoRate;
    int16_t VectorRate;
    int16_t AutoFocus;
};
#pragma pack(pop)

constexpr size_t kDevModeSize = 384;
// Also the least a stored record must hold for the capability queries to accept it.
constexpr uint16_t kDevModePublicSize = 68;
constexpr uint16_t kDevModeDriverExtra = 316;

// These checks stop the build when a field shifts. RasterPower at 68 marks where the public part
// ends, and AutoFocus at 382 plus its two bytes gives the full 384.
static_assert(sizeof(DEVMODE) == kDevModeSize);
static_assert(offsetof(DEVMODE, dmSpecVersion) == 32);
static_assert(offsetof(DEVMODE, dmDriverVersion) == 34);
static_assert(offsetof(DEVMODE, dmSize) == 36);
static_assert(offsetof(DEVMODE, dmDriverExtra) == 38);
static_assert(offsetof(DEVMODE, dmFields) == 40);
static_assert(offsetof(DEVMODE, dmOrientation) == 44);
static_assert(offsetof(DEVMODE, dmPaperSize) == 46);
static_assert(offsetof(DEVMODE, dmPaperLength) == 48);
static_assert(offsetof(DEVMODE, dmPaperWidth) == 50);
static_assert(offsetof(DEVMODE, dmScale) == 52);
static_assert(offsetof(DEVMODE, dmCopies) == 54);
static_assert(offsetof(DEVMODE, dmDefaultSource) == 56);
static_assert(offsetof(DEVMODE, dmPrintQuality) == 58);
static_assert(offsetof(DEVMODE, dmColor) == 60);
static_assert(offsetof(DEVMODE, dmDuplex) == 62);
static_assert(offsetof(DEVMODE, dmYResolution) == 64);
static_assert(offsetof(DEVMODE, dmTTOption) == 66);
static_assert(offsetof(DEVMODE, RasterPower) == 68);
static_assert(offsetof(DEVMODE, RasterSpeed) == 70);
static_assert(offsetof(DEVMODE, VectorPower) == 72);
static_assert(offsetof(DEVMODE, VectorSpeed) == 74);
static_assert(offsetof(DEVMODE, JobType) == 76);
static_assert(offsetof(DEVMODE, CurrentPreset) == 78);
static_assert(offsetof(DEVMODE, PortName) == 334);
static_assert(offsetof(DEVMODE, StampMode) == 368);
static_assert(offsetof(DEVMODE, StampBits) == 370);
static_assert(offsetof(DEVMODE, StampEdges) == 372);
static_assert(offsetof(DEVMODE, StampShoulders) == 374);
static_assert(offsetof(DEVMODE, Compression) == 376);
static_assert(offsetof(DEVMODE, AutoRate) == 378);
static_assert(offsetof(DEVMODE, VectorRate) == 380);
static_assert(offsetof(DEVMODE, AutoFocus) == 382);

// dmFields bits
constexpr uint32_t DM_ORIENTATION = 0x0001;
constexpr uint32_t DM_PAPERSIZE = 0x0002;
constexpr uint32_t DM_PAPERLENGTH = 0x0004;
constexpr uint32_t DM_PAPERWIDTH = 0x0008;
constexpr uint32_t DM_SCALE = 0x0010;
constexpr uint32_t DM_COPIES = 0x0100;
constexpr uint32_t DM_DEFAULTSOURCE = 0x0200;
constexpr uint32_t DM_PRINTQUALITY = 0x0400;
constexpr uint32_t DM_COLOR = 0x0800;
constexpr uint32_t DM_DUPLEX = 0x1000;
constexpr uint32_t DM_YRESOLUTION = 0x2000;
constexpr uint32_t DM_TTOPTION = 0x4000;

// EXTDEVICEMODE modes
constexpr uint16_t DM_UPDATE = 1;
// The record is copied out whatever the prompt answered, even Cancel, so callers must look at the
// result as well.
constexpr uint16_t DM_COPY = 2;
// Combined with DM_UPDATE, the settings are stored only when the prompt answers 1.
constexpr uint16_t DM_PROMPT = 4;
// The caller's record is merged before the prompt, so the dialog opens on the merged values. A
// mode of 0, with none of these bits, just asks for the record's size.
constexpr uint16_t DM_MODIFY = 8;
