// The HP-GL/2 section of the job, written at ENDDOC: set-up, then the captured outlines as pen
// moves.
#pragma once
#include <cstdint>

struct PDEVICE;
struct TreeNode;

// Leaves raster graphics (unless job type 1), sends the vector rate, enters HP-GL/2 and sets up
// power, speed and a frame of one unit per device pixel.
void WriteVectorSetup(PDEVICE* pdev);

// Cuts the path tree children first; nothing when the store holds no points.
void WriteCuts(PDEVICE* pdev);

// The post-order callback of WriteCuts; `context` is the PDEVICE. Always answers 0.
int32_t CutPath(TreeNode* node, int32_t depth, void* context);
