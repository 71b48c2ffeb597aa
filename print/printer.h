// Which printer and port a command works on when the user does not say.
#pragma once
#include <string>

// Fills an empty printer name from the host's default printer ("device" of section "windows":
// name, driver, port), else "Quarrix Stamp"; fills an empty port from the same entry when it names
// that printer, else "LPT1:".
void ResolvePrinter(std::string& printer, std::string& port);
