// Kernel global memory: 16-bit handles to blocks that are locked to get their address.
#pragma once
#include <cstdint>

constexpr uint16_t GMEM_FIXED = 0x0000;
constexpr uint16_t GMEM_MOVEABLE = 0x0002;
constexpr uint16_t GMEM_ZEROINIT = 0x0040;
constexpr uint16_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr uint16_t GPTR = GMEM_FIXED | GMEM_ZEROINIT;

struct MemoryServices {
    uint16_t (*alloc)(uint16_t flags, uint32_t bytes);
    void* (*lock)(uint16_t handle);
    int (*unlock)(uint16_t handle);     // nonzero while the block stays locked
    uint16_t (*free)(uint16_t handle);  // 0 on success, else the handle
    uint16_t (*realloc)(uint16_t handle, uint32_t bytes, uint16_t flags);
    uint32_t (*size)(uint16_t handle);  // 0 for an invalid handle
    uint32_t (*live_blocks)();
};

const MemoryServices& DefaultMemory();
const MemoryServices& Memory();

uint16_t GlobalAlloc(uint16_t flags, uint32_t bytes);
void* GlobalLock(uint16_t handle);
int GlobalUnlock(uint16_t handle);
uint16_t GlobalFree(uint16_t handle);
uint16_t GlobalReAlloc(uint16_t handle, uint32_t bytes, uint16_t flags);
uint32_t GlobalSize(uint16_t handle);
uint32_t GlobalLiveBlocks();
// Allocations and reallocations answered with 0 so far: work that needed memory and did not get
// it, which a caller can hold against the job it was making.
uint32_t GlobalFailedAllocations();

// Test seam: makes allocation number `nth` (1-based, counted from the seam's creation) fail, and
// with `persistent` every allocation after it too. Counts every allocation and reallocation it
// sees.
class AllocationFaults {
  public:
    AllocationFaults(uint32_t nth, bool persistent);
    ~AllocationFaults();
    AllocationFaults(const AllocationFaults&) = delete;
    AllocationFaults& operator=(const AllocationFaults&) = delete;
    uint32_t allocations() const;  // calls seen so far
    bool failed() const;           // at least one call was made to fail
};
