// Test bitmaps for the rendering services: storage between guard bytes, optionally split into
// 64-KB pieces, and pictures written as text ('#' black, '.' white).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/render.h"

// Owns the bits and the BITMAP header that describes them, so tests can pass &bm to the services
// and read the pixels back. All pixels start white and the row padding is set too; GuardsIntact
// depends on that.
class MonoBitmap {
  public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA5;

    // rowsPerPiece 0: one contiguous block; else pieces of that many rows, 64 KB apart.
    MonoBitmap(int width, int height, int rowsPerPiece = 0, int widthBytes = 0) {
        // Rows are padded to whole 16-bit words: 37 pixels take (37 + 15) / 16 = 3 words, or 6
        // bytes.
        const int wb = widthBytes ? widthBytes : ((width + 15) / 16) * 2;
        // Rounds up to whole pieces and gives each its full 64 KB: 11 rows at 3 per piece need 4
        // pieces.
        size_t bytes = rowsPerPiece ? size_t((height + rowsPerPiece - 1) / rowsPerPiece) * 65536
                                    : size_t(wb) * size_t(height);
        storage_.assign(bytes + 2 * kGuard, kGuardByte);
        std::memset(storage_.data() + kGuard, 0xFF, bytes);
        bm = BITMAP{};
        bm.bmWidth = int16_t(width);
        bm.bmHeight = int16_t(height);
        bm.bmWidthBytes = int16_t(wb);
        bm.bmPlanes = 1;
        bm.bmBitsPixel = 1;
        // Points into this object's own buffer. A move takes the buffer along, but the header in a
        // copy would still point at the original's bits.
        bm.bmBits = storage_.data() + kGuard;
        bm.bmScanSegment = uint16_t(rowsPerPiece);
        // Distance from the end of a piece's last row to the next piece; 3 rows of 6 bytes leave
        // 65518.
        bm.bmFillBytes = rowsPerPiece ? uint16_t(65536 - rowsPerPiece * wb) : 0;
        bytes_ = bytes;
    }
    MonoBitmap(const std::vector<std::string>& art, int rowsPerPiece = 0)
        : MonoBitmap(art.empty() ? 0 : int(art[0].size()), int(art.size()), rowsPerPiece) {
        for (int y = 0; y < int(art.size()); ++y)
            for (int x = 0; x < int(art[y].size()); ++x) Set(x, y, art[y][x] != '#');
    }

    // The leftmost pixel is the top bit of its byte: x = 10 is in byte 1, shifted down by 5.
    // Nothing checks the range, so x and y must lie inside the bitmap.
    int Get(int x, int y) const { return (BitmapRow(&bm, y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void Set(int x, int y, int v) {
        uint8_t* row = BitmapRow(&bm, y);
        if (v)
            row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        else
            row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
    }
    void Fill(int v) {
        for (int y = 0; y < bm.bmHeight; ++y)
            for (int x = 0; x < bm.bmWidth; ++x) Set(x, y, v);
    }
    std::vector<std::string> Art() const { return Art(0, 0, bm.bmWidth, bm.bmHeight); }
    // The right and bottom limits are exclusive: (8, 8, 16, 16) gives 8 strings of 8 characters.
    std::vector<std::string> Art(int x0, int y0, int x1, int y1) const {
        std::vector<std::string> out;
        for (int y = y0; y < y1; ++y) {
            std::string s;
            for (int x = x0; x < x1; ++x) s += Get(x, y) ? '.' : '#';
            out.push_back(s);
        }
        return out;
    }
    int CountBlack() const {
        int n = 0;
        for (int y = 0; y < bm.bmHeight; ++y)
            for (int x = 0; x < bm.bmWidth; ++x) n += !Get(x, y);
        return n;
    }
    // Guard bytes around the storage, and the padding of every row and piece, are untouched.
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (storage_[i] != kGuardByte || storage_[storage_.size() - 1 - i] != kGuardByte)
                return false;
        for (int y = 0; y < bm.bmHeight; ++y) {
            const uint8_t* row = BitmapRow(&bm, y);
            // The constructor set these padding bits to 1, so a 0 means a write ran past the row's
            // width.
            for (int x = bm.bmWidth; x < bm.bmWidthBytes * 8; ++x)
                if (!((row[x >> 3] >> (7 - (x & 7))) & 1)) return false;
        }
        if (bm.bmScanSegment) {
            // Bytes that a full piece's rows take up; the rest of its 64 KB must still be 0xFF.
            const size_t used = size_t(bm.bmScanSegment) * bm.bmWidthBytes;
            for (size_t piece = 0; piece * 65536 < bytes_; ++piece)
                for (size_t i = used; i < 65536; ++i)
                    if (storage_[kGuard + piece * 65536 + i] != 0xFF) return false;
        }
        return true;
    }

    BITMAP bm;

  private:
    std::vector<uint8_t> storage_;
    size_t bytes_ = 0;
};

inline DRAWMODE MakeDrawMode(int16_t rop2, int16_t bkMode = OPAQUE, uint32_t bk = kPhysWhite,
                             uint32_t text = kPhysBlack) {
    DRAWMODE dm{};
    dm.Rop2 = rop2;
    dm.bkMode = bkMode;
    dm.bkColor = bk;
    dm.TextColor = text;
    return dm;
}

inline PhysPen MakePen(uint16_t style, int16_t width, uint32_t color = RGB(0, 0, 0)) {
    LOGPEN lp{style, {width, 0}, color};
    PhysPen pen{};
    // A failure is reported but the pen is still returned, because ASSERT_EQ cannot be used in a
    // function that returns a value.
    EXPECT_EQ(DMREALIZEOBJECT(nullptr, OBJ_PEN, &lp, &pen, nullptr), 1);
    return pen;
}

inline PhysBrush MakeBrush(uint16_t style, uint32_t color = RGB(0, 0, 0), int16_t hatch = 0) {
    LOGBRUSH lb{style, color, hatch};
    PhysBrush brush{};
    EXPECT_EQ(DMREALIZEOBJECT(nullptr, OBJ_BRUSH, &lb, &brush, nullptr), 1);
    return brush;
}
