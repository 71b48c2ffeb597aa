/*
 * Matches one option at a time for a caller's argument loop, and widens Latin-1 text to UTF-8.
 */
#include "app/options.h"

#include <cstdio>
#include <cstring>

bool TakeOption(int argc, char** argv, int& i, const char* name, std::string& value, bool& error) {
    const char* arg = argv[i];
    size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    if (arg[n] == '=') {
        value = arg + n + 1;
        return true;
    }
    // A longer word such as --portable is not --port.
    if (arg[n] != '\0') return false;
    if (i + 1 >= argc) {
        std::fprintf(stderr, "stampqrx: %s needs a value\n", name);
        error = true;
        return true;
    }
    value = argv[++i];
    return true;
}

std::string AnsiToUtf8(const char* text) {
    std::string out;
    for (; *text; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (c < 0x80) {
            out += char(c);
        } else {
            // Two bytes hold every value from 0x80 up: 0xE9 becomes 0xC3 0xA9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}
