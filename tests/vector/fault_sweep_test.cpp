// Every allocation of a document's vector work fails in turn, once and from then on: nothing leaks,
// nothing is written out of bounds, and the cut that comes out stays well formed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/memory.h"
#include "tests/vector/vector_fixture.h"
#include "vector/hpgl.h"
#include "vector/order.h"
#include "vector/store.h"

namespace {

// Capture as OUTPUT does it, with its failure answers: a path that cannot be had is not captured; a
// vertical whose link cannot be had is dropped with its record.
void Capture(PDEVICE* pdev, const std::vector<POINT>& points, bool vertical) {
    VectorPath* path = StorePolyline(pdev, points);
    if (!path) return;
    if (vertical) {
        if (!QueueVertical(pdev, path)) FreeUnplacedPath(path);
        return;
    }
    InsertPath(&pdev->vectors.store.root, path);
}

void RunDocument(PDEVICE* pdev) {
    Capture(pdev, Rectangle(0, 0, 1000, 1000), false);
    Capture(pdev, {{5, 0}, {5, 50}}, true);
    BuildFence(pdev);
    std::vector<POINT> longLine;
    for (int i = 0; i < 4500; ++i) longLine.push_back({int16_t(i % 900), int16_t(10 + i / 900)});
    Capture(pdev, longLine, false);
    Capture(pdev, Rectangle(100, 100, 200, 200), false);
    Capture(pdev, Rectangle(120, 120, 130, 130), false);
    Capture(pdev, {{300, 0}, {300, 9}}, true);
    Capture(pdev, {{400, 400}, {500, 500}}, false);
    BuildFence(pdev);
    WriteVectorSetup(pdev);
    FlushVerticals(pdev);
    WriteCuts(pdev);
}

// After the header, the cut is a series of "PU x,y;PD" pieces each followed by its coordinates.
void ExpectWellFormedCut(const std::vector<std::string>& pieces, const std::string& label) {
    size_t i = 0;
    while (i < pieces.size() && pieces[i].rfind("YP", 0) != 0) ++i;
    if (i == pieces.size()) return;  // no cut header: nothing stored
    size_t start = i;
    for (; i < pieces.size() && pieces[i].rfind("YP", 0) == 0; ++i) {
    }
    ASSERT_GT(i, start);
    if (i < pieces.size()) {
        EXPECT_EQ(pieces[i].rfind("PU", 0), 0u) << label << ": " << pieces[i];
    }
    for (; i < pieces.size(); ++i) {
        const std::string& p = pieces[i];
        bool move = p.rfind("PU", 0) == 0 && p.size() > 4 && p.compare(p.size() - 3, 3, ";PD") == 0;
        bool vertex = !p.empty() && (p[0] == ',' || (p[0] >= '0' && p[0] <= '9'));
        EXPECT_TRUE(move || vertex) << label << ": " << p;
    }
}

}  // namespace

TEST(VectorFaultSweep, EveryAllocationFailureLeavesNoTrace) {
    uint32_t total = 0;
    {
        // How many allocations a document makes, without faults.
        PieceRecorder spool;
        TestDevice dev;
        AllocationFaults count(0, false);
        RunDocument(dev.get());
        total = count.allocations();
    }
    ASSERT_GT(total, 8u);
    uint32_t start = GlobalLiveBlocks();
    for (bool persistent : {false, true}) {
        for (uint32_t n = 1; n <= total + 1; ++n) {
            std::string label = std::string(persistent ? "from " : "only ") + std::to_string(n);
            PieceRecorder spool;
            {
                TestDevice dev;
                AllocationFaults fail(n, persistent);
                RunDocument(dev.get());
                ExpectWellFormedCut(spool.pieces(), label);
            }  // DISABLE
            ASSERT_EQ(GlobalLiveBlocks(), start) << label;
        }
    }
}
