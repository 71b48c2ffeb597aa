// Entry points of the module: C linkage, visible from the shared library.
#pragma once
#include <cstdint>

#include "host/module.h"

struct ExportEntry {
    const char* name;
    uint16_t ordinal;
    void* address;
};

// The module's export table, ordered by ordinal, ending with a null name.
STAMPQRX_EXPORT const ExportEntry* StampqrxExports();
// The entry of an ordinal, or null.
const ExportEntry* FindExport(uint16_t ordinal);
