// The far heap: the one allocator the client takes memory from. Every allocation can fail, on purpose
// in tests, and the heap counts what is live so tests can prove each call gives back what it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "runtime/far_heap.h"

namespace platform {

struct FarHeapStats {
    std::size_t liveBlocks;
    std::size_t bytesInUse;
    std::size_t peakBytes;
    std::uint64_t allocations;  // successful and failed, since the last reset
};

FarHeapStats farHeapStats();

#if DSPASS_TEST_SWITCHES
// Make the nth allocation from now (1-based) fail; 0 turns the switch off.
void farHeapFailAt(std::uint64_t nth);

// Zero the counters of allocations and the peak (live blocks stay counted).
void farHeapResetCounts();

// Test switch: while on, released blocks are kept from the host with what they last held, so that a
// test can look for what a call left behind in memory; turning it off gives them back.
void farHeapKeepReleased(bool on);
// Every block taken while the switch was on, live or released, with its bytes.
void farHeapVisitKept(const std::function<void(std::span<const std::uint8_t> bytes, bool live)>& visit);
#endif

}  // namespace platform
