// How a module exports its entry points: C linkage, visible from the shared library.
#pragma once

#define STAMPQRX_EXPORT extern "C" __attribute__((visibility("default")))
