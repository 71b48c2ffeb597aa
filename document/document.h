// Document input: PDF, SVG, PNG and JPEG files become DesignPages at their true physical size.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/design.h"

// A picture in a design may declare at most this many pixels (16384 x 16384): decoding more would
// take gigabytes for a few bytes of file.
constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 28;

struct DocumentOptions {
    double dpi_x = 600;
    double dpi_y = 600;
    bool mirror = false;  // left to right, as stamps need
    // Strokes up to this width (inches) are cut outlines; wider ones are engraved. The device's
    // widest pen is a twentieth of an inch.
    double cut_width_in = 0.05;
};

class Document {
  public:
    // Answers null and sets `error` (one line, no trailing newline) when the file cannot be read.
    static std::unique_ptr<Document> Open(const std::string& path, std::string& error);
    // The same for a design held in memory (its kind sniffed from its first bytes); `name` only
    // names it in messages.
    // `base_path`: the file the design came from; an SVG's pictures may then be read from beside
    // it (empty: only data: URIs).
    static std::unique_ptr<Document> Open(const std::string& name, std::vector<uint8_t> bytes,
                                          std::string& error, const std::string& base_path = "");
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    int page_count() const { return page_count_; }
    bool LoadPage(int index, const DocumentOptions& options, DesignPage& page, std::string& error);

  private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl, int page_count);
    std::unique_ptr<Impl> impl_;
    int page_count_ = 0;
};

// Every page of a file.
bool LoadDesign(const std::string& path, const DocumentOptions& options,
                std::vector<DesignPage>& pages, std::string& error);

// The stroked outlines of a file's first page in page pixels, in document order: what the cutter
// gets to see of the design.
bool ListStrokedOutlines(const std::string& path, const DocumentOptions& options,
                         std::vector<DesignPolyline>& outlines, std::string& error);
