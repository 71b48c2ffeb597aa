// Records of the vector store. Each record is its own global block and keeps its own handle.
#pragma once
#include <cstdint>

struct ListNode {
    ListNode* next;
    ListNode* prev;
};

// A tree node is a list node (its links in the parent's child list) with a child list of its own.
struct TreeNode {
    ListNode link;  // must stay first: a TreeNode* is a ListNode*
    TreeNode* parent;
    ListNode children;
};

constexpr uint16_t kPointsPerBlock = 2048;
constexpr uint16_t kPenUpMark = 0x8000;

struct StoredPoint {
    uint16_t x;  // page x in the low 15 bits; bit 15 marks the first point of a path
    int16_t y;
};

struct PointBlock {
    ListNode link;
    uint16_t handle;
    uint16_t count;
    StoredPoint points[kPointsPerBlock];
};

struct VectorPath {
    TreeNode node;
    int16_t minX, minY, maxX, maxY;
    PointBlock* firstBlock;
    uint16_t closed;
    uint16_t firstIndex;
    uint16_t handle;
    uint32_t pointCount;
};

struct VerticalLink {
    ListNode link;
    VectorPath* path;
    uint16_t handle;
};

// The store's group of fields in the device record.
struct VectorStore {
    ListNode blocks;
    TreeNode root;
    int16_t lastX, lastY;  // (-1, -1): none
    ListNode verticals;
    uint16_t markPending;  // a path's first point was not stored: the next stored point starts it
};
