// Prints small designs through the print call at a low resolution, without shoulders (the
// narrowest, 1 mil, is no pixel at 150 dpi) or widening, and reads the job back as a map of what
// stays raised, what is burned and what is cut.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "app/job_decoder.h"
#include "print/print.h"
#include "tests/support/test_env.h"

// A PDF of `size` points square pages, one per content stream.
inline std::string MakePdfPages(const std::vector<std::string>& contents, int size = 72) {
    size_t n = contents.size();
    std::string kids;
    // Objects 1 and 2 are the catalog and the page list. Page i is object 3 + 2i and its content 4
    // + 2i, so two pages give the Kids "3 0 R 5 0 R". The loop below must push page and content in
    // this order to match.
    for (size_t i = 0; i < n; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>",
    };
    for (size_t i = 0; i < n; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(size) +
                          " " + std::to_string(size) + "] /Contents " + std::to_string(4 + 2 * i) +
                          " 0 R /Resources << >> >>");
        objects.push_back("<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" +
                          contents[i] + "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the byte position where "N 0 obj" begins,
        // as the cross-reference table requires.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // One more than the objects, since the table also counts entry 0, the head of the free list.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

inline std::string MakeOnePagePdf(const std::string& content, int size = 72) {
    return MakePdfPages({content}, size);
}

// If the print fails, only `outcome` is filled: the size stays 0 x 0, the map is empty and At
// answers -1 everywhere.
struct PrintedJob {
    PrintOutcome outcome;
    int32_t width = 0, height = 0;
    // Per pixel: -1 not engraved, 0 raised (power 0), else the burning power.
    std::vector<int> power;
    std::vector<jobfile::CutPath> cuts;
    int At(int32_t x, int32_t y) const {
        // Outside the piece reads the same as not engraved, so a test may probe past an edge
        // without checking the size first.
        if (x < 0 || y < 0 || x >= width || y >= height) return -1;
        // Rows are stored one after another from y = 0. The cast to size_t makes the product 64
        // bits wide on 64-bit platforms, before it could overflow.
        return power[size_t(y) * width + x];
    }
    size_t Count(int value) const {
        size_t n = 0;
        for (int p : power) n += p == value;
        return n;
    }
    size_t Raised() const { return Count(0); }
};

class PrintFixture : public ::testing::Test {
  protected:
    TempDir dir;
    // Needs `dir` to be initialised already, so it has to stay below it.
    ScopedEnv wininiEnv{"STAMPQRX_WININI", dir.file("win.ini").c_str()};
    ScopedEnv spoolEnv{"STAMPQRX_SPOOL", dir.path().c_str()};

    // Prints `design` (written to a file of that name) at 150 dpi on a piece of `piece_mm`.
    PrintedJob PrintDesignText(const std::string& name, const std::string& design,
                               PrintRequest request = {}, int piece_tenths = 254) {
        WriteFileBytes(dir.file(name), design);
        return PrintFile(dir.file(name), std::move(request), piece_tenths);
    }

    // The default piece of 254 tenths of a millimetre is 25.4 mm, one inch. A 72 point page is one
    // inch too, so at 150 dpi both span 150 pixels.
    PrintedJob PrintFile(const std::string& path, PrintRequest request, int piece_tenths = 254) {
        request.input = path;
        if (request.destination.empty()) request.destination = dir.file("job.prn");
        std::vector<std::string> base = {"PrintQuality=150", "Stamp.Shoulders=1", "Stamp.Bits=0",
                                         "PieceWidth=" + std::to_string(piece_tenths),
                                         "PieceLength=" + std::to_string(piece_tenths)};
        // Put in front of the caller's settings, which keep their own order and come after these.
        request.settings.insert(request.settings.begin(), base.begin(), base.end());
        PrintedJob printed;
        printed.outcome = PrintDesign(request);
        if (printed.outcome.status != PrintStatus::kDone || printed.outcome.jobs.empty())
            return printed;
        jobfile::DecodedJob job;
        jobfile::JobDecodeError error;
        std::string bytes = ReadFileBytes(printed.outcome.jobs[0]);
        jobfile::JobPieceSize(job, printed.width, printed.height);
        jobfile::DecodeOptions options;
        std::vector<std::tuple<int32_t, int32_t, std::vector<uint8_t>>> spans;
        options.keep_powers = false;
        // The powers are copied out of p, so nothing kept here depends on the decoder's buffer
        // after the callback returns. They are placed in the map only after decoding, when the
        // piece size is read from the job.
        options.on_span = [&](int32_t y, int32_t x, const uint8_t* p, int32_t n) {
            spans.emplace_back(y, x, std::vector<uint8_t>(p, p + n));
        };
        // An ASSERT cannot be used in a function that returns a value, so a decoding error is
        // recorded as a failure and the function goes on.
        EXPECT_TRUE(jobfile::DecodeJob(bytes, job, error, options))
            << jobfile::FormatDecodeError(error);
        jobfile::JobPieceSize(job, printed.width, printed.height);
        // Pixels that no span covers keep -1, which sets them apart from raised ones, whose power
        // is 0.
        printed.power.assign(size_t(printed.width) * printed.height, -1);
        // Clips pixel by pixel, since a span may reach beyond the piece: one of 5 powers at x = -2
        // loses its first two and fills columns 0 to 2. Where spans overlap, the later one wins.
        for (auto& [y, x, p] : spans)
            for (size_t i = 0; i < p.size(); ++i)
                if (x + int32_t(i) >= 0 && x + int32_t(i) < printed.width && y >= 0 &&
                    y < printed.height)
                    printed.power[size_t(y) * printed.width + x + i] = p[i];
        printed.cuts = job.cuts;
        return printed;
    }
};
