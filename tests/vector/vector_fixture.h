// Shared helpers of the vector tests: a device record with an empty store, a capture of the spool
// writes, and a stand-in for the capture in OUTPUT that stores a polyline the way it does.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/pdevice.h"
#include "host/host.h"
#include "host/spool.h"
#include "host/types.h"
#include "vector/store.h"

// Records every spool write as one piece.
class PieceRecorder {
  public:
    PieceRecorder();
    ~PieceRecorder();
    const std::vector<std::string>& pieces() const;
    std::string bytes() const;
    void clear();

  private:
    SpoolServices services_;
    std::unique_ptr<HostOverride> override_;
};

struct TestDevice {
    std::unique_ptr<PDEVICE> record;
    TestDevice();
    ~TestDevice();
    PDEVICE* operator->() { return record.get(); }
    PDEVICE* get() { return record.get(); }
};

// Stores the points as capture does and answers the path, not yet placed anywhere.
VectorPath* StorePolyline(PDEVICE* pdev, const std::vector<POINT>& points);
// StorePolyline, then InsertPath under the root.
VectorPath* CapturePolyline(PDEVICE* pdev, const std::vector<POINT>& points);
std::vector<POINT> Rectangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

// The children of a node, in list order.
std::vector<VectorPath*> ChildrenOf(TreeNode* node);
// The stored points of a path (x without the mark), as CutPath would find them.
std::vector<POINT> StoredPointsOf(PDEVICE* pdev, VectorPath* path);
