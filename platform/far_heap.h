// The far heap: the one allocator the client takes memory from. Every allocation can fail, on purpose
// in tests, and the heap counts what is live so tests can prove each call gives back what it took.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
void* farmalloc(unsigned long size);
void farfree(void* block);
}

namespace platform {

struct FarHeapStats {
    std::size_t liveBlocks;
    std::size_t bytesInUse;
    std::size_t peakBytes;
    std::uint64_t allocations;  // successful and failed, since the last reset
};

FarHeapStats farHeapStats();

// Make the nth allocation from now (1-based) fail; 0 turns the switch off.
void farHeapFailAt(std::uint64_t nth);

// Zero the counters of allocations and the peak (live blocks stay counted).
void farHeapResetCounts();

}  // namespace platform
