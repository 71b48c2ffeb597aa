// stampqrx caps [--printer NAME] [--port PORT]: every answer of DEVICECAPABILITIES.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/setup_cmd.h"
#include "driver/entry_points.h"
#include "settings/devcaps.h"

namespace {

// Reads two bytes, low byte first: E8 03 gives 1000. The casts to unsigned char stop bytes of 0x80
// and above from sign-extending over the other half. There is no bounds check, so at + 1 must lie
// inside the vector.
uint16_t Le16(const std::vector<char>& b, size_t at) {
    return uint16_t((unsigned char)b[at] | ((unsigned char)b[at + 1] << 8));
}
uint32_t Le32(const std::vector<char>& b, size_t at) {
    return uint32_t(Le16(b, at)) | (uint32_t(Le16(b, at + 2)) << 16);
}

// Fixed-point printing without floating point: 2970 tenths become "297.0" and 5 become "0.5".
std::string Millimetres(uint32_t tenths) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u", tenths / 10, tenths % 10);
    return buf;
}

}  // namespace

int RunCaps(int argc, char** argv) {
    std::string printer, port;
    std::vector<std::string> rest;
    if (!TakePrinterOptions("caps", argc, argv, printer, port, rest) || !rest.empty()) {
        if (!rest.empty())
            std::fprintf(stderr, "stampqrx caps: unexpected argument '%s'\n", rest[0].c_str());
        std::fprintf(stderr, "usage: stampqrx caps [--printer NAME] [--port PORT]\n");
        return 2;
    }
    const char* dev = printer.c_str();
    const char* prt = port.c_str();
    // A null out asks for a count or a single value. Otherwise the answer is written into the
    // vector's storage, and no capacity is passed, so the caller must size the vector first.
    auto ask = [&](uint16_t index, std::vector<char>* out) {
        return DEVICECAPABILITIES(dev, prt, index, out ? out->data() : nullptr, nullptr);
    };

    std::printf("Capabilities of %s on %s\n\n", dev, prt);
    uint32_t papers = ask(DC_PAPERS, nullptr);
    // The three lists run in parallel by paper index: two bytes for a number, four for a width and
    // height pair, and one fixed slot for a name.
    std::vector<char> numbers(papers * 2), sizes(papers * 4), names(papers * kPaperNameSlot, 0);
    ask(DC_PAPERS, &numbers);
    ask(DC_PAPERSIZE, &sizes);
    ask(DC_PAPERNAMES, &names);
    std::printf("Papers (%u), size x by y in millimetres:\n", papers);
    for (uint32_t i = 0; i < papers; ++i) {
        // Terminates the slot in its last byte, so a name that fills it cannot run on into the
        // next one.
        names[(i + 1) * kPaperNameSlot - 1] = 0;
        std::string name = AnsiToUtf8(names.data() + i * kPaperNameSlot);
        // Pad by characters, not bytes, for the one name with a non-ASCII letter.
        size_t shown = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter
        // counts once.
        for (unsigned char c : name) shown += (c & 0xC0) != 0x80;
        // The empty string printed with a computed width supplies the padding. Capping shown at 36
        // keeps the unsigned subtraction from wrapping on long names.
        std::printf("  %3u  %s%*s %7s x %s\n", Le16(numbers, i * 2), name.c_str(),
                    int(36 - std::min<size_t>(shown, 36)), "",
                    Millimetres(Le16(sizes, i * 4)).c_str(),
                    Millimetres(Le16(sizes, i * 4 + 2)).c_str());
    }

    uint32_t bins = ask(DC_BINS, nullptr);
    // At least one slot is allocated, because back() below needs an element even with no bins.
    std::vector<char> bin_numbers(bins * 2), bin_names(64 * (bins ? bins : 1), 0);
    ask(DC_BINS, &bin_numbers);
    ask(DC_BINNAMES, &bin_names);
    bin_names.back() = 0;
    std::printf("\nPaper sources (%u):\n", bins);
    for (uint32_t i = 0; i < bins; ++i)
        std::printf("  %3u  %s\n", Le16(bin_numbers, i * 2), bin_names.data());

    uint32_t resolutions = ask(DC_ENUMRESOLUTIONS, nullptr);
    // Eight bytes for a resolution: two 32-bit values, x then y.
    std::vector<char> pairs(resolutions * 8);
    ask(DC_ENUMRESOLUTIONS, &pairs);
    std::printf("\nResolutions (%u), dots per inch:\n", resolutions);
    for (uint32_t i = 0; i < resolutions; ++i)
        std::printf("  %u x %u\n", Le32(pairs, i * 8), Le32(pairs, i * 8 + 4));

    // An extent packs width in the low 16 bits and height in the high 16: 0x0B9A0834 is 2100 by
    // 2970 tenths, printed as 210.0 x 297.0.
    uint32_t min = ask(DC_MINEXTENT, nullptr), max = ask(DC_MAXEXTENT, nullptr);
    std::printf("\nSmallest piece:       %s x %s mm\n", Millimetres(min & 0xFFFF).c_str(),
                Millimetres(min >> 16).c_str());
    std::printf("Largest piece:        %s x %s mm\n", Millimetres(max & 0xFFFF).c_str(),
                Millimetres(max >> 16).c_str());
    std::printf("Fields:               0x%04X\n", ask(DC_FIELDS, nullptr));
    std::printf("Record size:          %u + %u driver bytes\n", ask(DC_SIZE, nullptr),
                ask(DC_EXTRA, nullptr));
    std::printf("Record version:       0x%04X\n", ask(DC_VERSION, nullptr));
    std::printf("Driver version:       0x%04X\n", ask(DC_DRIVER, nullptr));
    std::printf("Duplex:               %u\n", ask(DC_DUPLEX, nullptr));
    std::printf("Orientation:          %u\n", ask(DC_ORIENTATION, nullptr));
    std::printf("Copies:               %u\n", ask(DC_COPIES, nullptr));
    std::printf("TrueType:             %u%s\n", ask(DC_TRUETYPE, nullptr),
                ask(DC_TRUETYPE, nullptr) == DCTT_BITMAP ? " (as bitmaps)" : "");
    std::printf("File dependencies:    %u\n", ask(DC_FILEDEPENDENCIES, nullptr));
    return 0;
}
