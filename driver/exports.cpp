/*
 * Pairs the name and address of each entry point with a fixed ordinal in one constant table,
 * handed out whole or searched for a single entry. Both functions point into the same static
 * array, so callers own nothing and must not free it.
 */
#include "driver/entry_points.h"
#include "driver/export.h"

namespace {
// The string comes from the function's own identifier, so the two cannot drift apart.
#define ENTRY(name, ordinal) \
    { #name, ordinal, reinterpret_cast < void*>(&name) }
// Ordinals are those under which the host finds each entry point.
const ExportEntry kExports[] = {
    ENTRY(BITBLT, 1),
    ENTRY(COLORINFO, 2),
    ENTRY(CONTROL, 3),
    ENTRY(DISABLE, 4),
    ENTRY(ENABLE, 5),
    ENTRY(ENUMDFONTS, 6),
    ENTRY(ENUMOBJ, 7),
    ENTRY(OUTPUT, 8),
    ENTRY(PIXEL, 9),
    ENTRY(REALIZEOBJECT, 10),
    ENTRY(STRBLT, 11),
    ENTRY(SCANLR, 12),
    ENTRY(DEVICEMODE, 13),
    ENTRY(EXTTEXTOUT, 14),
    ENTRY(GETCHARWIDTH, 15),
    ENTRY(DEVICEBITMAP, 16),
    ENTRY(FASTBORDER, 17),
    ENTRY(SETATTRIBUTE, 18),
    ENTRY(WEP, 19),
    ENTRY(SETDIBITSTODEVICE, 21),
    ENTRY(STRETCHDIBITS, 28),
    ENTRY(EXTDEVICEMODE, 90),
    ENTRY(DEVICECAPABILITIES, 91),
    ENTRY(DIALOGFN, 100),
    ENTRY(ADVANCEDSETUPDIALOG, 103),
    ENTRY(DEVINSTALL, 104),
    {nullptr, 0, nullptr},
};
#undef ENTRY
}  // namespace

const ExportEntry* StampqrxExports() {
    return kExports;
}

// The scan stops at the null name before comparing the terminator's ordinal, so 0 gives null, as
// do gaps such as 20.
const ExportEntry* FindExport(uint16_t ordinal) {
    for (const ExportEntry* e = kExports; e->name; ++e)
        if (e->ordinal == ordinal) return e;
    return nullptr;
}
