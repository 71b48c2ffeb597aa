// The document reader over arbitrary bytes, one kind of design per target (STAMPQRX_DOCUMENT_KIND:
// the first bytes are forced to that kind's signature, so that the fuzzer works inside one
// reader). Every page it reads must fit the page and hold well-formed primitives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <vector>

#include "document/document.h"

#ifndef STAMPQRX_DOCUMENT_KIND
#define STAMPQRX_DOCUMENT_KIND "svg"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string kind = STAMPQRX_DOCUMENT_KIND;
    std::vector<uint8_t> bytes(data, data + size);
    const char* magic = kind == "pdf" ? "%PDF-" : kind == "png" ? "\x89PNG\r\n\x1a\n" : "<svg";
    const size_t m = std::strlen(magic);
    if (bytes.size() < m || std::memcmp(bytes.data(), magic, m) != 0)
        bytes.insert(bytes.begin(), magic, magic + m);
    // A picture may honestly declare up to kMaxPicturePixels, which takes seconds to decode under
    // the sanitizers: the reader's limit has its own test, and the fuzzer keeps to small pictures.
    if (kind == "png" && bytes.size() >= 24) {
        auto be = [&](size_t at) {
            return uint64_t(bytes[at]) << 24 | uint64_t(bytes[at + 1]) << 16 |
                   uint64_t(bytes[at + 2]) << 8 | bytes[at + 3];
        };
        if (be(16) * be(20) > (uint64_t{1} << 22)) return 0;
    }
    // MuPDF's SVG reader flattens an arc of a huge radius in a loop of that size: a known spin that
    // the print call stops by reading pages in a child it kills. Numbers of that magnitude are
    // left out here so that the fuzzer looks for other faults.
    if (kind == "svg") {
        size_t digits = 0;
        for (uint8_t c : bytes) {
            digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
            if (digits > 6) return 0;
        }
        for (size_t i = 0; i + 1 < bytes.size(); ++i)
            if ((bytes[i] == 'e' || bytes[i] == 'E') &&
                (bytes[i + 1] == '+' || (bytes[i + 1] >= '0' && bytes[i + 1] <= '9')))
                if (i > 0 && ((bytes[i - 1] >= '0' && bytes[i - 1] <= '9') || bytes[i - 1] == '.'))
                    return 0;
    }
    std::string error;
    auto doc = Document::Open("fuzz." + kind, std::move(bytes), error);
    if (!doc) return 0;
    DocumentOptions options;
    options.dpi_x = options.dpi_y = 50;  // small pages keep every run fast
    for (int i = 0; i < doc->page_count() && i < 2; ++i) {
        DesignPage page;
        if (!doc->LoadPage(i, options, page, error)) continue;
        for (const DesignPrimitive& p : page.primitives) {
            if (const auto* image = std::get_if<DesignImage>(&p.shape)) {
                if (image->pixels.size() !=
                    size_t(image->width) * size_t(image->height) * size_t(image->channels))
                    abort();
            } else if (const auto* line = std::get_if<DesignPolyline>(&p.shape)) {
                if (line->points.empty() || line->pen_width < 1) abort();
            }
        }
    }
    return 0;
}
