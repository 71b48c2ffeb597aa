// The vector store: captured points in a chain of PointBlocks, outlines as VectorPaths nested in a
// tree, and the queue of vertical segments waiting for ENDDOC. Every record is its own global
// block, locked for its life, that keeps its own handle.
#pragma once
#include <cstdint>

#include "host/types.h"
#include "vector/store_types.h"

struct PDEVICE;

// Circular doubly-linked lists with a head node.
ListNode* ListInit(ListNode* node);
bool ListIsEmpty(const ListNode* head);
ListNode* ListInsertAfter(ListNode* node, ListNode* after);  // after the head: first
ListNode* ListRemove(ListNode* node);                        // leaves the node pointing to itself

// Trees whose nodes are list nodes with a child list of their own.
void TreeAddFirstChild(TreeNode* parent, TreeNode* node);
void TreeAppendChild(TreeNode* parent, TreeNode* node);
void TreeInsertAfter(TreeNode* parent, TreeNode* after, TreeNode* node);  // null after: first
TreeNode* TreePrevSibling(TreeNode* node);  // null for a first child or a null node
TreeNode* TreeFirstChild(TreeNode* node);   // null when it has none
TreeNode* TreeNextSibling(TreeNode* node);  // null for a last child

// Callbacks answer nonzero to end a walk; that answer is returned.
using TreeCallback = int32_t (*)(TreeNode* node, int32_t depth, void* context);
// Pre-order; the callback must not unlink the node it is given.
int32_t TreeFind(TreeNode* node, TreeCallback callback, int32_t depth, void* context);
// Children first, then the node; the callback may unlink and free the node it is given.
int32_t TreeWalkPostOrder(TreeNode* node, TreeCallback callback, int32_t depth, void* context);

inline VectorPath* PathOf(TreeNode* node) {
    return reinterpret_cast<VectorPath*>(node);
}
inline TreeNode* NodeOf(ListNode* link) {
    return reinterpret_cast<TreeNode*>(link);
}

// The store's part of ENABLE: empty block list, a lone root, no last point, no queued verticals.
void InitVectorStore(PDEVICE* pdev);
// The store's part of DISABLE: frees every PointBlock, every path of the tree and the FenceTable.
// Vertical links still queued (a document that never reached ENDDOC) and their paths are freed too.
void ReleaseVectorStore(PDEVICE* pdev);

// A new path, not yet in the tree; null when no memory (nothing is left allocated). Its first point
// goes to the end of the last PointBlock, or firstBlock stays null while the store has no block.
// `points` are the host's points (count >= 1), used only to decide whether the outline is closed.
VectorPath* NewVectorPath(PDEVICE* pdev, const POINT* points, uint16_t count);

// Stores one point at the end of the block list, with the pen-up mark when `first` is set.
// Answers 1 when stored, 0 when skipped: a repeat of the last stored point, or no PointBlock could
// be had (the point is dropped; the pen-up mark then goes to the next point stored). A negative x
// is stored as 0 (the x field holds 0 ... 32767). After a 1, store.lastX/lastY hold the point as
// stored.
int AddPathPoint(PDEVICE* pdev, POINT point, int first);

// Stores the points of a new path as capture does: the last stored point is first reset so that
// the path's first point is never taken for a repeat, every stored point widens the path's box and
// counts in its point count, and a path made while the store held no block gets the first block.
// Answers the number of points stored.
uint32_t StorePathPoints(PDEVICE* pdev, VectorPath* path, const POINT* points, uint16_t count);

// Widens a path's box to take in the point.
void WidenPathBox(VectorPath* path, int16_t x, int16_t y);

// Appends an empty PointBlock; 1, or 0 when no memory.
int NewPointBlock(PDEVICE* pdev);

// Appends a link for a two-point vertical segment path; null when no memory.
VerticalLink* QueueVertical(PDEVICE* pdev, VectorPath* path);

// Unlinks and frees a path that has a parent; a path without a parent is left alone.
void FreePath(VectorPath* path);
// Frees a path that was never placed (no parent, no queued link), e.g. when QueueVertical failed.
void FreeUnplacedPath(VectorPath* path);
// FreePath as a TreeWalkPostOrder callback (skips the root, which has no parent); answers 0.
int32_t FreePathNode(TreeNode* node, int32_t depth, void* context);
// Unlinks and frees the link; its path is not touched.
void FreeVerticalLink(VerticalLink* link);

// Walks stored points from a path's first point on, across following blocks.
struct PointCursor {
    const ListNode* head;  // the store's block list head
    PointBlock* block;     // null or the head: at the end
    uint32_t index;
};
PointCursor PathPoints(PDEVICE* pdev, const VectorPath* path);
// The point under the cursor, then advances; null at the end of the block list.
StoredPoint* NextStoredPoint(PointCursor* cursor);

inline int16_t PointX(const StoredPoint& p) {
    return int16_t(p.x & ~kPenUpMark);
}
inline bool IsPenUp(const StoredPoint& p) {
    return (p.x & kPenUpMark) != 0;
}
