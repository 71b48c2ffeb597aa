/*
 * Cuts the profile's comma-separated device entry into fields and fills only those arguments that
 * arrive empty.
 */
#include "print/printer.h"

#include <strings.h>

#include "host/profile.h"

namespace {
constexpr const char* kDefaultPrinter = "Quarrix Stamp";
constexpr const char* kDefaultPort = "LPT1:";

// Counts from 0 and trims spaces only: index 1 of "A, drv ,LPT2:" gives "drv". A missing field and
// a blank one both come back empty.
std::string Field(const std::string& entry, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = entry.find(',', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    size_t end = entry.find(',', start);
    std::string f = entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t a = f.find_first_not_of(' '), b = f.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : f.substr(a, b - a + 1);
}
}  // namespace

void ResolvePrinter(std::string& printer, std::string& port) {
    char entry[256] = {};
    GetProfileString("windows", "device", "", entry, sizeof entry);
    std::string name = Field(entry, 0), entryPort = Field(entry, 2);
    if (printer.empty()) printer = name.empty() ? kDefaultPrinter : name;
    // Must follow the printer step, since it compares the filled-in name, ignoring case. With
    // "A,drv,LPT2:", printer "a" gets LPT2: and "B" gets LPT1:.
    if (port.empty())
        port = !entryPort.empty() && strcasecmp(name.c_str(), printer.c_str()) == 0 ? entryPort
                                                                                    : kDefaultPort;
}
