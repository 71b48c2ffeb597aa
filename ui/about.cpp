/*
 * Formats the driver's name, version and build stamp into a bounded buffer and shows that text in
 * a message box.
 */
#include "ui/about.h"

#include <cstring>

#include "host/system.h"
#include "host/user.h"
#include "settings/settings_record.h"

const char kBuildDate[] = __DATE__;
const char kBuildTime[] = __TIME__;

void BuildAboutText(char* out, size_t size) {
    if (!out || size == 0) return;
    // The version is kept as two hex bytes, 0x0430 reading "4.30".
    char version[16];
    wsprintf(version, "%x.%02x", unsigned(DriverVersion >> 8), unsigned(DriverVersion & 0xFF));
    char text[1024];
    int n = wsprintf(text, "Vorlan Stamp Quarrix Printer Driver\nVersion: %s\nBuild Date: %s,%s",
                     version, kBuildDate, kBuildTime);
    // Keeps the smallest of the text length, size - 1 and 127, which leaves room for the NUL: a
    // buffer of 10 gets 9 characters.
    size_t keep = size_t(n) < size - 1 ? size_t(n) : size - 1;
    if (keep > 127) keep = 127;
    std::memcpy(out, text, keep);
    out[keep] = 0;
}

void ShowAbout(HWND dialog) {
    char text[128];
    BuildAboutText(text, sizeof text);
    MessageBox(dialog, text, kAboutTitle, MB_OK);
}
