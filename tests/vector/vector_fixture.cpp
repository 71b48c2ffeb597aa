/*
 * Installs a spool write that keeps the bytes it is given, and builds devices and polylines for
 * vector tests to work on. RecordWrite appends to one file-wide list, which PieceRecorder empties
 * when it is created and destroyed and hands out in pieces or joined. TestDevice ties the vector
 * store's setup and release to the life of its record, and the free functions store paths in such
 * a record or read them back as plain points.
 */
#include "tests/vector/vector_fixture.h"

#include "host/memory.h"
#include "vector/order.h"

namespace {
std::vector<std::string> g_pieces;

int16_t RecordWrite(uint16_t, const void* bytes, uint16_t count) {
    g_pieces.emplace_back(static_cast<const char*>(bytes), count);
    return int16_t(count);
}
}  // namespace

PieceRecorder::PieceRecorder() : services_(Spool()) {
    g_pieces.clear();
    services_.write = RecordWrite;
    HostTable table;
    // The table points at the member services_, which outlives override_ because members are
    // destroyed in reverse order of declaration.
    table.spool = &services_;
    override_ = std::make_unique<HostOverride>(table);
}
PieceRecorder::~PieceRecorder() {
    g_pieces.clear();
}
const std::vector<std::string>& PieceRecorder::pieces() const {
    return g_pieces;
}
std::string PieceRecorder::bytes() const {
    std::string all;
    for (const auto& p : g_pieces) all += p;
    return all;
}
void PieceRecorder::clear() {
    g_pieces.clear();
}

TestDevice::TestDevice() : record(new PDEVICE()) {
    record->signature = kDeviceSignature;
    InitVectorStore(record.get());
}
TestDevice::~TestDevice() {
    // Must run while the record still exists; the unique_ptr frees it after this body.
    ReleaseVectorStore(record.get());
}

VectorPath* StorePolyline(PDEVICE* pdev, const std::vector<POINT>& points) {
    VectorPath* path = NewVectorPath(pdev, points.data(), uint16_t(points.size()));
    if (path) StorePathPoints(pdev, path, points.data(), uint16_t(points.size()));
    return path;
}

VectorPath* CapturePolyline(PDEVICE* pdev, const std::vector<POINT>& points) {
    VectorPath* path = StorePolyline(pdev, points);
    if (path) InsertPath(&pdev->vectors.store.root, path);
    return path;
}

std::vector<POINT> Rectangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    // The fifth point repeats the first, so the outline is closed.
    return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}};
}

std::vector<VectorPath*> ChildrenOf(TreeNode* node) {
    std::vector<VectorPath*> out;
    for (TreeNode* c = TreeFirstChild(node); c; c = TreeNextSibling(c)) out.push_back(PathOf(c));
    return out;
}

std::vector<POINT> StoredPointsOf(PDEVICE* pdev, VectorPath* path) {
    std::vector<POINT> out;
    PointCursor cursor = PathPoints(pdev, path);
    for (uint32_t i = 0; i < path->pointCount; ++i) {
        const StoredPoint* p = NextStoredPoint(&cursor);
        if (!p) break;
        out.push_back({PointX(*p), p->y});
    }
    return out;
}
