// A device record made by hand for the drawing entry points: page and band geometry, band memory
// and an empty vector store, without ENABLE. Bands can be chosen freely.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "driver/band.h"
#include "driver/enable.h"
#include "driver/pdevice.h"
#include "host/bitmap.h"
#include "host/memory.h"
#include "vector/store.h"

struct TestDevice {
    std::unique_ptr<PDEVICE> holder{new PDEVICE()};
    PDEVICE* pdev = holder.get();

    // A page of width x height pixels drawn in bands of bandHeight rows, at 300 dpi.
    TestDevice(int16_t width, int16_t height, int32_t bandHeight, int16_t jobType = 2) {
        std::memset(pdev, 0, sizeof(PDEVICE));
        pdev->signature = kDeviceSignature;
        PageGeometry page{1000, 1000, width, height, 300, 301};
        pdev->paperWidth = page.paperWidth;
        pdev->paperHeight = page.paperHeight;
        pdev->pixelWidth = width;
        pdev->pixelHeight = height;
        pdev->xDpi = page.xDpi;
        pdev->yDpi = page.yDpi;
        pdev->jobType = jobType;
        pdev->bandHeight = bandHeight;
        SetupBandBitmap(pdev, &page, bandHeight);
        AllocBand(pdev);
        InitVectorStore(pdev);
        SetBand(0);
    }
    ~TestDevice() {
        ReleaseVectorStore(pdev);
        if (pdev->vectors.scratchHandle) {
            GlobalUnlock(pdev->vectors.scratchHandle);
            GlobalFree(pdev->vectors.scratchHandle);
        }
        if (pdev->bandHandle) {
            GlobalUnlock(pdev->bandHandle);
            GlobalFree(pdev->bandHandle);
        }
    }
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    // Makes band k the current band, as NEXTBAND would; the band memory is cleared to white.
    void SetBand(int k) {
        int32_t top = k * pdev->bandHeight;
        int32_t bottom = top + pdev->bandHeight;
        if (bottom > pdev->pixelHeight) bottom = pdev->pixelHeight;
        pdev->bandRect = {0, int16_t(top), pdev->pixelWidth, int16_t(bottom)};
        ClearBand(pdev);
    }

    // 1 when the band pixel (x, row) is black.
    int Black(int x, int row) const {
        const uint8_t* line = BitmapRow(&pdev->band, row);
        return (line[x >> 3] & (0x80 >> (x & 7))) ? 0 : 1;
    }
    // Row of the band as '#' (black) and '.' (white), columns x0 to x1 - 1.
    std::string Row(int row, int x0, int x1) const {
        std::string s;
        for (int x = x0; x < x1; ++x) s += Black(x, row) ? '#' : '.';
        return s;
    }
    int CountBlack(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += Black(x, y);
        return n;
    }
};
