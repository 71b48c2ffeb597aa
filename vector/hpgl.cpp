#include "vector/hpgl.h"

#include "driver/jobstream.h"
#include "driver/pdevice.h"
#include "vector/store.h"

namespace {

void WriteText(PDEVICE* pdev, const char* text, uint32_t length) {
    JobWrite(pdev, text, length);
}

}  // namespace

void WriteVectorSetup(PDEVICE* pdev) {
    if (pdev->jobType != 1) WriteText(pdev, "\x1b*rC", 4);  // leave raster graphics
    JobPrintf(pdev, "\x1b&y%03dR", pdev->autoRate ? 999 : int(pdev->vectorRate));
    WriteText(pdev, "\x1b%1B", 4);  // HP-GL/2, pen at the PCL cursor
    JobPrintf(pdev, "IN;YP%03d;ZS%03d;", int(pdev->vectorPower), int(pdev->vectorSpeed));
    // P1 at the origin and P2 at the page's far corner, unscaled: one unit per device pixel.
    JobPrintf(pdev, "IP%d,%d,%d,%d;SC;SP1;PA;", 0, 0, int(pdev->pixelWidth),
              int(pdev->pixelHeight));
}

void WriteCuts(PDEVICE* pdev) {
    pdev->vectors.penDown = 0;
    VectorStore& store = pdev->vectors.store;
    if (!store.blocks.next || ListIsEmpty(&store.blocks)) return;
    int speed = pdev->vectorSpeed ? pdev->vectorSpeed : 1;
    JobPrintf(pdev, "YP%03d;ZS%03d;", int(pdev->vectorPower), speed);
    store.lastX = -1;
    store.lastY = -1;
    TreeWalkPostOrder(&store.root, CutPath, 0, pdev);
}

int32_t CutPath(TreeNode* node, int32_t, void* context) {
    if (!node->parent) return 0;  // the root
    auto* pdev = static_cast<PDEVICE*>(context);
    VectorStore& store = pdev->vectors.store;
    PointCursor cursor = PathPoints(pdev, PathOf(node));
    bool started = false;
    // A path runs up to the next pen-up mark or the end of the store.
    while (const StoredPoint* point = NextStoredPoint(&cursor)) {
        bool penUp = IsPenUp(*point);
        if (penUp && started) return 0;
        int16_t x = PointX(*point);
        int16_t y = point->y;
        if (x == store.lastX && y == store.lastY) {
            // Starts where the pen is: joined to the open list of the previous path.
            if (penUp) started = true;
            continue;
        }
        store.lastX = x;
        store.lastY = y;
        if (penUp) {
            JobPrintf(pdev, "%s%d,%d%s%s", "PU", int(x), int(y), ";", "PD");
            pdev->vectors.penDown = 1;
            started = true;
        } else {
            JobPrintf(pdev, "%s%d,%d", pdev->vectors.penDown ? "" : ",", int(x), int(y));
            pdev->vectors.penDown = 0;
        }
    }
    return 0;
}
