/*
 * Hands out 16-bit handles that index a table of malloc'd blocks; locking a handle yields the
 * block's address. The Global functions look up the current service table through Memory() on each
 * call, so a handle goes to whichever table is in force then, with the built-in one as fallback.
 * AllocationFaults puts a copy of the current table in front, whose alloc and realloc count calls
 * and fail the chosen ones before forwarding the rest.
 */
#include "host/memory.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host.h"

namespace {

struct Block {
    uint8_t* data = nullptr;
    // The size asked for, so 0 for a zero-byte block even though one byte is allocated behind it.
    uint32_t bytes = 0;
    uint16_t flags = 0;
    uint16_t locks = 0;
    bool used = false;
};

// Slot 0 is never handed out: handle 0 means failure.
std::vector<Block>& Blocks() {
    static std::vector<Block> blocks(1);
    return blocks;
}
uint32_t g_live = 0;
uint16_t g_next_hint = 1;

// The pointer goes into the vector, so it holds only until Alloc grows the table; the address in
// data does not move with it.
Block* Find(uint16_t handle) {
    auto& blocks = Blocks();
    if (handle == 0 || handle >= blocks.size() || !blocks[handle].used) return nullptr;
    return &blocks[handle];
}

uint16_t Alloc(uint16_t flags, uint32_t bytes) {
    auto& blocks = Blocks();
    uint16_t handle = 0;
    for (size_t tries = 1; tries < blocks.size(); ++tries) {
        // Searches from the hint and wraps around past slot 0. With 4 slots and hint 3 the order
        // is 3, 1, 2. With only slot 0 present the loop never runs, so the modulus is never 0.
        uint16_t h = uint16_t(1 + (g_next_hint - 1 + tries - 1) % (blocks.size() - 1));
        if (!blocks[h].used) {
            handle = h;
            break;
        }
    }
    if (handle == 0) {
        // At 65536 slots the last handle is 0xFFFF; one more would wrap to 0, the failure value.
        if (blocks.size() > 0xFFFF) return 0;
        blocks.emplace_back();
        handle = uint16_t(blocks.size() - 1);
    }
    // A zero-byte block still gets storage, so that its address is unique.
    auto* data = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
    // The slot is not marked used yet, so a later call can still take it.
    if (!data) return 0;
    if (flags & GMEM_ZEROINIT) std::memset(data, 0, bytes);
    Block& b = blocks[handle];
    b = Block{data, bytes, flags, 0, true};
    g_next_hint = uint16_t(handle + 1);
    ++g_live;
    return handle;
}

void* Lock(uint16_t handle) {
    Block* b = Find(handle);
    if (!b) return nullptr;
    // Stops at the top, because wrapping to 0 would make a locked block look unlocked.
    if (b->locks < 0xFFFF) ++b->locks;
    return b->data;
}

int Unlock(uint16_t handle) {
    Block* b = Find(handle);
    if (!b || b->locks == 0) return 0;
    --b->locks;
    return b->locks != 0;
}

uint16_t Free(uint16_t handle) {
    Block* b = Find(handle);
    if (!b) return handle;
    std::free(b->data);
    *b = Block{};
    --g_live;
    return 0;
}

// The handle stays the same but the data may move, so an address from an earlier Lock must be
// fetched again. Only the zero-fill bit of flags is read; the block keeps its own flags.
uint16_t ReAlloc(uint16_t handle, uint32_t bytes, uint16_t flags) {
    Block* b = Find(handle);
    if (!b) return 0;
    // A locked fixed block cannot move; the emulation keeps that rule.
    if (b->locks != 0 && !(b->flags & GMEM_MOVEABLE) && bytes > b->bytes) return 0;
    auto* data = static_cast<uint8_t*>(std::realloc(b->data, bytes ? bytes : 1));
    // A failed realloc leaves the old storage valid, and the block still describes it.
    if (!data) return 0;
    // Must run before the size is updated: growing from 10 to 16 bytes clears bytes 10 to 15.
    if ((flags & GMEM_ZEROINIT) && bytes > b->bytes)
        std::memset(data + b->bytes, 0, bytes - b->bytes);
    b->data = data;
    b->bytes = bytes;
    return handle;
}

uint32_t Size(uint16_t handle) {
    Block* b = Find(handle);
    return b ? b->bytes : 0;
}

uint32_t Live() {
    return g_live;
}

const MemoryServices kDefault{Alloc, Lock, Unlock, Free, ReAlloc, Size, Live};

// The fault seam.
struct FaultState {
    uint32_t nth = 0;
    bool persistent = false;
    uint32_t seen = 0;
    bool failed = false;
    const MemoryServices* inner = nullptr;
};
FaultState g_fault;

// With nth 3, call 3 fails, and calls 4, 5 and so on fail too if persistent. With nth 0 none
// fails.
bool ShouldFail() {
    ++g_fault.seen;
    bool fail = g_fault.nth != 0 &&
                (g_fault.seen == g_fault.nth || (g_fault.persistent && g_fault.seen > g_fault.nth));
    if (fail) g_fault.failed = true;
    return fail;
}

uint16_t FaultyAlloc(uint16_t flags, uint32_t bytes) {
    return ShouldFail() ? 0 : g_fault.inner->alloc(flags, bytes);
}
uint16_t FaultyReAlloc(uint16_t handle, uint32_t bytes, uint16_t flags) {
    return ShouldFail() ? 0 : g_fault.inner->realloc(handle, bytes, flags);
}

MemoryServices g_faulty;
HostOverride* g_fault_override = nullptr;

}  // namespace

const MemoryServices& DefaultMemory() {
    return kDefault;
}
const MemoryServices& Memory() {
    return Host().memory ? *Host().memory : kDefault;
}

// Counted in the wrappers, so injected failures and a resize of an invalid handle count as well.
uint32_t g_failed_allocations = 0;

uint16_t GlobalAlloc(uint16_t flags, uint32_t bytes) {
    uint16_t handle = Memory().alloc(flags, bytes);
    if (!handle) ++g_failed_allocations;
    return handle;
}
void* GlobalLock(uint16_t handle) {
    return Memory().lock(handle);
}
int GlobalUnlock(uint16_t handle) {
    return Memory().unlock(handle);
}
uint16_t GlobalFree(uint16_t handle) {
    return Memory().free(handle);
}
uint16_t GlobalReAlloc(uint16_t handle, uint32_t bytes, uint16_t flags) {
    uint16_t result = Memory().realloc(handle, bytes, flags);
    if (!result) ++g_failed_allocations;
    return result;
}
uint32_t GlobalFailedAllocations() {
    return g_failed_allocations;
}
uint32_t GlobalSize(uint16_t handle) {
    return Memory().size(handle);
}
uint32_t GlobalLiveBlocks() {
    return Memory().live_blocks();
}

AllocationFaults::AllocationFaults(uint32_t nth, bool persistent) {
    // The table in force is captured before the override is created, so that forwarded calls reach
    // it and not the faulty copy.
    g_fault = FaultState{nth, persistent, 0, false, &Memory()};
    g_faulty = *g_fault.inner;
    g_faulty.alloc = FaultyAlloc;
    g_faulty.realloc = FaultyReAlloc;
    HostTable t;
    t.memory = &g_faulty;
    g_fault_override = new HostOverride(t);
}

AllocationFaults::~AllocationFaults() {
    delete g_fault_override;
    g_fault_override = nullptr;
}

uint32_t AllocationFaults::allocations() const {
    return g_fault.seen;
}
bool AllocationFaults::failed() const {
    return g_fault.failed;
}
