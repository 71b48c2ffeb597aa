// System services: host version, rectangle helpers, MulDiv and the wsprintf formatter.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "host/types.h"

struct SystemServices {
    // Low byte major version, high byte minor version, as the host reports it.
    uint16_t (*version)();
};

const SystemServices& DefaultSystem();
const SystemServices& System();

// "3.10" unless $STAMPQRX_WINVER says otherwise ("3.95" for the later host).
uint16_t GetVersion();

// a * b / c rounded to nearest, -1 when c is 0 or the result does not fit 16 bits.
int16_t MulDiv(int16_t a, int16_t b, int16_t c);

// Empty rectangles intersect to (0,0,0,0) and answer 0.
int IntersectRect(RECT* out, const RECT* a, const RECT* b);
void OffsetRect(RECT* r, int16_t dx, int16_t dy);
int IsRectEmpty(const RECT* r);

// The host's formatter for the formats this driver uses: %d (a 16-bit value), %u, %ld, %lu, %x, %X,
// %s, %c, %%, with flags '0' and '-' and a width (%03d, %01d, %02d). Writes at most 1024 bytes with
// the terminating NUL, as the host does, and answers the length written. %ld and %lu take an
// int32_t or uint32_t argument; a null %s prints "(null)".
int wsprintf(char* out, const char* format, ...);
int wvsprintf(char* out, const char* format, va_list args);
